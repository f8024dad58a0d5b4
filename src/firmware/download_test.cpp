// The download request and worker over fake HTTP, files and threads: the refusals, and the
// failures that cannot be brought about from outside (a failing close or rename, no thread).
#include "firmware/download.h"

#include <gtest/gtest.h>

#include <future>

#include "base/hashing_writer.h"
#include "base/internal/sha256.h"
#include "base/utf8_path.h"
#include "firmware/firmware_routes.h"
#include "support/fake_env.h"
#include "support/fake_http_client.h"
#include "support/held_work.h"
#include "support/platform.h"
#include "support/route_call.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace orrelin {
namespace {

using testing::readFileText;
using testing::writeFileText;

// Watch6,1 signed on Apple's host; Watch5,1 not signed; Watch7,1 only on a mirror that the
// catalogue accepts but the download does not.
const char kCatalogue[] = R"([
  {"version":"10.6.1","build":"21U580","released":"2024-09-16","signed":["Watch6,1","Watch7,1"],
   "sources":[{"type":"ipsw","deviceMap":["Watch6,1","Watch5,1"],
     "links":[{"url":"https://updates.cdn-apple.com/w/Watch6_Restore.ipsw","preferred":true}],
     "hashes":{"sha2-256":"feed"},"size":42}]},
  {"version":"10.6.1","build":"21U580","released":"2024-09-16","signed":["Watch7,1"],
   "sources":[{"type":"ipsw","deviceMap":["Watch7,1"],
     "links":[{"url":"https://mirror.example/w/Watch7_Restore.ipsw","preferred":true}],
     "size":7}]}])";

const char kBody[] = "the new firmware";

class DownloaderTest : public ::testing::Test {
 public:  // the cases' set-up functions reach into the fixture
  void SetUp() override {
    catalogHttp.respond(200, kCatalogue);
    cdn.respond(200, kBody);
    std::filesystem::create_directories(folder);
    writeFileText(finalPath, "the old firmware");
    row.productType = "Watch6,1";
    row.isSigned = true;
    row.url = "https://updates.cdn-apple.com/w/Watch6_Restore.ipsw";
    row.filename = "Watch6_Restore.ipsw";
    row.sha256 = digestOfBody();
    row.size = 16;
  }

  static std::string digestOfBody() {
    Sha256 digest = Sha256::make().value();
    digest.update(kBody);
    return digest.finishHex();
  }

  void loadCatalogue() { ASSERT_TRUE(catalog.loadCatalog(Context::background()).ok()); }

  // POST /api/download as its route answers it.
  ResponseWriter download(const std::string& body) {
    return testing::callRoute(routes, "POST /api/download", body);
  }

  // Nothing of a failed run is left: the old file as it was, no partial file, no selection.
  void expectNothingChanged() {
    EXPECT_EQ(readFileText(finalPath), "the old firmware");
    EXPECT_FALSE(std::filesystem::exists(partialPath));
    EXPECT_EQ(selection.selectedIPSW(), "");
  }

  testing::TempDir dir;
  std::filesystem::path home = dir.path() / "home";
  std::filesystem::path folder = home / "Downloads" / "Orrelin Firmware";
  std::filesystem::path finalPath = folder / "Watch6_Restore.ipsw";
  std::filesystem::path partialPath = folder / "Watch6_Restore.ipsw.part";
  Firmware row;

  testing::FakeClock clock;
  testing::FakeThreads threads;
  testing::FakeProcessLauncher processes;
  testing::FaultyFileSystem files;
  testing::FakeHttpClient catalogHttp;
  testing::FakeHttpClient cdn;
  ToolRunner tools{processes, files, dir.path() / "bin"};
  CatalogCache catalog{CatalogDeps{catalogHttp, tools, clock, "https://catalog.example/main.json",
                                   FirmwareHosts{"updates.cdn-apple.com", "mirror.example"}}};
  const FirmwareHosts appleHosts{"updates.cdn-apple.com"};
  IpswSelection selection{files};
  JobTracker jobs{clock, threads};
  std::function<Result<std::filesystem::path>()> homeDir = [this] { return home; };
  Downloader downloader{DownloadDeps{catalog, appleHosts, cdn, selection, jobs, files, threads,
                                     [this] { return homeDir(); }, clock}};
  Router routes = [this] {
    Router r;
    addFirmwareRoutes(r, selection, downloader, jobs, GuardConfig{});
    return r;
  }();
};

TEST_F(DownloaderTest, RequestsTheCatalogueRefusesChangeNothing) {
  const ResponseWriter before = download(R"({"productType":"Watch6,1"})");
  EXPECT_EQ(before.status(), 400);
  EXPECT_NE(before.body().find(kModelNotInCatalog), std::string::npos)
      << "a catalogue never fetched has no rows: " << before.body();

  loadCatalogue();
  const struct {
    const char* body;
    const char* error;
  } cases[] = {
      {R"({"productType":"Watch9,9"})", kModelNotInCatalog},
      {R"({"productType":"watch6,1"})", kModelNotInCatalog},  // letter case counts
      {R"({})", kModelNotInCatalog},
      {R"({"productType":"Watch5,1"})", kVersionNotSigned},
      {R"({"productType":"Watch7,1"})", kLinkNotApple},
      {R"({"productType":)", ""},  // the JSON reader's own text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const ResponseWriter w = download(c.body);
    EXPECT_EQ(w.status(), 400);
    EXPECT_NE(w.body().find(c.error), std::string::npos) << w.body();
  }
  EXPECT_EQ(jobs.snapshot().state, "") << "no job was started";
  EXPECT_TRUE(cdn.calls().empty());
}

TEST_F(DownloaderTest, StartsTheJobThatFetchesChecksAndSelects) {
  loadCatalogue();
  cdn.respond(200, kBody);
  // The catalogue's digest is "feed"; a matching one is needed for success.
  const ResponseWriter mismatch = download(R"({"productType":"Watch6,1"})");
  ASSERT_EQ(mismatch.status(), 200) << mismatch.body();
  EXPECT_EQ(mismatch.body(), "{\"started\":\"Watch6,1\"}\n");
  jobs.waitForWorker();
  EXPECT_EQ(jobs.snapshot().kind, "download");
  EXPECT_EQ(jobs.snapshot().state, kJobFailed);
  EXPECT_EQ(jobs.snapshot().message, kDigestMismatch);
  EXPECT_EQ(jobs.snapshot().progress, 16);
  EXPECT_EQ(jobs.snapshot().total, 16) << "the declared length replaces the catalogue's 42";
  expectNothingChanged();

  const std::vector<testing::FakeHttpClient::Call> calls = cdn.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].request.url, "https://updates.cdn-apple.com/w/Watch6_Restore.ipsw");
  EXPECT_FALSE(calls[0].request.followRedirects) << "redirects are checked one by one";
  EXPECT_TRUE(calls[0].request.headers.empty());
  EXPECT_FALSE(calls[0].deadline.has_value()) << "a transfer has no time limit";
}

TEST_F(DownloaderTest, BusySlotAnswers409) {
  loadCatalogue();
  Job running;
  running.kind = "restore";
  running.state = kJobRunning;
  ASSERT_TRUE(jobs.startJob(running, testing::HeldWork().work()).ok());
  const ResponseWriter w = download(R"({"productType":"Watch6,1"})");
  EXPECT_EQ(w.status(), 409);
  EXPECT_NE(w.body().find(kJobBusy), std::string::npos) << w.body();
  EXPECT_EQ(jobs.snapshot().kind, "restore");
  EXPECT_TRUE(cdn.calls().empty());
}

TEST_F(DownloaderTest, CompletedDownloadReplacesTheFileAndIsSelected) {
  for (const std::string& digest : {digestOfBody(), std::string(""), [] {
                                      std::string upper = digestOfBody();
                                      for (char& c : upper) c = static_cast<char>(std::toupper(c));
                                      return upper;
                                    }()}) {
    SCOPED_TRACE("digest " + digest);
    row.sha256 = digest;
    writeFileText(partialPath, "a longer leftover of an earlier run that must not survive");
    const Error e = downloader.performDownload(Context::background(), row);
    ASSERT_FALSE(e) << e.text();
    EXPECT_EQ(readFileText(finalPath), kBody);
    EXPECT_FALSE(std::filesystem::exists(partialPath));
    EXPECT_EQ(selection.selectedIPSW(), utf8Path(finalPath));
  }

  // The folder and its missing parents are made private to the user.
  home = dir.path() / "new home";
  ASSERT_FALSE(downloader.performDownload(Context::background(), row));
  for (const auto& made : {home / "Downloads", home / "Downloads" / "Orrelin Firmware"}) {
    if (!testing::hasPermissionBits()) break;  // Windows: the parent's access list applies
    EXPECT_EQ(std::filesystem::status(made).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all)
        << made;
  }
  EXPECT_EQ(readFileText(home / "Downloads" / "Orrelin Firmware" / "Watch6_Restore.ipsw"), kBody);
}

TEST_F(DownloaderTest, FailuresLeaveTheEarlierFileAndNoPartialFile) {
  struct Case {
    const char* name;
    std::function<void(DownloaderTest&)> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"digest differs", [](DownloaderTest& t) { t.row.sha256 = std::string(64, 'a'); },
       kDigestMismatch},
      {"write fails", [](DownloaderTest& t) { t.files.failWritesTo = ".part"; },
       "write: no space left on device"},
      {"close fails", [](DownloaderTest& t) { t.files.failClosesTo = ".part"; },
       "close: input/output error"},
      {"rename fails",
       [](DownloaderTest& t) { t.files.renameError = Error("rename: permission denied"); },
       "rename: permission denied"},
      {"no writer thread", [](DownloaderTest& t) { t.threads.refuse = true; },
       "cannot start a thread"},
      {"not found", [](DownloaderTest& t) { t.cdn.respond(404, "gone"); }, "CDN Apple: HTTP 404"},
      {"moved without a target", [](DownloaderTest& t) { t.cdn.respond(302, ""); },
       "CDN Apple: HTTP 302"},
      {"no connection",
       [](DownloaderTest& t) { t.cdn.fail(Error("GET https://x/: connection refused")); },
       "GET https://x/: connection refused"},
      {"link outside the hosts",
       [](DownloaderTest& t) { t.row.url = "https://updates.cdn-apple.com.evil.example/w.ipsw"; },
       kLinkNotApple},
      {"no home directory",
       [](DownloaderTest& t) { t.homeDir = [] { return Error("$HOME is not defined"); }; },
       "$HOME is not defined"},
      {"folder is a link or another user's",
       [](DownloaderTest& t) {
         t.files.privateDirError = Error(ErrorKind::kInvalid, "open x: not a directory");
       },
       std::string(kFolderNotPrivate) + ": "},
      {"folder cannot be made private",
       [](DownloaderTest& t) {
         t.files.privateDirError = Error("chmod x: Operation not permitted");
       },
       "chmod x: Operation not permitted"},
      {"partial file is a link",
       [](DownloaderTest& t) {
         t.files.holdError = Error(ErrorKind::kInvalid, "open x: not a regular file");
       },
       std::string(kPartialFileNotRegular) + ": " + utf8Path(partialPath)},
      {"declared length above the catalogue's size", [](DownloaderTest& t) { t.row.size = 15; },
       kDigestMismatch},
      {"body without end",
       [](DownloaderTest& t) { t.cdn.respondWithoutEnd(std::string(16 * 1024, 'x')); },
       kDigestMismatch},
      {"Downloads is a file",
       [](DownloaderTest& t) {
         std::filesystem::create_directories(t.dir.path() / "other");
         writeFileText(t.dir.path() / "other" / "Downloads", "");
         t.home = t.dir.path() / "other";
       },
       "mkdir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloaderTest& t = *this;
    const Firmware original = row;
    c.arrange(t);
    const Error e = downloader.performDownload(Context::background(), row);
    EXPECT_NE(e.text().find(c.error), std::string::npos) << e.text();
    expectNothingChanged();
    // Back to a working set-up for the next case.
    row = original;
    files.failWritesTo.clear();
    files.failClosesTo.clear();
    files.renameError = Error::none();
    files.holdError = Error::none();
    files.privateDirError = Error::none();
    threads.refuse = false;
    cdn.respond(200, kBody);
    home = dir.path() / "home";
    homeDir = [this] { return home; };
  }
}

// A body that does not end stops as soon as it passes the catalogue's size, however long
// the CDN would go on.
TEST_F(DownloaderTest, AnEndlessBodyStopsAtTheCataloguesSize) {
  const std::string piece(16 * 1024, 'x');
  cdn.respondWithoutEnd(piece);
  row.size = 3 * 1024 * 1024 + 5;
  const Error e = downloader.performDownload(Context::background(), row);
  EXPECT_EQ(e.text(), kDigestMismatch);
  EXPECT_LE(jobs.snapshot().progress, row.size);
  EXPECT_GT(jobs.snapshot().progress, row.size - static_cast<std::int64_t>(piece.size()));
  expectNothingChanged();
}

// Another transfer (another service on the same home folder) holds the partial file: this
// one is refused and leaves that file as it is, also when it clears out abandoned ones.
TEST_F(DownloaderTest, APartialFileHeldByAnotherTransferIsLeftAlone) {
  std::filesystem::create_directories(folder);
  {
    Result<std::unique_ptr<HeldFile>> theirs = realFileSystem().holdFile(partialPath);
    ASSERT_TRUE(theirs.ok()) << theirs.error().text();
    Result<std::unique_ptr<WritableFile>> writer = theirs.value()->openWriter();
    ASSERT_TRUE(writer.ok());
    ASSERT_FALSE(writer.value()->append("their first half"));

    const Error e = downloader.performDownload(Context::background(), row);
    EXPECT_EQ(e.text(), kPartialFileBusy);
    EXPECT_TRUE(e.is(ErrorKind::kBusy));
    EXPECT_EQ(std::filesystem::file_size(partialPath), 16u) << "neither emptied nor removed";
    EXPECT_EQ(readFileText(finalPath), "the old firmware");
    EXPECT_EQ(selection.selectedIPSW(), "");
  }
  // Once it let go, the download goes ahead.
  ASSERT_FALSE(downloader.performDownload(Context::background(), row));
  EXPECT_EQ(readFileText(finalPath), kBody);
}

// Partial files that a service killed outright left behind go when a download starts; one
// that a running transfer holds, and files of other kinds, stay.
TEST_F(DownloaderTest, AbandonedPartialFilesGoHeldOnesStay) {
  const std::filesystem::path abandoned = folder / "Watch5_Restore.ipsw.part";
  const std::filesystem::path running = folder / "Watch7_Restore.ipsw.part";
  const std::filesystem::path other = folder / "notes.txt";
  writeFileText(abandoned, "gigabytes");
  writeFileText(other, "kept");
  Result<std::unique_ptr<HeldFile>> held = realFileSystem().holdFile(running);
  ASSERT_TRUE(held.ok()) << held.error().text();

  ASSERT_FALSE(downloader.performDownload(Context::background(), row));
  EXPECT_FALSE(std::filesystem::exists(abandoned));
  EXPECT_TRUE(std::filesystem::exists(running));
  EXPECT_EQ(readFileText(other), "kept");
  EXPECT_EQ(readFileText(finalPath), kBody);
}

// A write that never returns cannot keep the job running: a cancel ends the download with
// its text, whether the transfer waits for room for more blocks or for the last write.
TEST_F(DownloaderTest, CancelEndsTheDownloadWhileAWriteHangs) {
  const struct {
    const char* name;
    std::size_t size;
  } cases[] = {
      {"waiting for room", 8 * HashingWriter::kBlockBytes},
      {"waiting for the last write", 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FaultyFileSystem stalling;  // a gate of its own, closed
    stalling.stallWritesTo = ".part";
    Downloader stuck{DownloadDeps{catalog, appleHosts, cdn, selection, jobs, stalling, threads,
                                  [this] { return homeDir(); }, clock}};
    cdn.respond(200, testing::noise(c.size));
    row.sha256 = "";
    row.size = 0;
    auto [context, cancel] = withCancel(Context::background());
    std::future<Error> outcome = std::async(std::launch::async, [&stuck, &context, this] {
      return stuck.performDownload(context, row);
    });
    ASSERT_TRUE(stalling.stalledWrites->waitForArrivals(1));
    cancel.cancel();
    // A safety net only: on failure the gate opens so that the test can end.
    if (outcome.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      stalling.stalledWrites->open();
      FAIL() << "the download still waits for the stuck write after the cancel";
    }
    const Error e = outcome.get();
    EXPECT_EQ(e.text(), kDownloadCanceled);
    EXPECT_TRUE(e.is(ErrorKind::kCanceled));
    if (!testing::removalWaitsForOpenHandles()) expectNothingChanged();
    // The writer thread left behind ends on its own once the write returns; it is waited
    // for before `stalling`, which it writes through, goes.
    stalling.stalledWrites->open();
    threads.waitUntilAllEnded();
  }
}

TEST_F(DownloaderTest, CancelledTransferSaysSo) {
  auto [context, cancel] = withCancel(Context::background());
  cancel.cancel();
  cdn.fail(Error(ErrorKind::kCanceled, "GET https://updates.cdn-apple.com/w: context canceled"));
  const Error e = downloader.performDownload(context, row);
  EXPECT_EQ(e.text(), kDownloadCanceled);
  EXPECT_TRUE(e.is(ErrorKind::kCanceled));
  expectNothingChanged();
}

TEST_F(DownloaderTest, FileNameIsTheLastPathElementOnly) {
  const struct {
    const char* filename;
    const char* name;  // nullptr: refused
  } cases[] = {
      {"Watch6_Restore.ipsw", "Watch6_Restore.ipsw"},
      {"a/b/Watch6_Restore.ipsw", "Watch6_Restore.ipsw"},
      {"..\\..\\Watch6_Restore.ipsw", "Watch6_Restore.ipsw"},
      {"../../../etc/Watch6_Restore.ipsw", "Watch6_Restore.ipsw"},
      {"", nullptr},
      {".", nullptr},
      {"..", nullptr},
      {"a/..", nullptr},
      {"a/", nullptr},
      {"a\\", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    Result<std::string> name = downloadFileName(c.filename);
    if (c.name == nullptr) {
      ASSERT_FALSE(name.ok());
      EXPECT_EQ(name.error().text(), kBadFileName);
    } else {
      ASSERT_TRUE(name.ok());
      EXPECT_EQ(name.value(), c.name);
    }
  }
  EXPECT_FALSE(downloadFileName(std::string("a\0b", 3)).ok());

  // Written directly into the download folder.
  row.filename = "../../Watch6_Restore.ipsw";
  ASSERT_FALSE(downloader.performDownload(Context::background(), row));
  EXPECT_EQ(readFileText(finalPath), kBody);

  // A refused name touches nothing, not even the folder.
  home = dir.path() / "fresh";
  row.filename = "..";
  EXPECT_EQ(downloader.performDownload(Context::background(), row).text(), kBadFileName);
  EXPECT_FALSE(std::filesystem::exists(home));
}

}  // namespace
}  // namespace orrelin
