// The firmware download end to end: the real binary fetches the catalogue and then the IPSW
// from a local HTTPS server that stands in for Apple's CDN (its authority made at test time,
// its host named in ORRELIN_FIRMWARE_HOSTS), into the download folder of the test's home (HOME on
// POSIX, USERPROFILE on Windows). An earlier file of the same name is replaced whole.
#include "e2e/download_fixture.h"

namespace orrelin::testing {
namespace {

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
  if (underWine()) {
    // Wine's Schannel (on GnuTLS) answers the server's close_notify with "no data" instead of
    // SEC_I_CONTEXT_EXPIRED, so curl never learns that a body without a length has ended
    // (and the server waits for curl's close_notify): the transfer hangs. Windows reports it.
    GTEST_SKIP() << "Wine's Schannel does not report the server's close_notify";
  }
  server.answer(kFilePath, ScriptedAnswer{.body = body, .undeclaredLength = true});
  // A catalogue size above the body's (one below it stops the transfer), or none.
  const auto larger = static_cast<std::int64_t>(body.size()) + 777;
  for (const std::int64_t catalogueSize : {larger, std::int64_t{0}}) {
    SCOPED_TRACE(catalogueSize);
    serveCatalogue(catalogueSize);
    ServiceProcess fresh(install, {"-native"}, env());
    ASSERT_TRUE(fresh.started());
    const boost::json::object record = downloadOn(fresh);
    EXPECT_EQ(textOf(record, "state"), "completed") << textOf(record, "message");
    EXPECT_EQ(number(record, "progress"), static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(number(record, "total"), catalogueSize);
    EXPECT_TRUE(readFileText(finalFile) == body);
    // The checked file would complete the next download without a transfer.
    std::filesystem::remove(finalFile);
  }
}

// The second download of a model whose checked file is there asks the CDN for nothing: the
// file is hashed and selected. A file of the same name with other bytes is fetched again.
TEST_F(DownloadTest, ACheckedFileThereIsNotFetchedAgain) {
  server.answer(kFilePath, ScriptedAnswer{.body = body});
  loadCatalogue();
  const auto size = static_cast<std::int64_t>(body.size());
  ASSERT_EQ(download().status, 200);
  EXPECT_EQ(textOf(waitForEnd(), "state"), "completed");
  ASSERT_EQ(server.count(kFilePath), 1);

  ASSERT_EQ(download().status, 200);
  const auto found = waitForEnd();
  EXPECT_EQ(textOf(found, "state"), "completed");
  EXPECT_EQ(textOf(found, "message"),
            "Файл уже был загружен, его SHA-256 совпадает с каталогом: он выбран для прошивки "
            "без новой загрузки");
  EXPECT_EQ(number(found, "progress"), size);
  EXPECT_EQ(number(found, "total"), size);
  EXPECT_EQ(server.count(kFilePath), 1) << "the file was fetched again";
  EXPECT_EQ(selected(), finalFile.string());

  writeFileText(finalFile, noise(body.size(), 3));
  ASSERT_EQ(download().status, 200);
  const auto again = waitForEnd();
  EXPECT_EQ(textOf(again, "state"), "completed");
  EXPECT_EQ(textOf(again, "message"), "Операция завершена");
  EXPECT_EQ(server.count(kFilePath), 2);
  EXPECT_TRUE(readFileText(finalFile) == body);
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

// CDNs send a short body with their redirects: a redirect is followed whatever its body
// (with a length, in chunks, until the connection closes, or without end).
TEST_F(DownloadTest, RedirectsAreFollowedWhateverTheirBody) {
  const std::string html = "<html><head><title>Moved</title></head><body>Moved</body></html>\n";
  const auto redirect = [&](int status, const std::string& to, ScriptedAnswer with) {
    ScriptedAnswer a = redirectTo(to, std::move(with));
    a.status = status;
    return a;
  };
  server.answer("/latest/Watch6_Restore.ipsw", redirect(302, "/r/chunked", {.body = html}));
  server.answer("/r/chunked", redirect(301, "/r/close", {.body = html, .chunked = true}));
  server.answer("/r/close", redirect(303, "/r/endless", {.body = html, .undeclaredLength = true}));
  server.answer("/r/endless", redirect(307, "/r/empty", {.body = html, .endless = true}));
  server.answer("/r/empty", redirect(308, kFilePath, {}));
  server.answer(kFilePath, ScriptedAnswer{.body = body});
  serveCatalogue(static_cast<std::int64_t>(body.size()), "", "/latest/Watch6_Restore.ipsw");
  loadCatalogue();

  ASSERT_EQ(download().status, 200);
  const auto record = waitForEnd();
  EXPECT_EQ(textOf(record, "state"), "completed") << textOf(record, "message");
  EXPECT_TRUE(readFileText(finalFile) == body);
  EXPECT_FALSE(std::filesystem::exists(partialFile));
  EXPECT_EQ(selected(), finalFile.string());
  for (const char* path : {"/r/chunked", "/r/close", "/r/endless", "/r/empty", kFilePath}) {
    EXPECT_EQ(server.count(path), 1) << path;
  }
}

// A CDN answer that does not end, or that declares more than the catalogue's size, stops
// there instead of filling the disk.
TEST_F(DownloadTest, ABodyLongerThanTheCatalogueSaysStopsThere) {
  const std::int64_t size = 3 * 1024 * 1024;
  server.answer("/endless/Watch6_Restore.ipsw",
                ScriptedAnswer{.body = noise(64 * 1024), .endless = true});
  server.answer("/declared/Watch6_Restore.ipsw", ScriptedAnswer{.body = body});
  const struct {
    const char* name;
    const char* path;
    bool anyBytes;  // whether some of the body may be taken before it stops
  } cases[] = {
      {"without end", "/endless/Watch6_Restore.ipsw", true},
      {"declared longer", "/declared/Watch6_Restore.ipsw", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serveCatalogue(size, "", c.path);
    ServiceProcess fresh(install, {"-native"}, env());
    ASSERT_TRUE(fresh.started());
    placeEarlierFile();
    const boost::json::object record = downloadOn(fresh);
    EXPECT_EQ(textOf(record, "state"), "failed");
    EXPECT_EQ(textOf(record, "message"), "SHA-256 не совпадает");
    EXPECT_LE(number(record, "progress"), size);
    if (!c.anyBytes) {
      EXPECT_EQ(number(record, "progress"), 0) << "stopped before the first byte";
    }
    EXPECT_FALSE(std::filesystem::exists(partialFile));
    EXPECT_TRUE(readFileText(finalFile) == "the earlier download");
  }
}

// Two services on one home folder download the same model: the second is refused the
// partial file that the first is writing, and neither empties nor removes it, so the first
// ends with exactly the file it hashed.
TEST_F(DownloadTest, ASecondServiceIsRefusedThePartialFileThatATransferHolds) {
  const std::size_t half = body.size() / 2;
  server.answer(kFilePath, ScriptedAnswer{.body = body, .pauseAt = half});
  loadCatalogue();
  ASSERT_EQ(download().status, 200);
  waitForJob(
      [&](const auto& j) { return number(j, "progress") == static_cast<std::int64_t>(half); });
  ASSERT_TRUE(std::filesystem::exists(partialFile));

  // The second service's catalogue links the same file name elsewhere, answered at once.
  server.answer("/b/Watch6_Restore.ipsw", ScriptedAnswer{.body = body});
  serveCatalogue(static_cast<std::int64_t>(body.size()), "", "/b/Watch6_Restore.ipsw");
  ServiceProcess second(install, {"-native"}, env());
  ASSERT_TRUE(second.started());
  boost::json::object record = downloadOn(second);
  EXPECT_EQ(textOf(record, "state"), "failed");
  EXPECT_EQ(textOf(record, "message"), "этот файл уже загружается другим процессом");
  EXPECT_TRUE(std::filesystem::exists(partialFile));

  server.resume();
  record = waitForEnd();
  EXPECT_EQ(textOf(record, "state"), "completed") << textOf(record, "message");
  EXPECT_TRUE(readFileText(finalFile) == body) << "the file on disk is the one hashed";
  EXPECT_FALSE(std::filesystem::exists(partialFile));

  // Once the first let go of it, the second downloads the same file.
  record = downloadOn(second);
  EXPECT_EQ(textOf(record, "state"), "completed") << textOf(record, "message");
  EXPECT_TRUE(readFileText(finalFile) == body);
}

// A service killed outright leaves its partial file; the next download removes it.
TEST_F(DownloadTest, PartialFilesNoTransferHoldsGoWhenADownloadStarts) {
  server.answer(kFilePath, ScriptedAnswer{.body = body});
  std::filesystem::create_directories(folder);
  const std::filesystem::path abandoned = folder / "Watch5_Restore.ipsw.part";
  writeFileText(abandoned, noise(1024 * 1024));
  writeFileText(folder / "notes.txt", "kept");
  loadCatalogue();
  ASSERT_EQ(download().status, 200);
  const auto record = waitForEnd();
  EXPECT_EQ(textOf(record, "state"), "completed") << textOf(record, "message");
  EXPECT_FALSE(std::filesystem::exists(abandoned));
  EXPECT_EQ(readFileText(folder / "notes.txt"), "kept");
}

}  // namespace
}  // namespace orrelin::testing
