// The tab steps through Engine::executeStep: which tab "switch_tab" activates, which tab
// "close_tab" closes, and the observation of the page that follows.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/runner/step_test_support.h"

namespace vantorra::runner {
namespace {

using platform::CodeOf;
using vantorra::testing::BridgeTab;
using vantorra::testing::FakeBridge;

// Runs one tab step per fresh session with a chosen set of tabs; the requests the fake bridge
// recorded then show what the step sent.
class TabStepExecutionTest : public testing::StepFixture {
 protected:
  // At puts the path under the task origin, so a tab on another host has to be built as a
  // BridgeTab directly. The opener is the id of the tab that opened this one, nullopt for none.
  static BridgeTab Tab(std::string id, std::string path, bool active = false,
                       std::optional<std::string> opener = std::nullopt) {
    return BridgeTab{
        .ID = std::move(id), .URL = At(path), .Active = active, .Opener = std::move(opener)};
  }
  static Step TabStep(std::string action, std::string path) {
    return Step{.ID = "tab", .Action = std::move(action), .Path = std::move(path), .Timeout = 1};
  }

  // Runs `step` on a fresh session whose tabs are `tabs`.
  StepOutcome Run(const Step& step, std::vector<BridgeTab> tabs) {
    // Requests left by an earlier case would otherwise be counted in this one.
    bridge_.ClearRequests();
    Assignment a = Task({step});
    Session s = Launch(a);
    // The tabs are kept under the session id, so they can be set only once Launch has given one,
    // and must be in place before the step runs.
    bridge_.SetTabs(s.ID, std::move(tabs));
    session_ = s.ID;
    return engine_->executeStep(Context::Background(), a, s, step);
  }

  // The tab ids of the activations (or closes) sent, in order.
  std::vector<std::string> TabsOf(std::string_view route) const {
    std::vector<std::string> out;
    for (const auto& r : bridge_.Requests(route))
      out.push_back(r.Param("tab"));
    return out;
  }

  std::string session_;
};

// A single match is taken whatever its opener (t9 is not in the list), and an opener link to the
// active tab breaks a tie. Where two tabs still match equally, as t2 and t3 both opened by t1, the
// step ends in "low_confidence" and activates nothing. A matching active tab wins over a match it
// opened, and needs no activation.
TEST_F(TabStepExecutionTest, SwitchTabPrefersTheTabTheActiveTabOpened) {
  struct Case {
    const char* name;
    std::vector<BridgeTab> tabs;
    std::string code;
    std::vector<std::string> activated;
  };
  const std::vector<Case> cases = {
      {"opened by the active tab",
       {Tab("t1", "/home", true), Tab("t2", "/order/1"), Tab("t3", "/order/2", false, "t1")},
       "",
       {"t3"}},
      {"the only allowed tab",
       {Tab("t1", "/home", true), Tab("t2", "/order/1", false, "t9")},
       "",
       {"t2"}},
      {"already active", {Tab("t1", "/order/1", true), Tab("t2", "/order/2", false, "t1")}, "", {}},
      {"two opened by the active tab",
       {Tab("t1", "/home", true), Tab("t2", "/order/1", false, "t1"),
        Tab("t3", "/order/2", false, "t1")},
       "low_confidence",
       {}},
      {"two, neither opened by the active tab",
       {Tab("t1", "/home", true), Tab("t2", "/order/1"), Tab("t3", "/order/2")},
       "low_confidence",
       {}},
      // The tab path is a case-sensitive prefix of the task origin's path.
      {"only other paths",
       {Tab("t1", "/home", true), Tab("t2", "/Order/1", false, "t1"),
        BridgeTab{.ID = "t3", .URL = "https://evil.example.com/order", .Opener = "t1"}},
       "step_timeout",
       {}},
  };
  for (const Case& c : cases) {
    ServePage({Page("/order/1")});
    StepOutcome out = Run(TabStep("switch_tab", "/order"), c.tabs);
    EXPECT_EQ(CodeOf(out.Outcome), c.code) << c.name;
    EXPECT_EQ(TabsOf(FakeBridge::kActivateTab), c.activated) << c.name;
    // Failing cases have no page to check: they end without a switch, by refusal or by running out
    // the step's limit.
    if (c.code.empty()) {
      EXPECT_EQ(out.Observation.URL, At("/order/1")) << c.name << ": the page after the switch";
      EXPECT_EQ(Observed(), 1u) << c.name;
      // The step carries no locator, so the hash of the one program evaluated must be that of the
      // empty one.
      EXPECT_EQ(EvaluatedHashes(), std::vector<std::string>{ProgramHash("", Locator{})})
          << c.name << ": observed with the empty locator";
    }
  }
}

// Being activated does not complete a switch: the page is polled until its address is inside the
// origins. Two redirect pages and then /order/1 give the three observations expected.
TEST_F(TabStepExecutionTest, TheNewTabIsObservedUntilItIsInsideTheOrigins) {
  Observation loading = Page();
  loading.URL = "https://login.example.com/redirect";
  ServePage({loading, loading, Page("/order/1")});
  StepOutcome out = Run(TabStep("switch_tab", "/order"),
                        {Tab("t1", "/home", true), Tab("t2", "/order/1", false, "t1")});
  ASSERT_TRUE(out.Outcome) << out.Outcome.error();
  EXPECT_EQ(Observed(), 3u);

  // A challenge is not waited out; a login is not tolerated after a tab step.
  Observation challenged = Page("/order/1");
  // The address is allowed here and the tab already active, so the challenge alone can fail the
  // step.
  challenged.Challenge = "login_expired";
  ServePage({challenged});
  EXPECT_EQ(CodeOf(Run(TabStep("switch_tab", "/order"), {Tab("t1", "/order/1", true)}).Outcome),
            "login_expired");
}

// Unlike a switch, a close does not look for another matching tab: with t1 active on /home the
// step fails, although t2 matches and was opened by t1. For the last tab the close request is
// still sent, and the step then ends in "last_tab".
TEST_F(TabStepExecutionTest, CloseTabClosesTheActiveTabWhenItIsAllowed) {
  struct Case {
    const char* name;
    std::vector<BridgeTab> tabs;
    std::string code;
    std::vector<std::string> closed;
  };
  const std::vector<Case> cases = {
      {"active allowed tab", {Tab("t1", "/home"), Tab("t2", "/order/1", true, "t1")}, "", {"t2"}},
      {"active tab outside the path",
       {Tab("t1", "/home", true), Tab("t2", "/order/1", false, "t1")},
       "assertion_failed",
       {}},
      {"the last tab", {Tab("t1", "/order/1", true)}, "last_tab", {"t1"}},
  };
  for (const Case& c : cases) {
    ServePage({Page("/home")});
    StepOutcome out = Run(TabStep("close_tab", "/order"), c.tabs);
    EXPECT_EQ(CodeOf(out.Outcome), c.code) << c.name;
    EXPECT_EQ(TabsOf(FakeBridge::kCloseTab), c.closed) << c.name;
    // The page that follows is observed after a successful close alone.
    EXPECT_EQ(Observed(), c.code.empty() ? 1u : 0u) << c.name;
  }
  // The bridge made the opener active again.
  ServePage({Page("/home")});
  ASSERT_TRUE(
      Run(TabStep("close_tab", "/order"), {Tab("t1", "/home"), Tab("t2", "/order/1", true, "t1")})
          .Outcome);
  // Reads the tabs of the run just made through session_, which Run renews for each session.
  std::vector<BridgeTab> left = bridge_.Tabs(session_);
  // Stops the test here on a wrong count, since left[0] must exist below.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].ID, "t1");
  EXPECT_TRUE(left[0].Active);
}

// The active page is on a foreign host while t2 would be a fitting target opened by it. The step
// is still refused, and so early that the tab list is not even requested.
TEST_F(TabStepExecutionTest, ATabStepOnAPageOutsideTheOriginsIsRefusedByTheGuard) {
  StepOutcome out = Run(TabStep("switch_tab", "/order"),
                        {BridgeTab{.ID = "t1", .URL = "https://evil.example.com/", .Active = true},
                         Tab("t2", "/order/1", false, "t1")});
  EXPECT_EQ(CodeOf(out.Outcome), "policy_denied");
  EXPECT_EQ(bridge_.Count(FakeBridge::kTabs), 0u);
  EXPECT_TRUE(TabsOf(FakeBridge::kActivateTab).empty());
}

}  // namespace
}  // namespace vantorra::runner
