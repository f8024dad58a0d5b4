// A download whose transfer breaks off, stalls or is answered otherwise on the way, over a
// fake CDN (the HTTP-client seam), fake clock and real files: resumed from the first byte
// missing, started over on a 200, or ended with the partial file gone.
#include "firmware/download_transfer.h"

#include "firmware/download_transfer_fixture.h"

namespace orrelin {
namespace {

// Cuts anywhere continue where they broke off: each resume asks for exactly the rest, with
// the first answer's ETag, after the first pause, and the file and its digest come out
// whole.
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
    std::future<Error> outcome = downloadInBackground();
    for (std::size_t i = 0; i < c.cuts.size(); ++i) passPause(1s);
    expectCompleted(outcomeOf(outcome), body);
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
    std::future<Error> outcome = downloadInBackground();
    passPause(1s);
    expectCompleted(outcomeOf(outcome), body);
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
  // The start-over breaks before the first's cut: no further, so the pause after it is the
  // first of those that grow.
  cdn.twistNext(cutAfter(kPiece));
  std::future<Error> outcome = downloadInBackground();
  passPause(1s);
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
  outcome = downloadInBackground();
  passPause(1s);
  expectCompleted(outcomeOf(outcome), changed);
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
    std::future<Error> outcome = downloadInBackground();
    passPause(1s);
    EXPECT_EQ(outcomeOf(outcome).text(), c.error);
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
// error. One that gets further is followed by the first pause and starts the count again.
TEST_F(DownloadTransferTest, FiveFruitlessAttemptsInARowFailWithTheLastError) {
  cdn.twistNext(cutAfter(kPiece + 1));
  for (int i = 1; i <= 4; ++i) cdn.twistNext(cutAfter(0, "refused " + std::to_string(i)));
  cdn.twistNext(cutAfter(kPiece));  // further: the count starts again
  for (int i = 1; i <= 5; ++i) cdn.twistNext(cutAfter(0, "reset " + std::to_string(i)));
  std::future<Error> outcome = downloadInBackground();
  for (const auto pause : {1s, 1s, 2s, 4s, 8s}) passPause(pause);  // up to the further one
  for (const auto pause : {1s, 1s, 2s, 4s, 8s}) passPause(pause);
  const Error e = outcomeOf(outcome);
  EXPECT_EQ(e.text(), "reset 5");
  EXPECT_EQ(cdn.calls().size(), 11u);
  EXPECT_EQ(rangesAsked().back(), "bytes=32769-");
  expectNothingChanged();
}

// A server that ignores ranges and always breaks at the same place cannot keep the job.
TEST_F(DownloadTransferTest, AServerThatAlwaysBreaksAtTheSamePlaceEndsTheJob) {
  cdn.serve({.body = body, .honoursRanges = false});
  for (int i = 0; i < 6; ++i) cdn.twistNext(cutAfter(3 * kPiece, "cut " + std::to_string(i)));
  std::future<Error> outcome = downloadInBackground();
  for (const auto pause : {1s, 1s, 2s, 4s, 8s}) passPause(pause);
  EXPECT_EQ(outcomeOf(outcome).text(), "cut 5");
  EXPECT_EQ(cdn.calls().size(), 6u);
  expectNothingChanged();
}

TEST_F(DownloadTransferTest, CancellingDuringAPauseEndsAtOnce) {
  cdn.twistNext(cutAfter(kPiece));
  std::future<Error> outcome = downloadInBackground();
  EXPECT_TRUE(clock.waitForAlarmAt(clock.steadyNow() + 1s)) << "no pause";
  job.second.cancel();  // the clock does not move
  const Error e = outcomeOf(outcome);
  EXPECT_EQ(e.text(), kDownloadCanceled);
  EXPECT_TRUE(e.is(ErrorKind::kCanceled));
  EXPECT_EQ(cdn.calls().size(), 1u) << "no attempt after the cancel";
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
  passPause(1s);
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
