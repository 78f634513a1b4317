#include "internal/runner/tabs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "internal/runner/test_support.h"
#include "internal/testing/fake_bridge.h"

namespace vantorra::runner {
namespace {

using namespace std::chrono_literals;
using platform::CodeOf;
using vantorra::testing::FakeBridge;
using vantorra::testing::PassingBoundary;
using vantorra::testing::Reply;

constexpr std::string_view kSeller = "https://seller-br.example.com";
constexpr std::string_view kPartner = "https://partner.example.com";

// Both hosts pass the policy and both origins the envelope, so a partner tab can only be refused
// because the task's origin is the seller. The blocked fragment makes a URL refusable even under
// the tab path.
TabScope Scope(std::string path = "/order") {
  Boundary boundary = PassingBoundary();
  boundary.Policy.AllowedHosts = {"seller-br.example.com", "partner.example.com"};
  boundary.Policy.BlockedFragments = {"/logout"};
  return TabScope{.TaskOrigin = std::string(kSeller),
                  .AllowedOrigins = {std::string(kSeller), std::string(kPartner)},
                  .SessionBoundary = boundary,
                  .Path = std::move(path)};
}

// By default the tab is inactive and has no opener, which is distinct from an opener with an empty
// ID.
Tab At(std::string id, std::string url, bool active = false,
       std::optional<std::string> opener = std::nullopt) {
  return Tab{.ID = std::move(id),
             .URL = std::move(url),
             .Title = {},
             .Active = active,
             .Opener = std::move(opener)};
}

std::string Seller(std::string_view path) {
  return std::string(kSeller) + std::string(path);
}

TEST(TabAllowedTest, FollowsTheTabPathTheEnvelopeAndTheBoundary) {
  struct Case {
    std::string url;
    std::string path;
    bool allowed;
  };
  // Some pairs look like prefixes and still fail. "/order/detail#/detail?id" is literally the
  // start of its URL, but a tab path holding "?" matches nothing. An explicit :443 is refused
  // although it is the https default port. A URL without a path counts as "/". On length, a slash
  // plus 255 letters is 256 bytes and accepted, while 257 bytes is refused even though path and
  // URL are equal.
  const std::vector<Case> cases = {
      {Seller("/orders/123"), "/order", true},                   // a prefix test
      {std::string(kPartner) + "/orders/123", "/order", false},  // another allowed origin
      {Seller("/Order"), "/order", false},                       // case-sensitive
      {Seller("/order/detail#/detail?id=1"), "/order/detail#/detail", true},
      {Seller("/order/detail#/detail?id=1"), "/order/detail#/detail?id", false},
      {Seller("/"), "/", true},
      {Seller(""), "/", true},
      {Seller("/order/detail/9"), "/order/detail", true},
      {Seller("/order#/list?page=2"), "/order#/list", true},
      {Seller("/order/logout"), "/order", false},  // the boundary's blocked fragment
      {"https://seller-br.example.com:443/order", "/order", false},
      {"http://seller-br.example.com/order", "/order", false},
      {"about:blank", "/", false},
      // Tab paths that are not valid match nothing.
      {Seller("/order"), "order", false},
      {Seller("/order"), "//order", false},
      {Seller("/order?tab=all"), "/order?tab", false},
      {Seller("/order list"), "/order list", false},
      {Seller("/order\\x"), "/order\\x", false},
      {Seller("/" + std::string(256, 'a')), "/" + std::string(255, 'a'), true},
      {Seller("/" + std::string(256, 'a')), "/" + std::string(256, 'a'), false},  // 257 bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TabAllowed(At("t", c.url), Scope(c.path)), c.allowed)
        << c.url.substr(0, 60) << " " << c.path.substr(0, 40);
  }

  // From here each scope breaks a single condition and leaves the other two satisfied, so the
  // refusal can be pinned on it. First the seller is dropped from the envelope only; origin, path
  // and boundary still fit.
  TabScope not_in_envelope = Scope();
  not_in_envelope.AllowedOrigins = {std::string(kPartner)};
  EXPECT_FALSE(TabAllowed(At("t", Seller("/order")), not_in_envelope));
  // Here the envelope still lists the seller, and only the boundary's host policy lacks it.
  TabScope host_not_in_policy = Scope();
  host_not_in_policy.SessionBoundary.Policy.AllowedHosts = {"partner.example.com"};
  EXPECT_FALSE(TabAllowed(At("t", Seller("/order")), host_not_in_policy));
}

TEST(ChooseTabTest, PrefersTabsOpenedByTheActiveTab) {
  using Kind = TabChoice::Kind;
  // `choice` is compared only when `code` is empty; the cases that expect an error leave it at its
  // default.
  struct Case {
    std::string name;
    std::vector<Tab> tabs;
    std::string code;  // "" for a decision
    TabChoice choice;
  };
  // An opener counts only if it is the active tab. In the case with "t9", t2 has an opener but not
  // t1, so the preference finds nothing and two allowed tabs remain. Being opened by t1 does not
  // help a tab that is not allowed: "/logout" is dropped first, which leaves t3 as the one
  // candidate.
  const std::vector<Case> cases = {
      {"an allowed tab is already active",
       {At("t1", Seller("/home")), At("t2", Seller("/order/1"), true)},
       "",
       {Kind::kAlreadyActive, "t2"}},
      {"one of two allowed tabs was opened by the active tab",
       {At("t1", Seller("/home"), true), At("t2", Seller("/order/1"), false, "t1"),
        At("t3", Seller("/order/2"))},
       "",
       {Kind::kActivate, "t2"}},
      {"both allowed tabs were opened by the active tab",
       {At("t1", Seller("/home"), true), At("t2", Seller("/order/1"), false, "t1"),
        At("t3", Seller("/order/2"), false, "t1")},
       "low_confidence",
       {}},
      {"two allowed tabs, neither opened by the active tab",
       {At("t1", Seller("/home"), true), At("t2", Seller("/order/1"), false, "t9"),
        At("t3", Seller("/order/2"))},
       "low_confidence",
       {}},
      {"the one allowed tab was opened by another tab",
       {At("t1", Seller("/home"), true), At("t2", Seller("/home/2"), false, "t1"),
        At("t3", Seller("/order/2"), false, "t9")},
       "",
       {Kind::kActivate, "t3"}},
      {"an opened tab that is not allowed does not count",
       {At("t1", Seller("/home"), true), At("t2", Seller("/logout"), false, "t1"),
        At("t3", Seller("/order/2"))},
       "",
       {Kind::kActivate, "t3"}},
      {"no allowed tab", {At("t1", Seller("/home"), true)}, "", {Kind::kNone, ""}},
      {"no tabs at all", {}, "", {Kind::kNone, ""}},
  };
  for (const Case& c : cases) {
    TabList list{.ActiveTabID = {}, .ClosedTabID = {}, .Tabs = {}};
    for (const Tab& t : c.tabs) {
      // Keeps the list's two marks of the active tab in agreement. ChooseTab reads the flag to
      // find an active tab but compares openers with ActiveTabID, so a list with only the flag set
      // would never show the preference for opened tabs.
      if (t.Active && list.ActiveTabID.empty()) list.ActiveTabID = t.ID;
      list.Tabs.push_back(t);
    }
    Result<TabChoice> got = ChooseTab(list, Scope());
    EXPECT_EQ(CodeOf(got), c.code) << c.name;
    // Guards the dereference: after an unexpected error there is no choice to compare, and the
    // code check has already failed.
    if (got && c.code.empty()) {
      EXPECT_EQ(*got, c.choice) << c.name;
    }
  }
}

// Gives each test a fake bridge with session "s-1" at the seller's "/home", which lies outside the
// default tab path "/order".
class TabStepTest : public testing::FakeBridgeTest {
 protected:
  void SetUp() override {
    FakeBridgeTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only, so without this check the
    // setup would go on with a bridge that did not start.
    if (HasFatalFailure()) return;
    bridge_.AddSession(testing::ActiveBridgeSession(Seller("/home")));
    scope_ = Scope();
    // Replaces the host and fragment policy that Scope() sets, so these tests depend on origin and
    // path and not on its blocked fragment.
    scope_.SessionBoundary = PassingBoundary();
    scope_.AllowedOrigins = {std::string(kSeller)};
  }

  // Paths come in the order they were requested; an empty result proves that no activation was
  // sent.
  std::vector<std::string> ActivatedPaths() const {
    std::vector<std::string> out;
    for (const auto& r : bridge_.Requests(FakeBridge::kActivateTab))
      out.push_back(r.path);
    return out;
  }

  TabScope scope_;
  // Shortens the default 250 ms pause so that tests which read the list repeatedly stay quick.
  TabSettings fast_{.reread_pause = 10ms};
};

TEST_F(TabStepTest, SwitchActivatesTheTabTheActiveTabOpened) {
  // t2 is allowed too, so only the opener singles out "t/3". The slash in its ID must be escaped
  // as %2F to stay one path segment.
  bridge_.SetTabs("s-1", {At("t1", Seller("/home"), true), At("t2", Seller("/order/2")),
                          At("t/3", Seller("/order/3"), false, "t1")});
  Result<TabList> after = SwitchTab(ctx_, client_, "s-1", scope_, fast_);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->ActiveTabID, "t/3");
  EXPECT_EQ(ActivatedPaths(), std::vector<std::string>{"/v1/sessions/s-1/tabs/t%2F3/activate"});
}

TEST_F(TabStepTest, SwitchToTheActiveTabActivatesNothing) {
  bridge_.SetTabs("s-1", {At("t1", Seller("/home")), At("t2", Seller("/order/2"), true)});
  Result<TabList> after = SwitchTab(ctx_, client_, "s-1", scope_, fast_);
  ASSERT_TRUE(after) << after.error();
  // The list comes from the reading itself, since no activation answered.
  EXPECT_EQ(after->ActiveTabID, "t2");
  EXPECT_TRUE(ActivatedPaths().empty());
}

TEST_F(TabStepTest, SwitchWithTwoCandidatesIsLowConfidence) {
  bridge_.SetTabs("s-1",
                  {At("t1", Seller("/home"), true), At("t2", Seller("/order/2"), false, "t1"),
                   At("t3", Seller("/order/3"), false, "t1")});
  EXPECT_EQ(CodeOf(SwitchTab(ctx_, client_, "s-1", scope_, fast_)), "low_confidence");
  EXPECT_TRUE(ActivatedPaths().empty());
}

TEST_F(TabStepTest, SwitchReadsAgainUntilTheTabAppears) {
  bridge_.SetTabs("s-1", {At("t1", Seller("/home"), true)});
  std::atomic<int> reads{0};
  bridge_.Handle(FakeBridge::kTabs, [&](const auto&) {
    // The tab is added before the reply is built, so the third reading already contains it.
    // Readings one and two decide kNone and pause; the third activates t2. Adding it to the fake's
    // own state, not just to this reply, lets the later activation find it.
    if (++reads == 3) {
      bridge_.SetTabs("s-1",
                      {At("t1", Seller("/home"), true), At("t2", Seller("/order/2"), false, "t1")});
    }
    runner::TabList list{.ActiveTabID = "t1", .ClosedTabID = {}, .Tabs = {}};
    for (const Tab& t : bridge_.Tabs("s-1"))
      list.Tabs.push_back(t);
    return Reply::Of(list);
  });
  Result<TabList> after = SwitchTab(ctx_, client_, "s-1", scope_, fast_);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->ActiveTabID, "t2");
  // Exactly three also shows that the list is not read again after the activation.
  EXPECT_EQ(reads.load(), 3);
}

TEST_F(TabStepTest, SwitchGivesUpWithTheStepsContext) {
  bridge_.SetTabs("s-1", {At("t1", Seller("/home"), true)});
  auto [step, cancel] = platform::WithCancel(ctx_);
  // The step ends while the list is read the second time, however slow the machine.
  std::atomic<int> reads{0};
  // The cancel is copied: the handler may still run it while the test body returns.
  bridge_.Handle(FakeBridge::kTabs, [&, cancel](const auto&) {
    if (++reads == 2) cancel();
    runner::TabList list{.ActiveTabID = "t1", .ClosedTabID = {}, .Tabs = {}};
    for (const Tab& t : bridge_.Tabs("s-1"))
      list.Tabs.push_back(t);
    return Reply::Of(list);
  });
  EXPECT_EQ(CodeOf(SwitchTab(step, client_, "s-1", scope_, fast_)), "step_timeout");
  EXPECT_EQ(reads.load(), 2);
}

TEST_F(TabStepTest, SwitchPassesBridgeRefusalsThrough) {
  // The scripted reply serves one request. The next SwitchTab therefore gets a real list, picks t2
  // and reaches the scripted refusal of the activation.
  bridge_.ScriptOnce(FakeBridge::kTabs, Reply::Error(409, "session_not_ready"));
  EXPECT_EQ(CodeOf(SwitchTab(ctx_, client_, "s-1", scope_, fast_)), "session_not_ready");
  bridge_.SetTabs("s-1", {At("t1", Seller("/home"), true), At("t2", Seller("/order/2"))});
  bridge_.ScriptOnce(FakeBridge::kActivateTab, Reply::Error(404, "tab_not_found"));
  EXPECT_EQ(CodeOf(SwitchTab(ctx_, client_, "s-1", scope_, fast_)), "tab_not_found");
}

TEST_F(TabStepTest, CloseOfTheOnlyTabPassesLastTabThrough) {
  bridge_.SetTabs("s-1", {At("t1", Seller("/order/1"), true)});
  // The tab is active and allowed, so the request is sent and the refusal comes from the bridge,
  // not from the scope check.
  EXPECT_EQ(CodeOf(CloseActiveTab(ctx_, client_, "s-1", scope_)), "last_tab");
}

TEST_F(TabStepTest, CloseClosesTheActiveAllowedTab) {
  bridge_.SetTabs("s-1", {At("t1", Seller("/home")), At("t2", Seller("/order/2"), true, "t1")});
  Result<TabList> after = CloseActiveTab(ctx_, client_, "s-1", scope_);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->ClosedTabID, "t2");
  // With t2 closed, t1 is the one tab left to become active.
  EXPECT_EQ(after->ActiveTabID, "t1");
  EXPECT_EQ(bridge_.Requests(FakeBridge::kCloseTab).at(0).path, "/v1/sessions/s-1/tabs/t2/close");
}

TEST_F(TabStepTest, CloseRefusesAnActiveTabOutsideTheScope) {
  // t2 would be allowed, but a close must not fall back to another tab when the active one is
  // outside the scope.
  bridge_.SetTabs("s-1", {At("t1", Seller("/home"), true), At("t2", Seller("/order/2"))});
  EXPECT_EQ(CodeOf(CloseActiveTab(ctx_, client_, "s-1", scope_)), "assertion_failed");
  // Both tabs are allowed now and neither is active, which gives the same code by the other route.
  // The final count covers both attempts.
  bridge_.SetTabs("s-1", {At("t1", Seller("/order/1")), At("t2", Seller("/order/2"))});
  EXPECT_EQ(CodeOf(CloseActiveTab(ctx_, client_, "s-1", scope_)), "assertion_failed");
  EXPECT_EQ(bridge_.Count(FakeBridge::kCloseTab), 0u);
}

}  // namespace
}  // namespace vantorra::runner
