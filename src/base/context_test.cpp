#include "base/context.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/fake_env.h"

namespace orrelin {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, BackgroundNeverEnds) {
  const Context bg = Context::background();
  EXPECT_FALSE(bg.done());
  EXPECT_TRUE(bg.err().ok());
  EXPECT_FALSE(bg.deadline().has_value());
}

TEST(ContextTest, CancelReachesChildrenButNotParents) {
  testing::FakeClock clock;
  auto [parent, cancelParent] = withCancel(Context::background());
  auto [child, cancelChild] = withCancel(parent);
  auto [grandchild, unused] = withTimeout(child, clock, 1h);

  cancelChild.cancel();
  EXPECT_FALSE(parent.done());
  EXPECT_TRUE(child.done());
  EXPECT_TRUE(grandchild.done());
  EXPECT_EQ(grandchild.err().text(), kContextCanceled);
  EXPECT_TRUE(grandchild.stopToken().stop_requested());

  auto [late, lateCancel] = withCancel(child);  // made after the parent stopped
  EXPECT_TRUE(late.done());
  EXPECT_EQ(late.err().text(), kContextCanceled);

  // The deadline that passes afterwards does not change why the context ended.
  clock.advance(1h);
  EXPECT_EQ(grandchild.err().text(), kContextCanceled);

  cancelParent.cancel();
  cancelParent.cancel();  // a second time is harmless
  EXPECT_TRUE(parent.done());
}

TEST(ContextTest, DeadlineIsTheEarlierOfParentAndChildAndStopsAtItsTime) {
  testing::FakeClock clock;
  const SteadyClock::time_point start = clock.steadyNow();
  auto [outer, c1] = withTimeout(Context::background(), clock, 50ms);
  auto [inner, c2] = withTimeout(outer, clock, 1h);
  auto [tighter, c3] = withTimeout(outer, clock, 10ms);
  auto [sibling, c4] = withCancel(Context::background());
  EXPECT_EQ(outer.deadline(), start + 50ms);
  EXPECT_EQ(inner.deadline(), start + 50ms);
  EXPECT_EQ(tighter.deadline(), start + 10ms);

  clock.advance(9ms);
  EXPECT_FALSE(tighter.done());
  clock.advance(1ms);
  EXPECT_TRUE(tighter.done());
  EXPECT_EQ(tighter.err().text(), kContextDeadlineExceeded);
  EXPECT_TRUE(tighter.err().is(ErrorKind::kDeadline));
  EXPECT_FALSE(outer.done()) << "a child's deadline reached its parent";

  clock.advance(40ms);
  for (const Context* c : {&outer, &inner}) {
    EXPECT_TRUE(c->done());
    // Stopped, so a waiter on the stop token alone wakes.
    EXPECT_TRUE(c->stopToken().stop_requested());
    EXPECT_EQ(c->err().text(), kContextDeadlineExceeded);
  }
  // Cancelled after its deadline: it still ended by the deadline.
  c2.cancel();
  EXPECT_EQ(inner.err().text(), kContextDeadlineExceeded);
  EXPECT_FALSE(sibling.done());
}

TEST(ContextTest, ADeadlineThatHasPassedStopsTheContextAtOnce) {
  testing::FakeClock clock;
  auto [past, c1] = withDeadline(Context::background(), clock, clock.steadyNow() - 1s);
  auto [now, c2] = withDeadline(Context::background(), clock, clock.steadyNow());
  for (const Context* c : {&past, &now}) {
    EXPECT_TRUE(c->done());
    EXPECT_EQ(c->err().text(), kContextDeadlineExceeded);
  }
  // A child of a context that ended by its deadline says so too.
  auto [child, c3] = withCancel(past);
  EXPECT_EQ(child.err().text(), kContextDeadlineExceeded);
}

// A clock whose alarms cannot be set: a bound it cannot keep must not let work run unbounded.
class ClockWithoutAlarms final : public Clock {
 public:
  SteadyClock::time_point steadyNow() const override { return SteadyClock::time_point(1h); }
  SystemClock::time_point systemNow() const override { return {}; }
  Result<Alarm> alarmAt(SteadyClock::time_point, std::function<void()>) const override {
    return Error(ErrorKind::kUnavailable, "cannot start a thread");
  }
};

TEST(ContextTest, ADeadlineThatCannotBeKeptEndsTheContextAtOnce) {
  const ClockWithoutAlarms clock;
  auto [bounded, cancel] = withTimeout(Context::background(), clock, 1h);
  EXPECT_TRUE(bounded.done());
  EXPECT_EQ(bounded.err().text(), kContextDeadlineExceeded);
}

TEST(ContextTest, AContextThatGoesCallsItsDeadlineOff) {
  // Every request sets a deadline: one left pending after its context went would pile up.
  testing::FakeClock clock;
  const SteadyClock::time_point due = clock.steadyNow() + 1s;
  {
    auto [bounded, cancel] = withDeadline(Context::background(), clock, due);
    auto [copy, unused] = withCancel(bounded);
    EXPECT_TRUE(clock.waitForAlarmAt(due, 0ms));
  }
  EXPECT_FALSE(clock.waitForAlarmAt(due, 0ms));
}

TEST(ContextTest, HandlesCompareByIdentityAndCancelFromAnyThread) {
  auto [a, cancelA] = withCancel(Context::background());
  auto [b, cancelB] = withCancel(Context::background());
  const CancelHandle copy = cancelA;
  EXPECT_TRUE(copy == cancelA);
  EXPECT_FALSE(cancelA == cancelB);
  EXPECT_FALSE(CancelHandle() == cancelA);
  EXPECT_FALSE(static_cast<bool>(CancelHandle()));
  CancelHandle().cancel();  // an empty handle does nothing

  std::jthread t1([copy] { copy.cancel(); });
  std::jthread t2([copy] { copy.cancel(); });
  t1.join();
  t2.join();
  EXPECT_TRUE(a.done());
  EXPECT_FALSE(b.done());
}

}  // namespace
}  // namespace orrelin
