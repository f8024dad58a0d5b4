/*
 * Checks how waits on an event end, running each wait on its own thread through std::async while
 * the test thread sets the event, cancels the context or moves a fake clock. Results come back
 * through futures, whose bounded wait_for reports a wait that does not return in time.
 */
#include "base/event.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/fake_env.h"

namespace orrelin {
namespace {

using namespace std::chrono_literals;

// Bounds that only turn a hang into a failure; no test waits for them to pass.
constexpr auto kHang = 10s;

TEST(EventTest, WaitEndsWhenSetOrWhenTheContextEnds) {
  enum class Ending { kSetBefore, kSetWhileWaiting, kStopped, kDeadlinePassed, kSetAndStopped };
  const struct {
    const char* name;
    Ending ending;
    bool want;
    const char* err;  // the context's error afterwards
  } cases[] = {
      {"set before the wait", Ending::kSetBefore, true, ""},
      {"set while waiting", Ending::kSetWhileWaiting, true, ""},
      {"stopped while waiting", Ending::kStopped, false, kContextCanceled},
      {"deadline passed while waiting", Ending::kDeadlinePassed, false, kContextDeadlineExceeded},
      {"set, then stopped", Ending::kSetAndStopped, true, kContextCanceled},
  };
  for (const auto& c : cases) {
    Event event;
    testing::FakeClock clock;
    auto [context, cancel] = withTimeout(Context::background(), clock, 1min);
    // Both happen before the wait starts in the last case, which shows that a set event wins over
    // an ended context: wait() gives true although err() reports the cancel.
    if (c.ending == Ending::kSetBefore || c.ending == Ending::kSetAndStopped) event.set();
    if (c.ending == Ending::kSetAndStopped) cancel.cancel();
    auto waited = std::async(std::launch::async, [&] { return event.wait(context); });
    // The other thread may not have reached wait() yet; the answer must be the same in either
    // order.
    if (c.ending == Ending::kSetWhileWaiting) event.set();
    if (c.ending == Ending::kStopped) cancel.cancel();
    // Advances by exactly the timeout of 1min, so reaching the deadline already counts as passing
    // it.
    if (c.ending == Ending::kDeadlinePassed) clock.advance(1min);
    ASSERT_EQ(waited.wait_for(kHang), std::future_status::ready) << c.name;
    EXPECT_EQ(waited.get(), c.want) << c.name;
    EXPECT_EQ(context.err().text(), c.err) << c.name;
    EXPECT_EQ(event.isSet(), c.want) << c.name;
  }
}

TEST(EventTest, EveryWaiterWakesAndLaterWaitsReturnAtOnce) {
  Event event;
  std::vector<std::future<bool>> waiters;
  for (int i = 0; i < 8; ++i) {
    // The background context is not cancelled here, so set() is what releases these waiters.
    waiters.push_back(
        std::async(std::launch::async, [&event] { return event.wait(Context::background()); }));
  }
  event.set();
  event.set();  // a second time is harmless
  for (auto& w : waiters) {
    ASSERT_EQ(w.wait_for(kHang), std::future_status::ready);
    EXPECT_TRUE(w.get());
  }
  EXPECT_TRUE(event.wait(Context::background()));
}

}  // namespace
}  // namespace orrelin
