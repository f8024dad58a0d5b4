// What keeps a transfer within bounds whatever the CDN does: a body is cut where its own head
// says it ends, a row without a digest is never continued (so never spliced), and attempts
// that creep on or go on for ever pause and end.
#include "firmware/download_transfer.h"

#include "firmware/download_transfer_fixture.h"

namespace orrelin {
namespace {

// A suite of its own: each file's DownloadTransferTest is its own class.
class DownloadTransferBoundsTest : public DownloadTransferTest {};

FakeHttpClient::Twist answerWithLength(int status, std::string contentRange,
                                       std::optional<std::int64_t> contentLength,
                                       std::string body) {
  FakeHttpClient::Twist twist = answer(status, std::move(contentRange), std::move(body));
  twist.answer->contentLength = contentLength;
  return twist;
}

// A body that goes on past the end its head declares fails with the digest's text as soon as
// it passes that end, even where the catalogue gives no size; nothing past the end is taken.
TEST_F(DownloadTransferBoundsTest, ABodyPastTheEndItsHeadDeclaresFails) {
  const std::size_t cut = 2 * kPiece;
  const std::string size = std::to_string(body.size());
  const std::string last = std::to_string(body.size() - 1);
  const std::string rest = body.substr(cut);
  const std::string more = testing::noise(3 * kPiece, 5);
  const auto declared = static_cast<std::int64_t>(body.size());
  const struct {
    const char* name;
    std::optional<std::size_t> firstCut;  // the first answer breaks here, then `second`
    FakeHttpClient::Twist second;
    std::int64_t end;  // the most the file may have taken
  } cases[] = {
      {"a 200 past its Content-Length", std::nullopt,
       answerWithLength(200, "", declared - 100, body + more), declared - 100},
      {"a 206 past its last byte, without a Content-Length", cut,
       answerWithLength(206, "bytes 32768-" + last + "/" + size, std::nullopt, rest + more),
       declared},
      {"a 206 past its Content-Length", cut,
       answerWithLength(206, "bytes 32768-" + last + "/" + size,
                        static_cast<std::int64_t>(rest.size()) - 10, rest),
       declared - 10},
  };
  row.size = 0;  // the catalogue says nothing: the head alone bounds the body
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    jobs.updateJob([](Job& j) { j.progress = 0; });
    if (c.firstCut) cdn.twistNext(cutAfter(*c.firstCut));
    cdn.twistNext(c.second);
    const std::size_t before = cdn.calls().size();
    std::future<Error> outcome = downloadInBackground();
    if (c.firstCut) passPause(1s);
    const Error e = outcomeOf(outcome);
    EXPECT_EQ(e.text(), kDigestMismatch);
    EXPECT_LE(jobs.snapshot().progress, c.end) << "bytes past the end were taken";
    EXPECT_EQ(cdn.calls().size() - before, c.firstCut ? 2u : 1u) << "no further attempt";
    expectNothingChanged();
  }
}

// Without a catalogue digest a broken transfer is never continued: a server that ignores
// If-Range and answers from a file that changed meanwhile would splice two files that no
// check could tell apart. The next attempt asks for the whole file, and the job says why.
TEST_F(DownloadTransferBoundsTest, WithoutADigestABrokenTransferStartsOverAndSaysSo) {
  row.sha256 = "";
  cdn.twistNext(cutAfter(2 * kPiece + 5));
  std::future<Error> outcome = downloadInBackground();
  const SteadyClock::time_point pauseEnd = clock.steadyNow() + 1s;
  if (!clock.waitForAlarmAt(pauseEnd)) {
    job.second.cancel();
    FAIL() << "no pause after the break";
  }
  // Meanwhile the file changed on the CDN, which still names it by the same validators.
  const std::string changed = testing::noise(body.size(), 9);
  cdn.serve({.body = changed, .etag = kEtag, .lastModified = kLastModified});
  clock.advance(1s);
  expectCompleted(outcomeOf(outcome), changed);
  EXPECT_EQ(rangesAsked(), (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
  EXPECT_EQ(cdn.calls().back().header("If-Range"), std::nullopt);
  EXPECT_EQ(std::string(jobs.snapshot().log.view()), kStartedOverWithoutDigest);
}

// A server that gives a few bytes more per connection, continuing (206) or starting over
// (200), gets paused attempts that do not count as progress, and ends the job like one that
// always breaks at the same place.
TEST_F(DownloadTransferBoundsTest, ATransferThatCreepsPausesAndEnds) {
  const std::size_t start = 2 * kPiece;
  const struct {
    const char* name;
    bool honoursRanges;
  } cases[] = {
      {"continued", true},
      {"started over", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cdn.serve({.body = body, .etag = kEtag, .honoursRanges = c.honoursRanges});
    cdn.twistNext(cutAfter(start));
    for (std::size_t i = 1; i <= kMaxFruitlessAttempts; ++i) {
      // Each attempt ends one byte further on than the one before.
      cdn.twistNext(cutAfter(c.honoursRanges ? 1 : start + i, "creep " + std::to_string(i)));
    }
    const std::size_t before = cdn.calls().size();
    std::future<Error> outcome = downloadInBackground();
    for (const auto pause : {1s, 1s, 2s, 4s, 8s}) passPause(pause);
    EXPECT_EQ(outcomeOf(outcome).text(), "creep 5");
    EXPECT_EQ(cdn.calls().size() - before, 1u + kMaxFruitlessAttempts);
    expectNothingChanged();
  }
}

// Attempts that each get meaningfully further still end: the job makes at most
// kMaxDownloadAttempts, each after a pause, and fails with the last one's error.
TEST_F(DownloadTransferBoundsTest, AJobMakesABoundedNumberOfAttempts) {
  // A hundredth of the file: just enough to count as progress, too little to finish.
  const std::size_t step = body.size() / 100;
  ASSERT_LT(step * kMaxDownloadAttempts, body.size());
  for (int i = 1; i <= kMaxDownloadAttempts; ++i) {
    cdn.twistNext(cutAfter(step, "cut " + std::to_string(i)));
  }
  std::future<Error> outcome = downloadInBackground();
  for (int i = 1; i < kMaxDownloadAttempts; ++i) passPause(1s);
  EXPECT_EQ(outcomeOf(outcome).text(), "cut " + std::to_string(kMaxDownloadAttempts));
  ASSERT_EQ(cdn.calls().size(), static_cast<std::size_t>(kMaxDownloadAttempts));
  EXPECT_EQ(rangesAsked().back(),
            rangeFrom(static_cast<std::int64_t>(step) * (kMaxDownloadAttempts - 1)));
  expectNothingChanged();
}

}  // namespace
}  // namespace orrelin
