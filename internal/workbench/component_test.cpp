/*
 * Pins the exact JSON text of a stopped relay component whose last-seen time was never set, so
 * last_seen appears as year 1 rather than being left out.
 */
#include "internal/workbench/component.h"

#include <gtest/gtest.h>

namespace vantorra::workbench {
namespace {

TEST(ComponentTest, NeverSeenComponentWritesTheZeroTime) {
  Component c = relayComponent();
  c.State = "stopped";
  Result<std::string> text = json::Canonical(c);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text,
            R"({"name":"relay","version":"unknown","protocol":"workbench.v2","state":"stopped",)"
            R"("connection":"child-of-runner","last_seen":"0001-01-01T00:00:00Z"})");
}

}  // namespace
}  // namespace vantorra::workbench
