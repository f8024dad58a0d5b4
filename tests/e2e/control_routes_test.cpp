// The real binary keeps answering the routes that drive the watch however many requests of
// another route wait: each route holds at most its share of the worker threads, and at the
// cap on connections a request that waits for a worker is shed for a new client.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/https_test_server.h"
#include "support/raw_http.h"
#include "support/service_process.h"
#include "support/temp_dir.h"

namespace orrelin::testing {
namespace {

using namespace std::chrono_literals;

// A bound that only turns a hang into a failure; no test waits for it to pass.
constexpr auto kHang = 10s;
constexpr char kCataloguePath[] = "/ios/watchOS/main.json";

class ControlRoutesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Sanitizer reports of the service land here.
    if (std::filesystem::exists(install.serviceStderr())) {
      EXPECT_EQ(readFileText(install.serviceStderr()), "");
    }
  }

  std::string request(const std::string& method, const std::string& path,
                      const std::string& body = "", bool guarded = false) const {
    std::string text = method + " " + path +
                       " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service.port()) + "\r\n";
    if (guarded) {
      for (const auto& [name, value] : sessionHeaders(service.port(), service.token())) {
        text += name + ": " + value + "\r\n";
      }
    }
    if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
  }

  HttpsTestServer catalogue;
  TestInstall install;
  ServiceProcess service{install,
                         {"-native"},
                         {{"ORRELIN_CATALOG_URL", catalogue.url(kCataloguePath)},
                          {"ORRELIN_CA_BUNDLE", catalogue.caFile().string()}}};
};

TEST_F(ControlRoutesTest, CatalogueRequestsWaitingOnAStalledServerHoldNoOtherRouteBack) {
  catalogue.answer(kCataloguePath, ScriptedAnswer{.neverAnswer = true});
  writeFileText(install.root() / "watch.ipsw", "ipsw");  // the service's working folder
  ASSERT_TRUE(service.started());
  const struct {
    const char* name;
    std::string request;
  } control[] = {
      {"GET /api/status", request("GET", "/api/status")},
      {"POST /api/choose", request("POST", "/api/choose", R"({"path":"watch.ipsw"})", true)},
  };

  // More waiting catalogue requests than the service has worker threads, then more than it
  // keeps connections.
  std::vector<std::unique_ptr<RawConnection>> waiting;
  for (const std::size_t count : {70, 600}) {
    while (waiting.size() < count) {
      waiting.push_back(std::make_unique<RawConnection>(service.port()));
      waiting.back()->send(request("GET", "/api/catalog"));
    }
    ASSERT_TRUE(catalogue.waitForRequests(1));
    for (const auto& c : control) {
      RawConnection conn(service.port());
      conn.send(c.request);
      const auto answer = conn.readAnswer(false, kHang);
      ASSERT_TRUE(answer) << c.name << " with " << count << " catalogue requests waiting";
      EXPECT_EQ(answer->status, 200) << c.name << ": " << answer->body;
    }
  }
  // The catalogue requests that were not shed for room all wait for the one fetch.
  EXPECT_EQ(catalogue.count(kCataloguePath), 1);
}

}  // namespace
}  // namespace orrelin::testing
