#include "platform/context/context.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using ostrel::platform::Context;

TEST(Context, BackgroundIsNeverDone) {
  auto bg = Context::background();
  bg.cancel();
  EXPECT_FALSE(bg.done());
  EXPECT_FALSE(bg.deadline());
  EXPECT_EQ(bg.remaining(), Context::Clock::duration::max());
}

TEST(Context, CancelReachesDescendantsButNotParents) {
  auto parent = Context::background().withCancel();
  auto child = parent.withTimeout(1h);
  auto grandchild = child.withValue(std::make_shared<const int>(7));
  child.cancel();
  EXPECT_TRUE(child.done());
  EXPECT_TRUE(grandchild.done());
  EXPECT_FALSE(parent.done());
  EXPECT_FALSE(child.deadlineExceeded());
  EXPECT_TRUE(grandchild.cancelled());
  EXPECT_FALSE(parent.cancelled());
  EXPECT_EQ(*grandchild.value<int>(), 7);
}

TEST(Context, ChildDeadlineNeverLaterThanParent) {
  auto parent = Context::background().withTimeout(1s);
  auto child = parent.withTimeout(1h);
  ASSERT_TRUE(child.deadline());
  EXPECT_EQ(*child.deadline(), *parent.deadline());
}

TEST(Context, DeadlinePassesAndWaitWakesOnCancel) {
  auto expired = Context::background().withDeadline(Context::Clock::now() - 1ms);
  EXPECT_TRUE(expired.done());
  EXPECT_TRUE(expired.deadlineExceeded());
  EXPECT_FALSE(expired.cancelled());
  EXPECT_EQ(expired.remaining(), Context::Clock::duration::zero());
  auto cancelledAfterDeadline = expired.withCancel();
  cancelledAfterDeadline.cancel();
  EXPECT_TRUE(cancelledAfterDeadline.cancelled());

  auto ctx = Context::background().withCancel();
  auto child = ctx.withTimeout(1h);
  std::thread t([&] { ctx.cancel(); });
  EXPECT_TRUE(child.waitFor(1h));  // returns when cancelled, not after an hour
  t.join();
}

TEST(Context, ChildOfCancelledContextIsBornDone) {
  auto ctx = Context::background().withCancel();
  ctx.cancel();
  EXPECT_TRUE(ctx.withCancel().done());
  EXPECT_TRUE(ctx.withTimeout(1h).waitFor(1h));
}

TEST(Context, ValuesShadowByType) {
  auto a = Context::background().withValue(std::make_shared<const std::string>("outer"));
  auto b = a.withValue(std::make_shared<const std::string>("inner"));
  EXPECT_EQ(*a.value<std::string>(), "outer");
  EXPECT_EQ(*b.value<std::string>(), "inner");
  EXPECT_EQ(b.value<int>(), nullptr);
}
