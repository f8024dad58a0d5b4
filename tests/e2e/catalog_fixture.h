// The fixture of catalog_test.cpp, shared with catalog_posix_test.cpp (the checks that need POSIX).
// Included by test files only; its helpers live in an unnamed namespace of each.
#ifndef ORRELIN_TESTS_E2E_CATALOG_FIXTURE_H_
#define ORRELIN_TESTS_E2E_CATALOG_FIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/https_test_server.h"
#include "support/json_answer.h"
#include "support/platform.h"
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
  // Fetches with ORRELIN_CA_BUNDLE set to `caBundle` (empty: removed, the system's store
  // only) and expects the server's certificate refused before any request reached it.
  void expectServerRefused(const std::string& caBundle) {
    TestInstall install;
    std::map<std::string, std::string> vars = env();
    vars["ORRELIN_CA_BUNDLE"] = caBundle;
    ServiceProcess service(install, {"-native"}, vars);
    const HttpAnswer a = catalog(service);
    EXPECT_EQ(a.status, 502);
    EXPECT_TRUE(textOf(parseObject(a.body), "error").starts_with("GET " + server.url(kPath) + ": "))
        << a.body;
    EXPECT_EQ(server.count(kPath), 0);
  }

  HttpsTestServer server;
};

}  // namespace
}  // namespace orrelin::testing

#endif  // ORRELIN_TESTS_E2E_CATALOG_FIXTURE_H_
