#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/runner/task_test_support.h"

namespace vantorra::runner {
namespace {

using platform::CodeOf;
using ::testing::ElementsAre;

class TaskTest : public testing::TaskFixture {};

TEST_F(TaskTest, AllStepsSucceedBeginAndReceiptPerStepAndNothingAfterTheLast) {
  StepsSucceed();
  Result<void> r = engine_->Execute(Context::Background(), Leased());
  ASSERT_TRUE(r) << r.error();
  EXPECT_THAT(Kinds(), ElementsAre("heartbeat", "begin", "receipt", "begin", "receipt", "begin",
                                   "receipt", "begin", "receipt"));
  EXPECT_TRUE(bridge_.OpenSessions().empty());
  EXPECT_EQ(bridge_.Count(FakeBridge::kClose), 1u);
}

}  // namespace
}  // namespace vantorra::runner
