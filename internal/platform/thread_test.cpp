#include "internal/platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>

namespace vantorra::platform {
namespace {

TEST(StartThread, RunsTheBodyOrReportsTheFailureAsAValue) {
  std::atomic<int> ran = 0;
  Result<std::thread> started = StartThread([&ran] { ++ran; });
  ASSERT_TRUE(started) << started.error();
  started->join();
  EXPECT_EQ(ran.load(), 1);

  {
    FailThreadStartsForTesting refuse(1);
    Result<std::thread> refused = StartThread([&ran] { ++ran; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kThreadUnavailable);
    Result<std::thread> next = StartThread([&ran] { ++ran; });  // only the first was refused
    ASSERT_TRUE(next);
    next->join();
  }
  EXPECT_EQ(ran.load(), 2);
  {
    FailThreadStartsForTesting refuse(1, 1);  // the second start fails
    Result<std::thread> first = StartThread([] {});
    ASSERT_TRUE(first);
    first->join();
    EXPECT_EQ(StartThread([] {}).error(), kThreadUnavailable);
  }
}

TEST(StartThread, TurnsAThrowingCopyOfTheBodyIntoAnError) {
  struct ThrowsOnCopy {
    ThrowsOnCopy() = default;
    ThrowsOnCopy(const ThrowsOnCopy&) { throw std::bad_alloc(); }
    void operator()() const {}
  };
  const ThrowsOnCopy body;
  Result<std::thread> started = StartThread(body);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), kThreadUnavailable);
}

}  // namespace
}  // namespace vantorra::platform
