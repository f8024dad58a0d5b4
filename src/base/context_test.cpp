#include "base/context.h"

#include <gtest/gtest.h>

#include <thread>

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
  auto [parent, cancelParent] = withCancel(Context::background());
  auto [child, cancelChild] = withCancel(parent);
  auto [grandchild, unused] = withTimeout(child, 1h);

  cancelChild.cancel();
  EXPECT_FALSE(parent.done());
  EXPECT_TRUE(child.done());
  EXPECT_TRUE(grandchild.done());
  EXPECT_EQ(grandchild.err().text(), kContextCanceled);
  EXPECT_TRUE(grandchild.stopToken().stop_requested());

  auto [late, lateCancel] = withCancel(child);  // made after the parent stopped
  EXPECT_TRUE(late.done());

  cancelParent.cancel();
  cancelParent.cancel();  // a second time is harmless
  EXPECT_TRUE(parent.done());
}

TEST(ContextTest, DeadlineIsTheEarlierOfParentAndChild) {
  auto [outer, c1] = withTimeout(Context::background(), 50ms);
  auto [inner, c2] = withTimeout(outer, 1h);
  ASSERT_TRUE(inner.deadline().has_value());
  EXPECT_EQ(*inner.deadline(), *outer.deadline());
  auto [tighter, c3] = withTimeout(outer, 1ms);
  EXPECT_LT(*tighter.deadline(), *outer.deadline());

  std::this_thread::sleep_for(60ms);
  EXPECT_TRUE(inner.done());
  EXPECT_EQ(inner.err().text(), kContextDeadlineExceeded);
  // A deadline does not request a stop; waiters use it as their time-out.
  EXPECT_FALSE(inner.stopToken().stop_requested());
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
