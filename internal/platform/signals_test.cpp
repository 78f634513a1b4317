#include "internal/platform/signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

namespace vantorra::platform {
namespace {

using namespace std::chrono_literals;

TEST(StopSignals, EachStopSignalEndsTheContextAndLeavesTheProcessRunning) {
  for (int signal : {SIGINT, SIGTERM}) {
    Result<std::unique_ptr<StopSignals>> stop = StopSignals::Install();
    ASSERT_TRUE(stop) << stop.error();
    EXPECT_FALSE((*stop)->Ctx().Done());
    ASSERT_EQ(::raise(signal), 0);
    EXPECT_TRUE((*stop)->Ctx().WaitFor(10s)) << signal;
    EXPECT_EQ(CodeOf((*stop)->Ctx().Err()), kContextCanceled);
    // A second request is absorbed as well.
    ASSERT_EQ(::raise(signal), 0);
  }
}

TEST(StopSignals, OnlyOneLivesAtATime) {
  Result<std::unique_ptr<StopSignals>> first = StopSignals::Install();
  ASSERT_TRUE(first);
  EXPECT_EQ(CodeOf(StopSignals::Install()), "signals_in_use");
  first->reset();
  Result<std::unique_ptr<StopSignals>> again = StopSignals::Install();
  ASSERT_TRUE(again);
  EXPECT_FALSE((*again)->Ctx().Done());
}

TEST(StopSignals, RestoresThePreviousDisposition) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction saved {};
  ASSERT_EQ(::sigaction(SIGTERM, &ignore, &saved), 0);
  {
    Result<std::unique_ptr<StopSignals>> stop = StopSignals::Install();
    ASSERT_TRUE(stop);
    struct sigaction during {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &during), 0);
    EXPECT_NE(during.sa_handler, SIG_IGN);
  }
  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  // With SIGTERM ignored again, raising it is harmless and a new StopSignals starts clean.
  ASSERT_EQ(::raise(SIGTERM), 0);
  {
    Result<std::unique_ptr<StopSignals>> stop = StopSignals::Install();
    ASSERT_TRUE(stop);
    EXPECT_FALSE((*stop)->Ctx().WaitFor(20ms));
  }
  ASSERT_EQ(::sigaction(SIGTERM, &saved, nullptr), 0);
}

}  // namespace
}  // namespace vantorra::platform
