// The catalogue end to end where it needs POSIX: the HTTPS module loaded on first use (seen
// through /proc), the system's irecovery in /usr/bin, and one new enough to name the models
// (support/real_tools.h).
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
