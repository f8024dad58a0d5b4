// GET /api/catalog against the real binary, with the catalogue served by a local HTTPS
// server whose authority is made at test time and handed in with ORRELIN_CA_BUNDLE. What
// needs a clock (the hour the list is kept, the 45 s limit) is covered by the unit tests
// of the cache and the client; here, what needs the binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/https_test_server.h"
#include "support/json_answer.h"
#include "support/raw_http.h"
#include "support/service_process.h"
#include "support/temp_dir.h"

namespace orrelin::testing {
namespace {

const char kPath[] = "/ios/watchOS/main.json";
const char kCatalogue[] = R"([
  {"version":"10.6.1","build":"21U580","released":"2024-09-16","signed":["Watch6,1"],
   "sources":[{"type":"ipsw","deviceMap":["Watch6,1","Watch7,1"],
     "links":[{"url":"https://updates.cdn-apple.com/w/Watch_10.6.1_Restore.ipsw","preferred":true}],
     "hashes":{"sha2-256":"feed"},"size":3000000000}]}])";
const char kDevices[] =
    "Watch6,1 n157sap 0x08 0x8301 Apple Watch Series 6 (40mm)\n"
    "Watch7,1 n207sap 0x08 0x8310 Apple Watch Series 9 (41mm)\n";

ScriptedAnswer ok(std::string body) {
  return ScriptedAnswer{200, {{"Content-Type", "application/json"}}, std::move(body)};
}

// product type -> device name, in the answer's order.
std::vector<std::pair<std::string, std::string>> names(const HttpAnswer& a) {
  std::vector<std::pair<std::string, std::string>> out;
  const boost::json::value parsed = boost::json::parse(a.body);
  for (const auto& row : parsed.as_array()) {
    out.emplace_back(row.at("productType").as_string().c_str(),
                     row.at("deviceName").as_string().c_str());
  }
  return out;
}

class CatalogTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env() const {
    return {{"ORRELIN_CATALOG_URL", server.url(kPath)},
            {"ORRELIN_CA_BUNDLE", server.caFile().string()}};
  }
  HttpAnswer catalog(const ServiceProcess& service) {
    return call(service.port(), {.path = "/api/catalog"});
  }
  int namingRuns(const TestInstall& install) const {
    int n = 0;
    for (const auto& c : install.calls()) {
      n += c == std::vector<std::string>{"irecovery", "--devices"} ? 1 : 0;
    }
    return n;
  }
  void errorIs(const HttpAnswer& a, const std::string& text) {
    EXPECT_EQ(a.status, 502) << a.body;
    EXPECT_EQ(textOf(parseObject(a.body), "error"), text) << a.body;
  }

  HttpsTestServer server;
};

TEST_F(CatalogTest, FetchesOnceNamesTheModelsAndAnswersTheSecondRequestFromTheStore) {
  TestInstall install;
  writeFileText(install.fakeDir() / "devices.out", kDevices);
  install.script("irecovery.devices", "cat devices.out\n");
  server.answer(kPath, ok(kCatalogue));
  ServiceProcess service(install, {"-native"}, env());
  ASSERT_TRUE(service.started());

  const HttpAnswer first = catalog(service);
  EXPECT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(first.body,
            R"j([{"productType":"Watch6,1","deviceName":"Apple Watch Series 6 (40mm)",)j"
            R"("version":"10.6.1","build":"21U580","released":"2024-09-16","signed":true,)"
            R"("url":"https://updates.cdn-apple.com/w/Watch_10.6.1_Restore.ipsw",)"
            R"("filename":"Watch_10.6.1_Restore.ipsw","sha256":"feed","size":3000000000},)"
            R"j({"productType":"Watch7,1","deviceName":"Apple Watch Series 9 (41mm)",)j"
            R"("version":"10.6.1","build":"21U580","released":"2024-09-16","signed":false,)"
            R"("url":"https://updates.cdn-apple.com/w/Watch_10.6.1_Restore.ipsw",)"
            R"("filename":"Watch_10.6.1_Restore.ipsw","sha256":"feed","size":3000000000}])"
            "\n");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, kPath);
  EXPECT_EQ(requests[0].header("User-Agent"), "Orrelin-Studio-Windows/0.1");
  EXPECT_EQ(requests[0].header("Accept"), std::nullopt);
  EXPECT_EQ(namingRuns(install), 1);

  server.answer(kPath, ok("[]"));  // would change the answer if it were fetched again
  const HttpAnswer second = catalog(service);
  EXPECT_EQ(second.body, first.body);
  EXPECT_EQ(server.count(kPath), 1);
  EXPECT_EQ(namingRuns(install), 1);
}

TEST_F(CatalogTest, FailuresAnswer502AndAreNotStored) {
  TestInstall install;
  ServiceProcess service(install, {"-native"}, env());
  ASSERT_TRUE(service.started());
  const std::string get = "GET " + server.url(kPath) + ": ";
  const struct {
    const char* name;
    ScriptedAnswer answer;
    std::string want;  // the whole error, or its beginning when it ends in "*"
  } cases[] = {
      {"404", ScriptedAnswer{404, {}, "[]"}, "каталог: HTTP 404"},
      {"500", ScriptedAnswer{500, {}, ""}, "каталог: HTTP 500"},
      {"not a list of records", ok(R"({"records":[]})"),
       "json: cannot unmarshal object into value of type list"},
      {"a record of the wrong shape", ok(R"([{"deviceMap":"Watch6,1"}])"),
       "json: cannot unmarshal string into field [0].deviceMap of type list"},
      {"JSON cut short", ok(R"([{"version":"1")"), "unexpected EOF"},
      {"connection closed before the declared length",
       ScriptedAnswer{200, {}, R"([{"version":"1"}])", 100000}, get + "*"},
      {"over 32 MiB", ok("[" + std::string(std::size_t{32} << 20, ' ') + "]"), "unexpected EOF"},
  };
  int fetches = 0;
  for (const auto& c : cases) {
    server.answer(kPath, c.answer);
    const HttpAnswer a = catalog(service);
    ++fetches;
    EXPECT_EQ(a.status, 502) << c.name;
    const std::string text = textOf(parseObject(a.body), "error");
    if (c.want.ends_with("*")) {
      EXPECT_TRUE(text.starts_with(c.want.substr(0, c.want.size() - 1))) << c.name << ": " << text;
    } else {
      EXPECT_EQ(text, c.want) << c.name;
    }
    EXPECT_EQ(server.count(kPath), fetches) << c.name << ": a failure must not be kept";
  }
  // null is an empty catalogue: stored, and answered as an empty list.
  server.answer(kPath, ok("null"));
  for (int i = 0; i < 2; ++i) {
    const HttpAnswer a = catalog(service);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "[]\n");
  }
  EXPECT_EQ(server.count(kPath), fetches + 1);
}

TEST_F(CatalogTest, FollowsTenRedirectsAndRefusesTheEleventh) {
  server.answer("/final", ok(kCatalogue));
  server.redirectChain("/ten", 10, "/final");
  server.redirectChain("/eleven", 11, "/final");
  TestInstall install;
  std::map<std::string, std::string> vars = env();

  vars["ORRELIN_CATALOG_URL"] = server.url("/eleven0");
  {
    ServiceProcess service(install, {"-native"}, vars);
    errorIs(catalog(service),
            "GET " + server.url("/eleven0") + ": Maximum (10) redirects followed");
  }
  EXPECT_EQ(server.count("/final"), 0);
  vars["ORRELIN_CATALOG_URL"] = server.url("/ten0");
  ServiceProcess service(install, {"-native"}, vars);
  const HttpAnswer a = catalog(service);
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(names(a).size(), 2u);
  EXPECT_EQ(server.count("/final"), 1);
  for (const RecordedRequest& r : server.requests()) {
    EXPECT_EQ(r.header("User-Agent"), "Orrelin-Studio-Windows/0.1") << r.target;
  }
}

TEST_F(CatalogTest, AClientThatLeavesEndsTheFetch) {
  server.answer(kPath, ScriptedAnswer{.neverAnswer = true});
  TestInstall install;
  ServiceProcess service(install, {"-native"}, env());
  {
    RawConnection conn(service.port());
    conn.send("GET /api/catalog HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service.port()) +
              "\r\n\r\n");
    ASSERT_TRUE(server.waitForRequests(1));
  }  // the client goes away
  EXPECT_TRUE(server.waitForHangUps(1)) << "the service kept fetching for nobody";
  // Nothing was stored: the next request fetches afresh.
  server.answer(kPath, ok(kCatalogue));
  const HttpAnswer a = catalog(service);
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(server.count(kPath), 2);
}

TEST_F(CatalogTest, UntrustedServerFails) {
  server.answer(kPath, ok(kCatalogue));
  TestInstall install;
  std::map<std::string, std::string> vars = env();
  vars["ORRELIN_CA_BUNDLE"] = "";  // removed: the system's store only
  ServiceProcess service(install, {"-native"}, vars);
  const HttpAnswer a = catalog(service);
  EXPECT_EQ(a.status, 502);
  EXPECT_TRUE(textOf(parseObject(a.body), "error").starts_with("GET " + server.url(kPath) + ": "))
      << a.body;
  EXPECT_EQ(server.count(kPath), 0);
}

TEST_F(CatalogTest, ModelsKeepTheirProductTypesWhenTheToolCannotName) {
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

TEST_F(CatalogTest, OtherHostsAreRefused) {
  server.answer(kPath, ok(kCatalogue));
  TestInstall install;
  const HttpAnswer fake = [&] {
    ServiceProcess service(install, {"-native"}, env());
    return call(service.port(), {.path = "/api/catalog", .headers = {{"Host", "evil.example"}}});
  }();
  EXPECT_EQ(fake.status, 403);
  EXPECT_EQ(server.count(kPath), 0);
}

// Whether the process maps libcurl now.
bool mapsCurl(pid_t pid) {
  return readFileText("/proc/" + std::to_string(pid) + "/maps").find("/libcurl") !=
         std::string::npos;
}

TEST_F(CatalogTest, TheHttpsStackIsLoadedOnlyByTheFirstFetch) {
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

TEST_F(CatalogTest, AnInstallWithoutTheHttpsModuleFailsAtStartUp) {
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
