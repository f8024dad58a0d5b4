// The firmware download end to end: the real binary fetches the catalogue and then the IPSW
// from a local HTTPS server that stands in for Apple's CDN (its authority made at test time,
// its host named in ORRELIN_FIRMWARE_HOSTS), into the download folder under the test's HOME.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "base/sha256.h"
#include "support/https_test_server.h"
#include "support/json_answer.h"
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
            {"ORRELIN_FIRMWARE_HOSTS", "localhost"}};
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
  // Polls GET /api/job until `done` holds (30 s at most, a safety net only).
  static boost::json::object waitForJobOf(
      const ServiceProcess& s, const std::function<bool(const boost::json::object&)>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    boost::json::object record = jobOf(s);
    while (!done(record) && std::chrono::steady_clock::now() < until) record = jobOf(s);
    return record;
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

TEST_F(DownloadTest, DownloadsVerifiesSelectsAndTheRestoreUsesTheFile) {
  server.answer(kFilePath, ScriptedAnswer{.body = body});
  placeEarlierFile();
  writeFileText(partialFile, noise(5 * 1024 * 1024, 99));  // a longer leftover of an earlier run
  loadCatalogue();

  const HttpAnswer started = download();
  ASSERT_EQ(started.status, 200) << started.body;
  EXPECT_EQ(started.body, "{\"started\":\"Watch6,1\"}\n");
  const auto record = waitForEnd();
  EXPECT_EQ(textOf(record, "kind"), "download");
  EXPECT_EQ(textOf(record, "state"), "completed") << textOf(record, "message");
  EXPECT_EQ(number(record, "progress"), static_cast<std::int64_t>(body.size()));
  EXPECT_EQ(number(record, "total"), static_cast<std::int64_t>(body.size()));
  EXPECT_TRUE(readFileText(finalFile) == body) << "the file holds exactly the body";
  EXPECT_FALSE(std::filesystem::exists(partialFile));
  EXPECT_EQ(selected(), finalFile.string());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, kFilePath);

  // The downloaded file is what the restore validates and flashes.
  writeFileText(install.fakeDir() / "dfu.out", kWatchInDfuQuery);
  install.script("irecovery.q", "cat dfu.out\n");
  install.script("idevicerestore.ipsw-info", "out Supported Product Types: Watch6,1\n");
  install.script("idevicerestore.ecid", "out DONE\n");
  const HttpAnswer restore = post("/api/restore", R"({"confirmation":"ПРОШИТЬ"})");
  ASSERT_EQ(restore.status, 200) << restore.body;
  EXPECT_EQ(textOf(waitForEnd(), "state"), "completed");
  const auto calls = install.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().front(), "idevicerestore");
  EXPECT_EQ(calls.back().back(), finalFile.string());
}

TEST_F(DownloadTest, TotalFollowsTheDeclaredLengthOrKeepsTheCatalogueSize) {
  server.answer(kFilePath, ScriptedAnswer{.body = body, .undeclaredLength = true});
  for (const std::int64_t catalogueSize : {std::int64_t{777}, std::int64_t{0}}) {
    SCOPED_TRACE(catalogueSize);
    serveCatalogue(catalogueSize);
    ServiceProcess fresh(install, {"-native"}, env());
    ASSERT_TRUE(fresh.started());
    const boost::json::object record = downloadOn(fresh);
    EXPECT_EQ(textOf(record, "state"), "completed") << textOf(record, "message");
    EXPECT_EQ(number(record, "progress"), static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(number(record, "total"), catalogueSize);
    EXPECT_TRUE(readFileText(finalFile) == body);
  }
}

TEST_F(DownloadTest, RefusedRequestsStartNothing) {
  const HttpAnswer early = download();
  EXPECT_EQ(early.status, 400);
  EXPECT_EQ(textOf(parseObject(early.body), "error"), "модель отсутствует в каталоге")
      << "before the catalogue was fetched";
  loadCatalogue();
  const struct {
    const char* productType;
    const char* error;
  } cases[] = {
      {"watch6,1", "модель отсутствует в каталоге"},
      {"Watch9,9", "модель отсутствует в каталоге"},
      {"Watch5,1", "каталог не подтверждает подпись этой версии IPSW"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.productType);
    const HttpAnswer a = download(c.productType);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(textOf(parseObject(a.body), "error"), c.error);
  }
  EXPECT_EQ(post("/api/download", R"({"productType":)").status, 400);
  EXPECT_EQ(
      call(service.port(),
           {.method = "POST", .path = "/api/download", .body = R"({"productType":"Watch6,1"})"})
          .status,
      403)
      << "the session token is required";
  EXPECT_EQ(server.count(kFilePath), 0);
  EXPECT_EQ(textOf(job(), "state"), "");
}

TEST_F(DownloadTest, SecondStartWhileOneRunsIs409AndCancelRemovesThePartialFile) {
  // Half of the body arrives, then the transfer stalls.
  server.answer(kFilePath, ScriptedAnswer{.body = body.substr(0, body.size() / 2),
                                          .declaredLength = body.size(),
                                          .stallAfterBody = true});
  loadCatalogue();
  ASSERT_EQ(download().status, 200);
  waitForJob([&](const auto& j) {
    return number(j, "progress") == static_cast<std::int64_t>(body.size() / 2);
  });
  EXPECT_TRUE(std::filesystem::exists(partialFile));

  const HttpAnswer second = download();
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(textOf(parseObject(second.body), "error"), "другая операция уже выполняется");
  EXPECT_EQ(server.count(kFilePath), 1);

  ASSERT_EQ(post("/api/cancel", "").status, 200);
  const auto record = waitForEnd();
  EXPECT_EQ(textOf(record, "state"), "failed");
  EXPECT_EQ(textOf(record, "message"), "загрузка отменена");
  EXPECT_FALSE(std::filesystem::exists(partialFile));
  EXPECT_FALSE(std::filesystem::exists(finalFile));
  EXPECT_EQ(selected(), "");
  EXPECT_TRUE(server.waitForHangUps(2)) << "the stalled connection was closed";
}

TEST_F(DownloadTest, FailedTransfersKeepTheEarlierFileAndLeaveNoPartialFile) {
  const std::string origin = "https://localhost:" + std::to_string(server.port());
  // Every case starts at the catalogue's link, which redirects once to the case's path.
  server.redirectChain("/five/", 4, kFilePath);
  server.redirectChain("/six/", 5, kFilePath);
  server.answer("/to-http",
                redirectTo("http://localhost:" + std::to_string(server.port()) + kFilePath));
  server.answer("/to-other-host",
                redirectTo("https://127.0.0.1:" + std::to_string(server.port()) + kFilePath));
  server.answer("/cut",
                ScriptedAnswer{.body = body.substr(0, 1000), .declaredLength = body.size()});
  server.answer("/missing", ScriptedAnswer{.status = 404, .body = "no such file"});
  server.answer(kFilePath, ScriptedAnswer{.body = body});
  const struct {
    const char* name;
    std::string path;
    std::string sha256;   // empty: the body's
    std::string message;  // the whole message, or what it contains when it ends in "*"
    const char* state;
  } cases[] = {
      {"five redirects are followed", "/five/0", "", "Операция завершена", "completed"},
      {"a sixth is refused", "/six/0", "", "неразрешённый редирект CDN", "failed"},
      {"redirect to http", "/to-http", "", "неразрешённый редирект CDN", "failed"},
      {"redirect to another host", "/to-other-host", "", "неразрешённый редирект CDN", "failed"},
      {"404", "/missing", "", "CDN Apple: HTTP 404", "failed"},
      {"body cut short", "/cut", "", "GET " + origin + "/cut: *", "failed"},
      {"digest differs", kFilePath, std::string(64, '0'), "SHA-256 не совпадает", "failed"},
      {"digest in capitals", kFilePath, "", "Операция завершена", "completed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sha256 = c.sha256.empty() ? sha256Of(body) : c.sha256;
    if (std::string(c.name) == "digest in capitals") {
      for (char& ch : sha256) ch = static_cast<char>(std::toupper(ch));
    }
    // The file keeps its name whatever the path of the link.
    server.answer("/latest/Watch6_Restore.ipsw", redirectTo(c.path));
    serveCatalogue(static_cast<std::int64_t>(body.size()), sha256, "/latest/Watch6_Restore.ipsw");
    ServiceProcess fresh(install, {"-native"}, env());
    ASSERT_TRUE(fresh.started());
    placeEarlierFile();
    const boost::json::object record = downloadOn(fresh);
    EXPECT_EQ(textOf(record, "state"), c.state);
    const std::string message = textOf(record, "message");
    if (c.message.ends_with("*")) {
      EXPECT_TRUE(message.starts_with(c.message.substr(0, c.message.size() - 1))) << message;
    } else {
      EXPECT_EQ(message, c.message);
    }
    EXPECT_FALSE(std::filesystem::exists(partialFile));
    const std::string status = call(fresh.port(), {.path = "/api/status"}).body;
    if (std::string(c.state) == "completed") {
      EXPECT_TRUE(readFileText(finalFile) == body);
      EXPECT_EQ(textOf(parseObject(status), "selectedIPSW"), finalFile.string());
    } else {
      EXPECT_EQ(readFileText(finalFile), "the earlier download");
      EXPECT_EQ(textOf(parseObject(status), "selectedIPSW"), "");
    }
  }
}

TEST_F(DownloadTest, LocalFailuresKeepTheEarlierFile) {
  server.answer(kFilePath, ScriptedAnswer{.body = body});
  loadCatalogue();

  // The disk fills up (a file-size limit on the service) while the partial file is written.
  placeEarlierFile();
  const rlimit small{1024 * 1024, RLIM_INFINITY};  // the soft limit only: raised again below
  ASSERT_EQ(::prlimit(service.pid(), RLIMIT_FSIZE, &small, nullptr), 0);
  ASSERT_EQ(download().status, 200);
  auto record = waitForEnd();
  EXPECT_EQ(textOf(record, "state"), "failed");
  EXPECT_NE(textOf(record, "message").find("write"), std::string::npos)
      << textOf(record, "message");
  expectNothingLeft("the earlier download");
  const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
  ASSERT_EQ(::prlimit(service.pid(), RLIMIT_FSIZE, &unlimited, nullptr), 0);

  // The partial file's name is taken by a directory.
  std::filesystem::create_directories(partialFile / "inside");
  ASSERT_EQ(download().status, 200);
  record = waitForEnd();
  EXPECT_EQ(textOf(record, "state"), "failed");
  EXPECT_EQ(readFileText(finalFile), "the earlier download");
  EXPECT_TRUE(std::filesystem::exists(partialFile / "inside")) << "a directory is not removed";
  std::filesystem::remove_all(partialFile);

  // The download folder cannot be made: "Downloads" is a file.
  std::filesystem::remove_all(install.home() / "Downloads");
  writeFileText(install.home() / "Downloads", "");
  ASSERT_EQ(download().status, 200);
  record = waitForEnd();
  EXPECT_EQ(textOf(record, "state"), "failed");
  EXPECT_NE(textOf(record, "message").find("mkdir"), std::string::npos)
      << textOf(record, "message");
  EXPECT_EQ(server.count(kFilePath), 2) << "nothing is fetched without a place to put it";
  EXPECT_TRUE(processRuns(service.pid()));
}

}  // namespace
}  // namespace orrelin::testing
