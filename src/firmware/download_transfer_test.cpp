// A download whose transfer breaks off, stalls or is answered otherwise on the way, over a
// fake CDN (the HTTP-client seam), fake clock and real files: resumed from the first byte
// missing, started over on a 200, or ended with the partial file gone.
#include "firmware/download_transfer.h"

#include <gtest/gtest.h>

#include <future>

#include "base/http_range.h"
#include "base/internal/sha256.h"
#include "base/utf8_path.h"
#include "firmware/download.h"
#include "support/fake_env.h"
#include "support/fake_http_client.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace orrelin {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpClient;
using testing::readFileText;
using testing::writeFileText;

// A bound that only turns a hang into a failure; no test waits for it to pass.
constexpr auto kHang = 20s;
constexpr std::size_t kPiece = FakeHttpClient::kPiece;
const char kEtag[] = R"("6a1f-5f0e3c2b1a")";
const char kLastModified[] = "Mon, 16 Sep 2024 17:00:00 GMT";
const char kUrl[] = "https://updates.cdn-apple.com/w/Watch6_Restore.ipsw";

std::string sha256Of(const std::string& data) {
  Sha256 digest = Sha256::make().value();
  digest.update(data);
  return digest.finishHex();
}

FakeHttpClient::Twist cutAfter(std::size_t bytes, std::string error = "") {
  FakeHttpClient::Twist twist;
  twist.breakAfter = bytes;
  if (!error.empty()) twist.error = Error(std::move(error));
  return twist;
}

FakeHttpClient::Twist answer(int status, std::string contentRange, std::string body = "") {
  HttpResponse head;
  head.status = status;
  head.contentRange = std::move(contentRange);
  head.contentLength = static_cast<std::int64_t>(body.size());
  head.body = std::move(body);
  return FakeHttpClient::Twist{.answer = std::move(head)};
}

class DownloadTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder);
    writeFileText(finalPath, "the old firmware");
    row.productType = "Watch6,1";
    row.isSigned = true;
    row.url = kUrl;
    row.filename = "Watch6_Restore.ipsw";
    row.sha256 = sha256Of(body);
    row.size = static_cast<std::int64_t>(body.size());
    cdn.serve({.body = body, .etag = kEtag, .lastModified = kLastModified});
  }

  Error download() { return downloader.performDownload(context, row); }
  std::future<Error> downloadInBackground() {
    return std::async(std::launch::async, [this] { return download(); });
  }
  // Waits for the pause of `length` to be set, then lets it pass. When it never comes, the
  // job is cancelled so that the download in the background ends and the test can too.
  void passPause(SteadyClock::duration length) {
    const SteadyClock::time_point end = clock.steadyNow() + length;
    if (!clock.waitForAlarmAt(end)) {
      job.second.cancel();
      FAIL() << "no pause of " << std::chrono::duration<double>(length).count() << " s";
    }
    clock.advance(length);
  }
  // The same for a call of the fake CDN that stalls.
  void awaitStall() {
    if (!cdn.waitForStalls(1)) {
      job.second.cancel();
      FAIL() << "no call stalled";
    }
  }
  static Error outcomeOf(std::future<Error>& outcome) {
    if (outcome.wait_for(kHang) != std::future_status::ready) {
      ADD_FAILURE() << "the download did not end";
      return Error("hung");
    }
    return outcome.get();
  }

  void expectCompleted(const Error& e, const std::string& content) {
    ASSERT_FALSE(e) << e.text();
    EXPECT_TRUE(readFileText(finalPath) == content) << "the file holds exactly the body";
    EXPECT_FALSE(std::filesystem::exists(partialPath));
    EXPECT_EQ(selection.selectedIPSW(), utf8Path(finalPath));
    EXPECT_EQ(jobs.snapshot().progress, static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(jobs.snapshot().total, static_cast<std::int64_t>(content.size()));
  }
  // Nothing of a failed run is left: the old file as it was, no partial file, no selection.
  void expectNothingChanged() {
    EXPECT_EQ(readFileText(finalPath), "the old firmware");
    EXPECT_FALSE(std::filesystem::exists(partialPath));
    EXPECT_EQ(selection.selectedIPSW(), "");
  }
  std::vector<std::optional<std::string>> rangesAsked() const {
    std::vector<std::optional<std::string>> ranges;
    for (const FakeHttpClient::Call& call : cdn.calls()) ranges.push_back(call.header("Range"));
    return ranges;
  }

  testing::TempDir dir;
  std::filesystem::path home = dir.path() / "home";
  std::filesystem::path folder = home / "Downloads" / "Orrelin Firmware";
  std::filesystem::path finalPath = folder / "Watch6_Restore.ipsw";
  std::filesystem::path partialPath = folder / "Watch6_Restore.ipsw.part";
  // Several pieces and some, so that cuts fall inside, at and between pieces.
  const std::string body = testing::noise(5 * kPiece + 321);
  Firmware row;

  testing::FakeClock clock;
  testing::FakeThreads threads;
  testing::FakeProcessLauncher processes;
  testing::FaultyFileSystem files;
  testing::FakeHttpClient catalogHttp;
  testing::FakeHttpClient cdn;
  ToolRunner tools{processes, files, dir.path() / "bin"};
  CatalogCache catalog{CatalogDeps{catalogHttp, tools, clock, "https://catalog.example/main.json",
                                   FirmwareHosts{"updates.cdn-apple.com"}}};
  const FirmwareHosts appleHosts{"updates.cdn-apple.com"};
  IpswSelection selection{files};
  JobTracker jobs{clock, threads};
  std::pair<Context, CancelHandle> job = withCancel(Context::background());
  const Context& context = job.first;
  Downloader downloader{DownloadDeps{catalog, appleHosts, cdn, selection, jobs, files, threads,
                                     [this] { return home; }, clock}};
};

// Cuts anywhere continue where they broke off: each resume asks for exactly the rest, with
// the first answer's ETag, and the file and its digest come out whole.
TEST_F(DownloadTransferTest, CutsAnywhereResumeFromTheFirstByteMissing) {
  const struct {
    const char* name;
    std::vector<std::size_t> cuts;  // bytes each attempt delivers before it breaks
  } cases[] = {
      {"inside the first piece", {1}},
      {"one byte short of a piece", {kPiece - 1}},
      {"at a piece's end", {kPiece}},
      {"mid-way", {2 * kPiece + 5}},
      {"one byte before the end", {5 * kPiece + 320}},
      {"three times", {kPiece + 3, 1, 2 * kPiece}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadTransferTest::SetUp();
    std::vector<std::optional<std::string>> want = {std::nullopt};
    std::size_t at = 0;
    for (const std::size_t cut : c.cuts) {
      cdn.twistNext(cutAfter(cut));
      at += cut;
      want.push_back(rangeFrom(static_cast<std::int64_t>(at)));
    }
    const std::size_t before = cdn.calls().size();
    expectCompleted(download(), body);
    const std::vector<FakeHttpClient::Call> calls = cdn.calls();
    ASSERT_EQ(calls.size() - before, want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      const FakeHttpClient::Call& call = calls[before + i];
      EXPECT_EQ(call.header("Range"), want[i]) << "attempt " << i;
      EXPECT_EQ(call.header("If-Range"), i == 0 ? std::nullopt : std::optional<std::string>(kEtag));
      EXPECT_EQ(call.request.url, kUrl) << "every attempt starts at the catalogue's link";
    }
  }
}

// If-Range carries the strong ETag, else Last-Modified (a weak ETag cannot stand there);
// with neither, the rest is asked for without it.
TEST_F(DownloadTransferTest, IfRangeCarriesTheFirstAnswersValidator) {
  const struct {
    const char* etag;
    const char* lastModified;
    std::optional<std::string> ifRange;
  } cases[] = {
      {kEtag, kLastModified, kEtag},
      {kEtag, "", kEtag},
      {R"(W/"6a1f")", kLastModified, kLastModified},
      {"", kLastModified, kLastModified},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.etag) + " / " + c.lastModified);
    // Another file at the name: the checked one of the case before would need no transfer.
    writeFileText(finalPath, "the old firmware");
    cdn.serve({.body = body, .etag = c.etag, .lastModified = c.lastModified});
    cdn.twistNext(cutAfter(2 * kPiece));
    const std::size_t before = cdn.calls().size();
    expectCompleted(download(), body);
    const std::vector<FakeHttpClient::Call> calls = cdn.calls();
    ASSERT_EQ(calls.size() - before, 2u);
    EXPECT_EQ(calls.back().header("Range"), "bytes=32768-");
    EXPECT_EQ(calls.back().header("If-Range"), c.ifRange);
  }
}

// A 200 to a resume (ranges ignored, or a file that changed) starts the file, the digest
// and the progress over: nothing of the first body stays, also when the new one is shorter.
TEST_F(DownloadTransferTest, A200ToAResumeStartsOver) {
  cdn.serve({.body = body, .etag = kEtag, .honoursRanges = false});
  cdn.twistNext(cutAfter(3 * kPiece + 7));
  // The start-over breaks before the first's cut: no further, so a pause comes first.
  cdn.twistNext(cutAfter(kPiece));
  std::future<Error> outcome = downloadInBackground();
  passPause(1s);
  expectCompleted(outcomeOf(outcome), body);
  EXPECT_EQ(rangesAsked(), (std::vector<std::optional<std::string>>{std::nullopt, "bytes=49159-",
                                                                    "bytes=16384-"}));

  // The file changed on the CDN: its new, shorter body (and its digest) is what lands.
  const std::string changed = testing::noise(kPiece + 11, 3);
  row.sha256 = sha256Of(changed);
  HttpResponse newer;
  newer.status = 200;
  newer.etag = R"("7b20-00")";
  newer.contentLength = static_cast<std::int64_t>(changed.size());
  newer.body = changed;
  cdn.serve({.body = body, .etag = kEtag});
  cdn.twistNext(cutAfter(4 * kPiece));
  cdn.twistNext(FakeHttpClient::Twist{.answer = newer});
  expectCompleted(download(), changed);
}

// A continuation that does not fit the file, or an answer that is neither 200 nor 206, ends
// the job as a first answer would, with nothing left behind.
TEST_F(DownloadTransferTest, AnAnswerThatDoesNotContinueTheFileFails) {
  const std::size_t cut = 2 * kPiece;
  const std::string size = std::to_string(body.size());
  const std::string last = std::to_string(body.size() - 1);
  const std::string rest = body.substr(cut);
  const struct {
    const char* name;
    FakeHttpClient::Twist second;
    std::string error;
  } cases[] = {
      {"starts a byte early", answer(206, "bytes 32767-" + last + "/" + size, body.substr(cut - 1)),
       "CDN Apple: HTTP 206"},
      {"starts a byte late", answer(206, "bytes 32769-" + last + "/" + size, rest.substr(1)),
       "CDN Apple: HTTP 206"},
      {"another length",
       answer(206, "bytes 32768-" + size + "/" + std::to_string(body.size() + 1), rest + "x"),
       "CDN Apple: HTTP 206"},
      {"ends early", answer(206, "bytes 32768-40000/" + size, body.substr(cut, 40001 - cut)),
       "CDN Apple: HTTP 206"},
      {"length unknown", answer(206, "bytes 32768-" + last + "/*", rest), "CDN Apple: HTTP 206"},
      {"no Content-Range", answer(206, "", rest), "CDN Apple: HTTP 206"},
      {"416", answer(416, "bytes */" + size), "CDN Apple: HTTP 416"},
      {"503", answer(503, "", "busy"), "CDN Apple: HTTP 503"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cdn.twistNext(cutAfter(cut));
    cdn.twistNext(c.second);
    const std::size_t before = cdn.calls().size();
    EXPECT_EQ(download().text(), c.error);
    EXPECT_EQ(cdn.calls().size() - before, 2u) << "no third attempt";
    expectNothingChanged();
  }
}

// A first request that fails before its body begins ends the job as it always did: there is
// nothing to continue.
TEST_F(DownloadTransferTest, AFirstRequestThatFailsBeforeItsBodyIsNotRetried) {
  cdn.twistNext(cutAfter(0, "GET https://updates.cdn-apple.com/w: connection refused"));
  EXPECT_EQ(download().text(), "GET https://updates.cdn-apple.com/w: connection refused");
  EXPECT_EQ(cdn.calls().size(), 1u);
  expectNothingChanged();
}

// Attempts that get no further pause 1, 2, 4 and 8 s; the fifth in a row fails with its own
// error. One that gets further starts the count again.
TEST_F(DownloadTransferTest, FiveFruitlessAttemptsInARowFailWithTheLastError) {
  cdn.twistNext(cutAfter(kPiece + 1));
  for (int i = 1; i <= 4; ++i) cdn.twistNext(cutAfter(0, "refused " + std::to_string(i)));
  cdn.twistNext(cutAfter(100));  // further: the count starts again
  for (int i = 1; i <= 5; ++i) cdn.twistNext(cutAfter(0, "reset " + std::to_string(i)));
  std::future<Error> outcome = downloadInBackground();
  for (const auto pause : {1s, 2s, 4s, 8s}) passPause(pause);  // before the further one
  for (const auto pause : {1s, 2s, 4s, 8s}) passPause(pause);
  const Error e = outcomeOf(outcome);
  EXPECT_EQ(e.text(), "reset 5");
  EXPECT_EQ(cdn.calls().size(), 11u);
  EXPECT_EQ(rangesAsked().back(), "bytes=16485-");
  expectNothingChanged();
}

// A server that ignores ranges and always breaks at the same place cannot keep the job.
TEST_F(DownloadTransferTest, AServerThatAlwaysBreaksAtTheSamePlaceEndsTheJob) {
  cdn.serve({.body = body, .honoursRanges = false});
  for (int i = 0; i < 6; ++i) cdn.twistNext(cutAfter(3 * kPiece, "cut " + std::to_string(i)));
  std::future<Error> outcome = downloadInBackground();
  for (const auto pause : {1s, 2s, 4s, 8s}) passPause(pause);
  EXPECT_EQ(outcomeOf(outcome).text(), "cut 5");
  EXPECT_EQ(cdn.calls().size(), 6u);
  expectNothingChanged();
}

TEST_F(DownloadTransferTest, CancellingDuringAPauseEndsAtOnce) {
  cdn.twistNext(cutAfter(kPiece));
  cdn.twistNext(cutAfter(0));
  std::future<Error> outcome = downloadInBackground();
  EXPECT_TRUE(clock.waitForAlarmAt(clock.steadyNow() + 1s)) << "no pause";
  job.second.cancel();  // the clock does not move
  const Error e = outcomeOf(outcome);
  EXPECT_EQ(e.text(), kDownloadCanceled);
  EXPECT_TRUE(e.is(ErrorKind::kCanceled));
  EXPECT_EQ(cdn.calls().size(), 2u);
  expectNothingChanged();
}

// No byte for the stall limit ends the attempt, and the next continues: the limit, not a
// moment before, on the fake clock.
TEST_F(DownloadTransferTest, ATransferThatStallsIsResumedAfterTheLimit) {
  FakeHttpClient::Twist stall = cutAfter(2 * kPiece + 9);
  stall.stall = true;
  cdn.twistNext(stall);
  std::future<Error> outcome = downloadInBackground();
  awaitStall();
  clock.advance(kDownloadStallLimit);
  EXPECT_FALSE(cdn.calls().front().context.done()) << "the limit has only just passed";
  clock.advance(1s);
  EXPECT_TRUE(cdn.calls().front().context.done());
  expectCompleted(outcomeOf(outcome), body);
  EXPECT_EQ(rangesAsked(), (std::vector<std::optional<std::string>>{std::nullopt, "bytes=32777-"}));
  EXPECT_FALSE(context.done()) << "the stall ended the attempt, not the job";
}

// A CDN that never sends the first byte cannot keep the job running for ever either.
TEST_F(DownloadTransferTest, AFirstAnswerThatNeverComesFailsAfterTheLimit) {
  FakeHttpClient::Twist silent = cutAfter(0);
  silent.stall = true;
  cdn.twistNext(silent);
  std::future<Error> outcome = downloadInBackground();
  awaitStall();
  clock.advance(kDownloadStallLimit + 1s);
  EXPECT_EQ(outcomeOf(outcome).text(), "CDN Apple: нет данных 60 с");
  EXPECT_EQ(cdn.calls().size(), 1u);
  expectNothingChanged();
}

}  // namespace
}  // namespace orrelin
