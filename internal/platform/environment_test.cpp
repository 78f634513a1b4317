#include "internal/platform/environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace vantorra::platform {
namespace {

constexpr const char* kName = "VANTORRA_ENVIRONMENT_TEST_VARIABLE";

TEST(TakeEnvironmentVariable, ReturnsTheValueAndRemovesTheVariable) {
  ASSERT_EQ(::setenv(kName, "value-1", 1), 0);
  EXPECT_EQ(GetEnvironmentVariable(kName), "value-1");
  EXPECT_EQ(TakeEnvironmentVariable(kName), "value-1");
  EXPECT_EQ(::getenv(kName), nullptr);
  EXPECT_EQ(GetEnvironmentVariable(kName), std::nullopt);
  EXPECT_EQ(TakeEnvironmentVariable(kName), std::nullopt);
}

TEST(TakeEnvironmentVariable, AnEmptyValueIsStillAValue) {
  ASSERT_EQ(::setenv(kName, "", 1), 0);
  EXPECT_EQ(TakeEnvironmentVariable(kName), "");
  EXPECT_EQ(::getenv(kName), nullptr);
}

}  // namespace
}  // namespace vantorra::platform
