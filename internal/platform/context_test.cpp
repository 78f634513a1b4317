#include "internal/platform/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>
#include <vector>

namespace vantorra::platform {
namespace {

using namespace std::chrono_literals;

// Generous bound for "it happens without a long wait"; never reached when the code is right.
constexpr auto kSoon = 5s;

TEST(ContextTest, BackgroundNeverEnds) {
  Context bg = Context::Background();
  EXPECT_FALSE(bg.Done());
  EXPECT_TRUE(bg.Err().has_value());
  EXPECT_FALSE(bg.Deadline().has_value());
  EXPECT_FALSE(bg.Remaining().has_value());
  EXPECT_FALSE(bg.WaitFor(10ms));
  bool ran = false;
  DoneHook hook = bg.OnDone([&] { ran = true; });
  EXPECT_FALSE(ran);
}

TEST(ContextTest, CancelEndsWithContextCanceledOnce) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  EXPECT_FALSE(ctx.Done());
  EXPECT_TRUE(ctx.Err().has_value());
  int runs = 0;
  DoneHook hook = ctx.OnDone([&] { ++runs; });
  cancel();
  cancel();
  EXPECT_TRUE(ctx.Done());
  EXPECT_EQ(CodeOf(ctx.Err()), "context_canceled");
  EXPECT_EQ(runs, 1);
  ctx.Wait();  // returns at once
  EXPECT_TRUE(ctx.WaitFor(1h));
}

TEST(ContextTest, DeadlineFiresOnTimerThreadWithoutPolling) {
  auto start = Clock::now();
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
  std::promise<std::thread::id> fired;
  DoneHook hook = ctx.OnDone([&] { fired.set_value(std::this_thread::get_id()); });
  auto future = fired.get_future();
  ASSERT_EQ(future.wait_for(kSoon), std::future_status::ready);
  EXPECT_NE(future.get(), std::this_thread::get_id());
  EXPECT_GE(Clock::now() - start, 20ms);
  EXPECT_TRUE(ctx.Done());
  EXPECT_EQ(CodeOf(ctx.Err()), "context_deadline_exceeded");
  EXPECT_EQ(ctx.Remaining(), Clock::duration::zero());
  cancel();  // after the deadline: the code stays
  EXPECT_EQ(CodeOf(ctx.Err()), "context_deadline_exceeded");
}

TEST(ContextTest, PassedDeadlineCountsEvenWhileTheTimerThreadIsLate) {
  // Keep the shared timer thread busy inside another context's callback.
  auto [blocker, cancel_blocker] = WithTimeout(Context::Background(), 30ms);
  const auto test_thread = std::this_thread::get_id();
  std::promise<void> timer_busy;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  DoneHook block = blocker.OnDone([&] {
    timer_busy.set_value();
    if (std::this_thread::get_id() != test_thread) released.wait();
  });
  struct ReleaseOnExit {
    std::promise<void>& release;
    ~ReleaseOnExit() { release.set_value(); }
  } release_on_exit{release};  // even when an assertion below fails
  ASSERT_EQ(timer_busy.get_future().wait_for(kSoon), std::future_status::ready);

  auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
  bool ran = false;
  DoneHook hook = ctx.OnDone([&] { ran = true; });
  EXPECT_TRUE(ctx.WaitFor(1h));
  EXPECT_TRUE(ctx.Done());
  EXPECT_EQ(CodeOf(ctx.Err()), "context_deadline_exceeded");
  EXPECT_EQ(CodeOf(pause(ctx, 1h)), "context_deadline_exceeded");
  cancel();  // ends it here, but the code already reported must not change
  EXPECT_TRUE(ran);
  EXPECT_EQ(CodeOf(ctx.Err()), "context_deadline_exceeded");
}

TEST(ContextTest, WaitReturnsAtTheDeadline) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
  ASSERT_TRUE(ctx.Deadline().has_value());
  ctx.Wait();
  // Measured against the deadline itself, so a slow start of the test cannot shorten the wait.
  EXPECT_GE(Clock::now(), *ctx.Deadline());
  EXPECT_EQ(CodeOf(ctx.Err()), "context_deadline_exceeded");
}

TEST(ContextTest, DeadlineInThePastEndsAtOnce) {
  auto [ctx, cancel] = WithDeadline(Context::Background(), Clock::now() - 1s);
  EXPECT_TRUE(ctx.Done());
  EXPECT_EQ(CodeOf(ctx.Err()), "context_deadline_exceeded");
  std::thread::id ran_on;
  DoneHook hook = ctx.OnDone([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(ContextTest, ChildDeadlineIsTheEarlierOfOwnAndParent) {
  auto [parent, cancel_parent] = WithTimeout(Context::Background(), 1h);
  auto [longer, cancel_longer] = WithTimeout(parent, 2h);
  auto [shorter, cancel_shorter] = WithTimeout(parent, 1min);
  auto [plain, cancel_plain] = WithCancel(parent);
  ASSERT_TRUE(parent.Deadline().has_value());
  EXPECT_EQ(longer.Deadline(), parent.Deadline());
  EXPECT_EQ(plain.Deadline(), parent.Deadline());
  ASSERT_TRUE(shorter.Deadline().has_value());
  EXPECT_LT(*shorter.Deadline(), *parent.Deadline());
  auto left = shorter.Remaining();
  ASSERT_TRUE(left.has_value());
  EXPECT_GT(*left, 50s);
  EXPECT_LE(*left, 1min);
}

TEST(ContextTest, ParentEndPropagatesItsCodeToDescendants) {
  struct Case {
    const char* name;
    bool by_deadline;
    const char* code;
  };
  for (const Case& c : {Case{"cancel", false, "context_canceled"},
                        Case{"deadline", true, "context_deadline_exceeded"}}) {
    SCOPED_TRACE(c.name);
    auto [root, cancel_root] = WithCancel(Context::Background());
    auto [parent, cancel_parent] = c.by_deadline ? WithTimeout(root, 20ms) : WithCancel(root);
    auto [child, cancel_child] = WithCancel(parent);
    auto [grandchild, cancel_grandchild] = WithTimeout(child, 1h);
    std::promise<void> grandchild_ended;
    DoneHook hook = grandchild.OnDone([&] { grandchild_ended.set_value(); });
    if (!c.by_deadline) cancel_parent();
    ASSERT_EQ(grandchild_ended.get_future().wait_for(kSoon), std::future_status::ready);
    EXPECT_EQ(CodeOf(parent.Err()), c.code);
    EXPECT_EQ(CodeOf(child.Err()), c.code);
    EXPECT_EQ(CodeOf(grandchild.Err()), c.code);
    EXPECT_FALSE(root.Done());
  }
}

TEST(ContextTest, CancellingAChildNeverTouchesTheParent) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  auto [sibling, cancel_sibling] = WithCancel(parent);
  cancel_child();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(parent.Done());
  EXPECT_FALSE(sibling.Done());
}

TEST(ContextTest, ChildOfAnEndedParentIsBornEnded) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  cancel_parent();
  auto [child, cancel_child] = WithTimeout(parent, 1h);
  EXPECT_TRUE(child.Done());
  EXPECT_EQ(CodeOf(child.Err()), "context_canceled");
  EXPECT_EQ(detail::RegisteredHooksForTesting(parent), 0u);
}

TEST(ContextTest, OnDoneRunsLaterOnTheEndingThreadInRegistrationOrder) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::vector<int> order;
  std::thread::id ran_on;
  DoneHook first = ctx.OnDone([&] { order.push_back(1); });
  DoneHook second = ctx.OnDone([&] {
    order.push_back(2);
    ran_on = std::this_thread::get_id();
  });
  EXPECT_TRUE(order.empty());
  std::thread ender([cancel = cancel] { cancel(); });
  auto ender_id = ender.get_id();
  ender.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(ran_on, ender_id);
}

TEST(ContextTest, ResetOrDestroyedHookNeverRuns) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  bool reset_ran = false, destroyed_ran = false, replaced_ran = false, kept_ran = false;
  DoneHook reset = ctx.OnDone([&] { reset_ran = true; });
  {
    DoneHook destroyed = ctx.OnDone([&] { destroyed_ran = true; });
  }
  DoneHook moved = ctx.OnDone([&] { replaced_ran = true; });
  moved = ctx.OnDone([&] { kept_ran = true; });
  reset.Reset();
  reset.Reset();  // twice is fine
  EXPECT_EQ(detail::RegisteredHooksForTesting(ctx), 1u);
  cancel();
  EXPECT_FALSE(reset_ran);
  EXPECT_FALSE(destroyed_ran);
  EXPECT_FALSE(replaced_ran);
  EXPECT_TRUE(kept_ran);
}

TEST(ContextTest, ResetWaitsForACallbackRunningOnAnotherThread) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  DoneHook hook = ctx.OnDone([&] {
    started.set_value();
    released.wait();
    finished = true;
  });
  std::thread ender([cancel = cancel] { cancel(); });
  started.get_future().wait();

  std::atomic<bool> reset_returned{false};
  bool finished_when_reset_returned = false;
  std::thread resetter([&] {
    hook.Reset();
    finished_when_reset_returned = finished.load();
    reset_returned = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(reset_returned.load());
  release.set_value();
  resetter.join();
  ender.join();
  EXPECT_TRUE(finished_when_reset_returned);
}

TEST(ContextTest, ResetFromInsideTheCallbackDoesNotWait) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  DoneHook hook;
  bool ran = false;
  hook = ctx.OnDone([&] {
    hook.Reset();
    ran = true;
  });
  cancel();  // would deadlock if Reset waited for itself
  EXPECT_TRUE(ran);
}

TEST(ContextTest, EndedOrDroppedChildrenUnregisterFromALongLivedParent) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  std::size_t timers_before = detail::PendingTimersForTesting();
  for (int i = 0; i < 2000; ++i) {
    auto [child, cancel_child] = WithCancel(parent);
    cancel_child();
    auto [timed, cancel_timed] = WithTimeout(parent, 1h);
    cancel_timed();
    auto [dropped, cancel_dropped] = WithTimeout(parent, 1h);  // destroyed uncancelled
  }
  EXPECT_EQ(detail::RegisteredHooksForTesting(parent), 0u);
  EXPECT_EQ(detail::PendingTimersForTesting(), timers_before);

  std::vector<WithCancelResult> live;
  for (int i = 0; i < 10; ++i)
    live.push_back(WithCancel(parent));
  EXPECT_EQ(detail::RegisteredHooksForTesting(parent), 10u);
  live.clear();
  EXPECT_EQ(detail::RegisteredHooksForTesting(parent), 0u);
}

TEST(ContextTest, ParentAndChildrenCancelledConcurrentlyDoNotDeadlock) {
  for (int round = 0; round < 20; ++round) {
    auto [parent, cancel_parent] = WithCancel(Context::Background());
    std::vector<WithCancelResult> children;
    for (int i = 0; i < 50; ++i)
      children.push_back(WithCancel(parent));
    std::atomic<int> hooks_run{0};
    std::vector<DoneHook> hooks;
    for (auto& c : children)
      hooks.push_back(c.ctx.OnDone([&] { ++hooks_run; }));

    std::latch go(3);
    std::thread a([&] {
      go.arrive_and_wait();
      for (std::size_t i = 0; i < children.size(); i += 2)
        children[i].cancel();
    });
    std::thread b([&] {
      go.arrive_and_wait();
      for (std::size_t i = children.size(); i-- > 0;) {
        children[i].cancel();
        hooks[i].Reset();
      }
    });
    go.arrive_and_wait();
    cancel_parent();
    a.join();
    b.join();
    for (auto& c : children) {
      EXPECT_TRUE(c.ctx.Done());
      EXPECT_EQ(CodeOf(c.ctx.Err()), "context_canceled");
    }
    EXPECT_LE(hooks_run.load(), 50);
    EXPECT_EQ(detail::RegisteredHooksForTesting(parent), 0u);
  }
}

TEST(ContextTest, PauseReturnsSuccessAfterTheFullTime) {
  auto start = Clock::now();
  EXPECT_TRUE(pause(Context::Background(), 20ms).has_value());
  EXPECT_GE(Clock::now() - start, 20ms);
}

TEST(ContextTest, PauseEndsEarlyWithTheContextsCode) {
  {
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::thread canceller([cancel = cancel] {
      std::this_thread::sleep_for(20ms);
      cancel();
    });
    auto start = Clock::now();
    EXPECT_EQ(CodeOf(pause(ctx, 1h)), "context_canceled");
    EXPECT_LT(Clock::now() - start, kSoon);
    canceller.join();
  }
  {
    auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
    auto start = Clock::now();
    EXPECT_EQ(CodeOf(pause(ctx, 1h)), "context_deadline_exceeded");
    EXPECT_LT(Clock::now() - start, kSoon);
  }
  {
    auto [ctx, cancel] = WithCancel(Context::Background());
    cancel();
    EXPECT_EQ(CodeOf(pause(ctx, 0s)), "context_canceled");
  }
}

TEST(ContextTest, WaitForTellsTimeoutFromEnd) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  EXPECT_FALSE(ctx.WaitFor(10ms));
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(10ms);
    cancel();
  });
  EXPECT_TRUE(ctx.WaitFor(1h));
  canceller.join();
}

TEST(ContextTest, DefaultCancelFuncDoesNothing) {
  CancelFunc cancel;
  cancel();
  DoneHook hook;
  hook.Reset();
}

}  // namespace
}  // namespace vantorra::platform
