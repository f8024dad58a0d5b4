// The fixture of download_test.cpp, shared with download_posix_test.cpp (the checks that need
// POSIX). Included by test files only; its helpers live in an unnamed namespace of each.
#ifndef ORRELIN_TESTS_E2E_DOWNLOAD_FIXTURE_H_
#define ORRELIN_TESTS_E2E_DOWNLOAD_FIXTURE_H_

#include <gtest/gtest.h>

#include "base/internal/sha256.h"
#include "support/https_test_server.h"
#include "support/job_polling.h"
#include "support/json_answer.h"
#include "support/platform.h"
#include "support/raw_http.h"
#include "support/service_process.h"
#include "support/test_data.h"

namespace orrelin::testing {
namespace {

const char kCataloguePath[] = "/ios/watchOS/main.json";
const char kFilePath[] = "/fw/Watch6_Restore.ipsw";

std::string sha256Of(const std::string& data) {
  Sha256 digest = Sha256::make().value();
  digest.update(data);
  return digest.finishHex();
}

// A catalogue with one signed row for Watch6,1 and one unsigned for Watch5,1, both linking
// `url`.
std::string catalogue(const std::string& url, const std::string& sha256, std::int64_t size) {
  return R"([{"version":"10.6.1","build":"21U580","released":"2024-09-16","signed":["Watch6,1"],
    "sources":[{"type":"ipsw","deviceMap":["Watch6,1","Watch5,1"],
    "links":[{"url":")" +
         url + R"(","preferred":true}],"hashes":{"sha2-256":")" + sha256 + R"("},"size":)" +
         std::to_string(size) + "}]}]";
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.started());
    serveCatalogue(body.size());
  }

  void TearDown() override {
    if (std::filesystem::exists(install.serviceStderr())) {
      EXPECT_EQ(readFileText(install.serviceStderr()), "");
    }
  }

  std::map<std::string, std::string> env() const {
    return {{"ORRELIN_CATALOG_URL", server.url(kCataloguePath)},
            {"ORRELIN_CA_BUNDLE", server.caFile().string()},
            {"ORRELIN_FIRMWARE_HOSTS", "localhost"},
            // A broken transfer is resumed without the pauses between attempts.
            {"ORRELIN_RESUME_PAUSE_MS", "0"}};
  }

  // Serves the catalogue naming the file at `path`, and has the service fetch it.
  void serveCatalogue(std::int64_t size, const std::string& sha256 = "",
                      const std::string& path = kFilePath) {
    server.answer(
        kCataloguePath,
        ScriptedAnswer{
            .body = catalogue(server.url(path), sha256.empty() ? sha256Of(body) : sha256, size)});
  }
  void loadCatalogue() {
    const HttpAnswer a = call(service.port(), {.path = "/api/catalog"});
    ASSERT_EQ(a.status, 200) << a.body;
  }

  static HttpAnswer postTo(const ServiceProcess& s, const std::string& path,
                           const std::string& requestBody) {
    return call(s.port(), {.method = "POST",
                           .path = path,
                           .headers = sessionHeaders(s.port(), s.token()),
                           .body = requestBody});
  }
  HttpAnswer post(const std::string& path, const std::string& requestBody) {
    return postTo(service, path, requestBody);
  }
  HttpAnswer download(const std::string& productType = "Watch6,1") {
    return post("/api/download", R"({"productType":")" + productType + R"("})");
  }
  static boost::json::object jobOf(const ServiceProcess& s) {
    return parseObject(call(s.port(), {.path = "/api/job"}).body);
  }
  boost::json::object job() { return jobOf(service); }
  // Polls GET /api/job until `done` holds; the last record.
  static boost::json::object waitForJobOf(
      const ServiceProcess& s, const std::function<bool(const boost::json::object&)>& done) {
    return parseObject(
        pollJobUntil(s.port(), [&](const std::string& body) { return done(parseObject(body)); }));
  }
  boost::json::object waitForJob(const std::function<bool(const boost::json::object&)>& done) {
    return waitForJobOf(service, done);
  }
  static bool ended(const boost::json::object& j) { return textOf(j, "state") != "running"; }
  boost::json::object waitForEnd() { return waitForJobOf(service, ended); }
  // On a service of its own (the catalogue is kept for an hour, so a changed catalogue needs
  // one): fetches the catalogue, downloads Watch6,1 and returns the finished job record.
  static boost::json::object downloadOn(const ServiceProcess& s) {
    EXPECT_EQ(call(s.port(), {.path = "/api/catalog"}).status, 200);
    const HttpAnswer a = postTo(s, "/api/download", R"({"productType":"Watch6,1"})");
    EXPECT_EQ(a.status, 200) << a.body;
    return waitForJobOf(s, ended);
  }
  std::string selected() {
    return textOf(parseObject(call(service.port(), {.path = "/api/status"}).body), "selectedIPSW");
  }
  static std::int64_t number(const boost::json::object& o, const char* key) {
    return o.at(key).as_int64();
  }

  // A failed run leaves the earlier file as it was, no partial file and the selection.
  void expectNothingLeft(const std::string& earlier) {
    EXPECT_EQ(readFileText(finalFile), earlier);
    EXPECT_FALSE(std::filesystem::exists(partialFile));
    EXPECT_EQ(selected(), "");
  }
  void placeEarlierFile() {
    std::filesystem::create_directories(folder);
    writeFileText(finalFile, "the earlier download");
  }

  HttpsTestServer server;
  TestInstall install;
  ServiceProcess service{install, {"-native"}, env()};
  const std::string body = noise(3 * 1024 * 1024 + 123);
  const std::filesystem::path folder = install.home() / "Downloads" / "Orrelin Firmware";
  const std::filesystem::path finalFile = folder / "Watch6_Restore.ipsw";
  const std::filesystem::path partialFile = folder / "Watch6_Restore.ipsw.part";
};

}  // namespace
}  // namespace orrelin::testing

#endif  // ORRELIN_TESTS_E2E_DOWNLOAD_FIXTURE_H_
