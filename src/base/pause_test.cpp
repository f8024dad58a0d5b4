/*
 * Runs pauseFor on a second thread against a fake clock that the test moves by hand, so the eight
 * seconds never pass in real time. One table drives the endings: the clock reaching the end, a
 * cancel during the pause, a cancel before it, and a length of zero. Where the pause has to be
 * under way first, the test waits for its alarm before it acts.
 */
#include "base/pause.h"

#include <gtest/gtest.h>

#include <future>

#include "support/fake_env.h"

namespace orrelin {
namespace {

using namespace std::chrono_literals;

// A bound that only turns a hang into a failure; no test waits for it to pass.
constexpr auto kHang = 20s;

TEST(PauseTest, EndsWhenTheClockHasMovedOnOrAtOnceWhenTheContextEnds) {
  enum class Ending { kClockMoved, kCancelledDuring, kCancelledBefore, kNoLength };
  const struct {
    const char* name;
    Ending ending;
    const char* error;  // "" for none
  } cases[] = {
      {"the clock moved on", Ending::kClockMoved, ""},
      {"cancelled during the pause", Ending::kCancelledDuring, kContextCanceled},
      {"cancelled before it", Ending::kCancelledBefore, kContextCanceled},
      {"no length", Ending::kNoLength, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeClock clock;
    auto [context, cancel] = withCancel(Context::background());
    if (c.ending == Ending::kCancelledBefore) cancel.cancel();
    const SteadyClock::duration length = c.ending == Ending::kNoLength ? 0s : 8s;
    const SteadyClock::time_point end = clock.steadyNow() + length;
    // Declared after the clock, context and length that the lambda holds by reference, so it is
    // destroyed before them, and its destructor waits for pauseFor to return.
    std::future<Error> paused =
        std::async(std::launch::async, [&] { return pauseFor(clock, context, length); });
    if (c.ending == Ending::kClockMoved || c.ending == Ending::kCancelledDuring) {
      // pauseFor reads the clock itself to place its alarm: moving on 7s before that would put the
      // end at 15s instead of 8s.
      if (!clock.waitForAlarmAt(end)) {
        cancel.cancel();  // so that the pause ends and the test with it
        FAIL() << "no alarm for the pause's end";
      }
      if (c.ending == Ending::kClockMoved) {
        clock.advance(7s);
        EXPECT_EQ(paused.wait_for(0s), std::future_status::timeout) << "a second is left";
        clock.advance(1s);
      } else {
        cancel.cancel();
      }
    }
    ASSERT_EQ(paused.wait_for(kHang), std::future_status::ready);
    EXPECT_EQ(paused.get().text(), c.error);
  }
}

}  // namespace
}  // namespace orrelin
