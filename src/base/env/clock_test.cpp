// Alarms on the real clock (its timer thread) and on the tests' fake clock: order, calling
// off, and what cancel() waits for.
#include "base/env/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

#include "base/event.h"
#include "support/fake_env.h"

namespace orrelin {
namespace {

using namespace std::chrono_literals;

// Bounds that only turn a hang into a failure; no test waits for them to pass.
constexpr auto kHang = 20s;

TEST(RealClockTest, AlarmsGoOffInTimeOrderAndCalledOffOnesNever) {
  const Clock& clock = realClock();
  std::mutex mu;
  std::vector<int> order;
  Event last;
  const auto note = [&](int n) {
    return [&, n] {
      std::lock_guard lock(mu);
      order.push_back(n);
      if (n == 3) last.set();
    };
  };
  const SteadyClock::time_point now = clock.steadyNow();
  // Set out of order; the one for the past goes off at once. The others are due far enough
  // ahead that all are set (and one called off) before any of them, even on a slow machine
  // (a sanitizer build under load).
  Result<Alarm> third = clock.alarmAt(now + 700ms, note(3));
  Result<Alarm> calledOff = clock.alarmAt(now + 500ms, note(99));
  ASSERT_TRUE(calledOff.ok());
  calledOff.value().cancel();
  Result<Alarm> second = clock.alarmAt(now + 600ms, note(2));
  Result<Alarm> first = clock.alarmAt(now - 1s, note(1));
  ASSERT_TRUE(third.ok() && second.ok() && first.ok());
  auto [bound, unused] = withTimeout(Context::background(), clock, kHang);
  ASSERT_TRUE(last.wait(bound));
  std::lock_guard lock(mu);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// cancel() of an alarm whose call runs returns only once the call returned; from inside the
// call it does not wait for itself.
TEST(RealClockTest, CancelWaitsForARunningCallButNotFromInsideIt) {
  const Clock& clock = realClock();
  Event running;
  Event release;
  std::atomic<bool> returned{false};
  Result<Alarm> alarm = clock.alarmAt(clock.steadyNow(), [&] {
    running.set();
    (void)release.wait(Context::background());
    returned = true;
  });
  ASSERT_TRUE(alarm.ok());
  auto [bound, unused] = withTimeout(Context::background(), clock, kHang);
  ASSERT_TRUE(running.wait(bound));
  // What the cancel saw on return: a cancel that did not wait would see the call unfinished,
  // since it is released only afterwards.
  std::future<bool> cancelled = std::async(std::launch::async, [&] {
    alarm.value().cancel();
    return returned.load();
  });
  EXPECT_EQ(cancelled.wait_for(0ms), std::future_status::timeout);
  release.set();
  ASSERT_EQ(cancelled.wait_for(kHang), std::future_status::ready);
  EXPECT_TRUE(cancelled.get());

  // An alarm that calls itself off from its call returns at once. Calls run one at a time
  // in time order: the one set next for the same time runs once the first has returned, so
  // the test's locals outlive it.
  Event selfCancelled;
  Event after;
  Alarm self;
  Alarm next;
  std::mutex selfMu;
  {
    std::lock_guard lock(selfMu);  // the call waits until `self` holds its alarm
    const SteadyClock::time_point now = clock.steadyNow();
    Result<Alarm> a = clock.alarmAt(now, [&] {
      std::lock_guard inner(selfMu);
      self.cancel();
      selfCancelled.set();
    });
    ASSERT_TRUE(a.ok());
    self = std::move(a).value();
    Result<Alarm> b = clock.alarmAt(now, [&] { after.set(); });
    ASSERT_TRUE(b.ok());
    next = std::move(b).value();
  }
  ASSERT_TRUE(after.wait(bound));
  next.cancel();  // waits until its call has returned
  EXPECT_TRUE(selfCancelled.isSet());
}

TEST(FakeClockTest, AdvanceRunsDueAlarmsInOrderWithTheClockAtTheirTime) {
  testing::FakeClock clock;
  const SteadyClock::time_point start = clock.steadyNow();
  std::vector<std::pair<int, SteadyClock::duration>> seen;
  const auto note = [&](int n) {
    return [&, n] { seen.emplace_back(n, clock.steadyNow() - start); };
  };
  Result<Alarm> late = clock.alarmAt(start + 10s, note(10));
  Result<Alarm> early = clock.alarmAt(start + 2s, note(2));
  Result<Alarm> never = clock.alarmAt(start + 5s, note(5));
  Alarm chained;  // set by the 2 s alarm for 3 s: goes off within the same advance
  Result<Alarm> setter =
      clock.alarmAt(start + 2s, [&] { chained = clock.alarmAt(start + 3s, note(3)).value(); });
  never.value().cancel();

  clock.advance(1s);
  EXPECT_TRUE(seen.empty());
  clock.advance(8s);
  EXPECT_EQ(seen, (std::vector<std::pair<int, SteadyClock::duration>>{{2, 2s}, {3, 3s}}));
  EXPECT_EQ(clock.steadyNow() - start, 9s);
  clock.advance(1s);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen.back(), (std::pair<int, SteadyClock::duration>{10, 10s}));
  // One set for a time that has passed goes off with the next move, at the clock's time.
  Result<Alarm> past = clock.alarmAt(start + 7s, note(7));
  EXPECT_EQ(seen.size(), 3u);
  clock.advance(0s);
  EXPECT_EQ(seen.back(), (std::pair<int, SteadyClock::duration>{7, 10s}));
}

}  // namespace
}  // namespace orrelin
