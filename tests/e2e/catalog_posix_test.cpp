// The catalogue end to end where it needs POSIX: the HTTPS module loaded on first use (seen
// through /proc), a damaged module refused, a module loaded where memory files are refused,
// the system's irecovery in /usr/bin, and one new enough to name the models
// (support/real_tools.h).
#include <sys/stat.h>

#include <functional>
#include <thread>
#include <vector>

#include "e2e/catalog_fixture.h"
#include "support/real_tools.h"

namespace orrelin::testing {
namespace {

using CatalogPosixTest = CatalogTest;

TEST_F(CatalogPosixTest, ModelsKeepTheirProductTypesWhenTheToolCannotName) {
  server.answer(kPath, ok(kCatalogue));
  const struct {
    const char* name;
    Tools tools;
  } cases[] = {{"tool missing", Tools::kNone}, {"the system's irecovery", Tools::kSystem}};
  for (const auto& c : cases) {
    TestInstall install(c.tools);
    if (c.tools == Tools::kSystem && !std::filesystem::exists(install.bin() / "irecovery")) {
      GTEST_SKIP() << "/usr/bin/irecovery is not installed";
    }
    ServiceProcess service(install, {"-native"}, env());
    const HttpAnswer a = catalog(service);
    EXPECT_EQ(a.status, 200) << c.name << ": " << a.body;
    EXPECT_EQ(names(a), (std::vector<std::pair<std::string, std::string>>{
                            {"Watch6,1", "Watch6,1"}, {"Watch7,1", "Watch7,1"}}))
        << c.name;
  }
}

TEST_F(CatalogPosixTest, TheRealIrecoveryNamesTheModels) {
  TestInstall install;
  const std::string missing = findRealTools(install);
  if (!missing.empty()) GTEST_SKIP() << missing;
  useRealTool(install, "irecovery");
  server.answer(kPath, ok(kCatalogue));
  ServiceProcess service(install, {"-native"}, env());
  const HttpAnswer a = catalog(service);
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(names(a), (std::vector<std::pair<std::string, std::string>>{
                          {"Watch6,1", "Apple Watch Series 6 (40mm)"},
                          {"Watch7,1", "Apple Watch Series 9 (41mm)"}}));
}

bool mapsCurl(ProcessId pid) {
  return readFileText("/proc/" + std::to_string(pid) + "/maps").find("/libcurl") !=
         std::string::npos;
}

TEST_F(CatalogPosixTest, TheHttpsStackIsLoadedOnlyByTheFirstFetch) {
  server.answer(kPath, ok(kCatalogue));
  TestInstall install;
  // No extra authority: nothing needs the stack before a fetch (the test server's
  // certificate is then refused, after the stack was loaded for the attempt).
  ServiceProcess service(install, {"-native"}, {{"ORRELIN_CATALOG_URL", server.url(kPath)}});
  ASSERT_TRUE(service.started());
  EXPECT_EQ(call(service.port(), {.path = "/api/job"}).status, 200);
  EXPECT_FALSE(mapsCurl(service.pid()));

  const HttpAnswer a = catalog(service);
  EXPECT_EQ(a.status, 502) << a.body;
  EXPECT_TRUE(mapsCurl(service.pid()));
}

TEST_F(CatalogPosixTest, AModuleNotOfThisBuildIsRefusedUntilItIsPutRight) {
  server.answer(kPath, ok(kCatalogue));
  TestInstall install;
  // No extra authority: nothing loads the stack before the first fetch.
  ServiceProcess service(install, {"-native"}, {{"ORRELIN_CATALOG_URL", server.url(kPath)}});
  ASSERT_TRUE(service.started());
  const std::filesystem::path module = install.exe().parent_path() / "liborrelin_https.so";
  const std::filesystem::path built(ORRELIN_HTTPS_MODULE);
  std::string otherBuild = readFileText(built);
  otherBuild[otherBuild.size() / 2] ^= 1;
  const auto putRight = [&] {
    std::filesystem::remove_all(module);
    std::filesystem::copy_file(built, module);
  };
  const struct {
    const char* name;
    std::function<void()> damage;
    std::string text;
  } cases[] = {
      // An interrupted update; the first fetch ended the service by SIGBUS once.
      {"cut to its first 4 KiB", [&] { std::filesystem::resize_file(module, 4096); },
       "damaged or from another build: its size differs from this build's"},
      {"one byte changed", [&] { writeFileText(module, otherBuild); },
       "damaged or from another build: its SHA-256 differs from this build's"},
      {"removed", [&] { std::filesystem::remove(module); }, "missing"},
      {"a FIFO in its place",
       [&] {
         std::filesystem::remove(module);
         ASSERT_EQ(::mkfifo(module.c_str(), 0700), 0);
       },
       "not a regular file"},
  };
  for (const auto& c : cases) {
    putRight();
    c.damage();
    errorIs(catalog(service), "GET: HTTPS support " + module.string() + ": " + c.text);
    EXPECT_EQ(call(service.port(), {.path = "/api/job"}).status, 200) << c.name;
    EXPECT_FALSE(mapsCurl(service.pid())) << c.name;
  }

  // Put right, the module is loaded by the next fetches without a restart, however many come
  // at once (they then fail on the test server's certificate: no extra authority).
  putRight();
  const auto refusedByTls = [this](const HttpAnswer& a) {
    EXPECT_EQ(a.status, 502) << a.body;
    EXPECT_TRUE(textOf(parseObject(a.body), "error").starts_with("GET " + server.url(kPath) + ": "))
        << a.body;
  };
  std::vector<HttpAnswer> answers(4);
  {
    std::vector<std::jthread> fetches;
    for (HttpAnswer& a : answers) fetches.emplace_back([&] { a = catalog(service); });
  }
  for (const HttpAnswer& a : answers) refusedByTls(a);
  EXPECT_TRUE(mapsCurl(service.pid()));
  // Loaded for good, from its own copy: the file no longer matters.
  std::filesystem::resize_file(module, 4096);
  refusedByTls(catalog(service));
}

// Where memfd_create is refused (the seccomp profiles of container runtimes, gVisor, old
// kernels), the service still starts with an extra authority and fetches: the module is
// loaded from a copy without a name in the user's cache folder, which keeps nothing of it.
TEST_F(CatalogPosixTest, WithoutMemoryFilesTheHttpsStackLoadsFromAPrivateCopy) {
  server.answer(kPath, ok(kCatalogue));
  TestInstall install;
  ServiceProcess service(install, {"-native"}, env(), {ORRELIN_WITHOUT_MEMFD});
  ASSERT_TRUE(service.started()) << readFileText(install.serviceStderr());
  const HttpAnswer a = catalog(service);
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(names(a).size(), 2u) << a.body;
  EXPECT_TRUE(mapsCurl(service.pid()));
  std::vector<std::string> cached;
  for (const auto& e : std::filesystem::directory_iterator(install.cache())) {
    cached.push_back(e.path().filename().string());
  }
  EXPECT_EQ(cached, std::vector<std::string>{"Orrelin Studio"});
}

TEST_F(CatalogPosixTest, AnInstallWithoutTheHttpsModuleFailsAtStartUp) {
  TestInstall install;
  const auto module = install.exe().parent_path() / "liborrelin_https.so";
  ASSERT_TRUE(std::filesystem::remove(module));
  const ExitResult r = runToExit(install, {"-native"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("HTTPS support " + module.string() + ": missing\n"), std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace orrelin::testing
