#include "base/stall_watch.h"

#include <gtest/gtest.h>

#include "support/fake_env.h"

namespace orrelin {
namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 60s;

struct Watched {
  testing::FakeClock clock;
  std::pair<Context, CancelHandle> transfer = withCancel(Context::background());
  std::unique_ptr<StallWatch> watch = StallWatch::start(clock, kLimit, transfer.second).value();
  bool stopped() const { return transfer.first.done(); }
};

// Silence for the limit is not yet a stall; a second more is (the watch's step).
TEST(StallWatchTest, CancelsTheTransferAfterTheLimitWithoutProgress) {
  Watched w;
  w.clock.advance(kLimit);
  EXPECT_FALSE(w.watch->stalled());
  EXPECT_FALSE(w.stopped());
  w.clock.advance(1s);
  EXPECT_TRUE(w.watch->stalled());
  EXPECT_TRUE(w.stopped());
  EXPECT_EQ(w.transfer.first.err().text(), kContextCanceled);
}

TEST(StallWatchTest, ProgressStartsTheLimitAgain) {
  Watched w;
  // Progress every 59 s keeps it going, whatever the total time.
  for (int i = 0; i < 5; ++i) {
    w.clock.advance(59s);
    w.watch->noteProgress();
  }
  EXPECT_FALSE(w.stopped());
  // Progress within a step of the last alarm's setting moves nothing, and still no stall
  // comes before the limit has passed since it.
  w.clock.advance(500ms);
  w.watch->noteProgress();
  w.clock.advance(kLimit);
  EXPECT_FALSE(w.stopped());
  w.clock.advance(1s);
  EXPECT_TRUE(w.watch->stalled());
  EXPECT_TRUE(w.stopped());
}

TEST(StallWatchTest, EndingTheWatchCallsItsAlarmOff) {
  Watched w;
  w.watch.reset();
  w.clock.advance(10 * kLimit);
  EXPECT_FALSE(w.stopped());
}

}  // namespace
}  // namespace orrelin
