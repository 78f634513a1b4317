// Engine::executeStep over the fakes: the action table, the settle loop, the click's double
// observation, the navigation with its list-page fallback, the step's deadline and the routing
// of special steps. The tab steps are in step_tabs_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/operations/constants.h"
#include "internal/operations/inspection.h"
#include "internal/runner/step_test_support.h"

namespace vantorra::runner {
namespace {

using operations::CollectionSpec;
using platform::CodeOf;
using vantorra::testing::FakeBridge;
using vantorra::testing::kTaskOrigin;
using vantorra::testing::Reply;

constexpr std::string_view kOrdersV2 = operations::kTikTokOrdersV2;  // a supported version

// The text member `key` of a recorded JSON body; nullopt when absent.
std::optional<std::string> Member(const vantorra::testing::RecordedRequest& r,
                                  std::string_view key) {
  const json::Value* v = r.json_body.Find(key);
  // A member that is missing and one that is not text both give nullopt.
  if (!v || !v->IsString()) return std::nullopt;
  return v->AsString();
}

// Run covers the plain case; a test that needs another origin, envelope, reasoning or context
// builds task_ and session_ itself and calls the engine directly. Both stay members so that the
// test can look at them after the step.
class StepTest : public testing::StepFixture {
 protected:
  // A step of `action` on the orders table, with a one-second limit.
  static Step Of(std::string action, std::string expect = "") {
    return Step{.ID = "s",
                .Action = std::move(action),
                .Locator = Locator{.Role = "table"},
                .Expect = std::move(expect),
                .Timeout = 1};
  }
  static Step Navigate(std::string path) {
    return Step{.ID = "open", .Action = "navigate", .Path = std::move(path), .Timeout = 1};
  }

  // Runs `step` as the only step of a task of `version` on a freshly launched session.
  StepOutcome Run(Step step, std::string version = "", std::string url = At("/order")) {
    // The same step goes into the task and to executeStep, so the two agree.
    task_ = Task({step}, std::move(version));
    session_ = Launch(task_, std::move(url));
    return engine_->executeStep(Context::Background(), task_, session_, step);
  }

  // Counts add up over the cases of a test until ClearRequests is called.
  std::size_t Clicks() const { return bridge_.Actions("click").size(); }
  std::size_t Navigations() const { return bridge_.Actions("navigate").size(); }

  Assignment task_;
  Session session_;
};

// The evaluation counts show how far a step got. Navigate has no observation before it acts, so 1
// is the settle poll alone; wait, assert and scroll-free actions take one observation plus one
// settle poll, 2 in all. A step that needs approval stops after its first observation, with no
// click and nothing typed.
TEST_F(StepTest, EachActionDoesWhatItsRowSays) {
  struct Case {
    Step step;
    bool found;  // the program finds the element
    std::string code;
    std::size_t navigations, clicks, evaluations;
  };
  Step verify = Of("verify", "visible");
  // Provider and Verification make this a verification that reaches the page; a login verification
  // with a secret reference is routed away earlier, as the last test shows.
  verify.Provider = "halyra.broker";  // not the native login step
  verify.Verification = "payment";
  const std::vector<Case> cases = {
      {Navigate("/order"), false, "", 1, 0, 1},  // the settle loop observes once
      {Of("wait"), true, "", 0, 0, 2},
      {Of("assert", "orders"), true, "", 0, 0, 2},
      {Of("click"), true, "", 0, 1, 3},  // before, again before the click, settle
      {Of("scroll"), false, "", 0, 0, 2},
      {Of("hover"), false, "", 0, 0, 2},  // any other action only settles
      {Of("type"), true, "approval_required", 0, 0, 1},
      {verify, true, "approval_required", 0, 0, 1},
      {Of("approval"), true, "approval_required", 0, 0, 1},
  };
  for (const Case& c : cases) {
    bridge_.ClearRequests();
    Observation page = Page("/order", c.found);
    // Lets the assert of "orders" pass on its kind. The task has no version, so no confirmation
    // follows and the assert stays at 2 evaluations.
    page.PageKind = "orders";
    ServePage({page});
    StepOutcome out = Run(c.step);
    const std::string& name = c.step.Action;
    EXPECT_EQ(CodeOf(out.Outcome), c.code) << name;
    // Holds for refused steps too: the observation made before the refusal is still returned.
    EXPECT_EQ(out.Observation.URL, At("/order")) << name << ": the step's observation";
    EXPECT_EQ(Navigations(), c.navigations) << name;
    EXPECT_EQ(Clicks(), c.clicks) << name;
    EXPECT_EQ(Observed(), c.evaluations) << name;
    EXPECT_TRUE(bridge_.Actions("type").empty()) << name << ": no secret is typed";
  }
}

// A navigation may start on a page outside the origins, here about:blank, and keeps the query of
// its path.
TEST_F(StepTest, NavigateSendsTheTaskOriginAndPathFromABlankPage) {
  ServePage({Page("/order")});
  StepOutcome out = Run(Navigate("/order?tab=all"), "", "about:blank");
  ASSERT_TRUE(out.Outcome) << out.Outcome.error();
  std::vector<vantorra::testing::RecordedRequest> sent = bridge_.Actions("navigate");
  // sent[0] is read below, so a wrong count must stop the test.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Member(sent[0], "url"), At("/order?tab=all"));
  const json::Value* new_tab = sent[0].json_body.Find("new_tab");
  // The member has to be present and false; leaving it out is not enough.
  ASSERT_NE(new_tab, nullptr);
  EXPECT_EQ(*new_tab, json::Value(false));
}

// A target is refused for its host or for a blocked fragment. The path is compared in decoded
// form: %6F is "o", so /account/log%6Fut contains "/logout" just as the plain spelling does.
TEST_F(StepTest, NavigateOutsideTheBoundaryIsDeniedBeforeTheBridgeNavigates) {
  struct Case {
    const char* name;
    std::string origin;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"other host", "https://evil.example.com", "/order"},
      {"blocked fragment", std::string(kTaskOrigin), "/account/logout"},
      {"encoded blocked fragment", std::string(kTaskOrigin), "/account/log%6Fut"},
  };
  vantorra::testing::SessionBoundary boundary = vantorra::testing::PassingBoundary();
  boundary.Policy.BlockedFragments = {"/logout"};
  // Set before the launches in the loop, since a session gets its boundary when it is launched.
  bridge_.SetLaunchBoundary(boundary);
  ServePage({Page("/order")});
  for (const Case& c : cases) {
    task_ = Task({Navigate(c.path)});
    // Changes the origin after the task is built, so its other fields keep the values Task gave
    // them.
    task_.Task.Origin = c.origin;
    session_ = Launch(task_);
    StepOutcome out =
        engine_->executeStep(Context::Background(), task_, session_, Navigate(c.path));
    EXPECT_EQ(CodeOf(out.Outcome), "policy_denied") << c.name;
    // The count is not cleared between cases, so zero here also covers the cases before.
    EXPECT_EQ(Navigations(), 0u) << c.name;
  }
}

// The fallback asks for the step's own origin and exact path. /order/detail lies below /order and
// /orders merely begins with it, so neither counts. It also depends on the workflow version: the
// two Br versions look at the page, the others listed return the error at once.
TEST_F(StepTest, ListPageNavigationThatFailsCountsAsDoneOnlyOnTheStepsOwnPage) {
  struct Case {
    std::string version;
    std::string landed;  // the observed page after the failed navigation
    std::string code;
  };
  const std::string other = "https://seller-mx.example.com/order";  // allowed, another origin
  const std::vector<Case> cases = {
      {std::string(operations::kTikTokOrdersV4Br), At("/order"), ""},
      {std::string(operations::kTikTokProductsV2Br), At("/order"), ""},
      {std::string(operations::kTikTokOrdersV4Br), other, "navigation_failed"},
      {std::string(operations::kTikTokOrdersV4Br), At("/order/detail"), "navigation_failed"},
      {std::string(operations::kTikTokOrdersV4Br), At("/orders"), "navigation_failed"},
      // Other versions take the failure as it is, without looking at the page.
      {std::string(operations::kTikTokOrdersV3Login), At("/order"), "navigation_failed"},
      {"", At("/order"), "navigation_failed"},
  };
  vantorra::testing::SessionBoundary boundary = vantorra::testing::PassingBoundary();
  // With the host allowed here and the origin added to the envelope below, the page on the other
  // origin is not a policy matter, and the case tests the comparison with the step's own page.
  boundary.Policy.AllowedHosts.push_back("seller-mx.example.com");
  bridge_.SetLaunchBoundary(boundary);
  for (const Case& c : cases) {
    // The navigate request itself fails in each case; what differs is the page found afterwards
    // and the version.
    bridge_.Script(FakeBridge::kAction, Reply::Error(500, "navigation_failed"));
    Observation page = Page();
    page.URL = c.landed;
    ServePage({page});
    task_ = Task({Navigate("/order")}, c.version);
    task_.Envelope.Origins.push_back("https://seller-mx.example.com");
    session_ = Launch(task_);
    StepOutcome out =
        engine_->executeStep(Context::Background(), task_, session_, Navigate("/order"));
    EXPECT_EQ(CodeOf(out.Outcome), c.code) << c.version << " " << c.landed;
    if (c.version.empty() || c.version == operations::kTikTokOrdersV3Login) {
      EXPECT_EQ(Observed(), 0u) << c.version;
    }
  }
}

// An address outside the origins is taken for a redirect still under way and polled again: two
// such pages and the final one make three observations.
TEST_F(StepTest, NavigateKeepsObservingWhileThePageIsOutsideTheOrigins) {
  Observation redirecting = Page();
  redirecting.URL = "https://login.example.com/sso";
  ServePage({redirecting, redirecting, Page("/order")});
  StepOutcome out = Run(Navigate("/order"));
  ASSERT_TRUE(out.Outcome) << out.Outcome.error();
  EXPECT_EQ(Observed(), 3u);

  // The last page served repeats, so the redirect does not end and the step runs into its
  // one-second limit.
  ServePage({redirecting});
  EXPECT_EQ(CodeOf(Run(Navigate("/order")).Outcome), "step_timeout");
}

// Tolerance depends on both action and version: the same version that lets a navigate pass with an
// expired login fails a wait. For "type" the code tells the two apart, since "approval_required"
// rather than "login_expired" means that the observation was accepted.
TEST_F(StepTest, AnExpiredLoginIsToleratedOnlyWhereTheStepAllowsIt) {
  struct Case {
    Step step;
    std::string version;
    std::string code;
  };
  const std::string login(operations::kTikTokOrdersV3Login);
  const std::vector<Case> cases = {
      {Navigate("/order"), login, ""},
      {Navigate("/order"), std::string(operations::kTikTokOrdersV4Br), ""},
      {Navigate("/order"), std::string(kOrdersV2), "login_expired"},
      {Navigate("/order"), "", "login_expired"},
      {Of("wait"), login, "login_expired"},
      {Of("type"), "", "approval_required"},  // observed with tolerance, then refused
  };
  Observation page = Page();
  page.Challenge = "login_expired";
  ServePage({page});
  for (const Case& c : cases) {
    EXPECT_EQ(CodeOf(Run(c.step, c.version).Outcome), c.code) << c.step.Action << " " << c.version;
  }
}

// Polling stops at the first page that has the element. With 3 pages missing it, the step's own
// observation takes one, the settle loop two more, and the next poll finds it: 1 + 3 = 4. With
// none missing there is still one settle poll, so the count is 2, not 1.
TEST_F(StepTest, WaitSucceedsAsSoonAsTheElementAppears) {
  for (std::size_t missing : {0u, 1u, 3u}) {
    // All pages lack the element at first; the last one is then replaced by a page that has it.
    std::vector<Observation> pages(missing + 1, Page("/order", false));
    pages.back() = Page();
    ServePage(pages);
    StepOutcome out = Run(Of("wait"));
    ASSERT_TRUE(out.Outcome) << missing << ": " << out.Outcome.error();
    EXPECT_TRUE(out.Observation.Found);
    // The step's own observation, then the settle loop's polls until the element is found.
    EXPECT_EQ(Observed(), 1 + std::max<std::size_t>(missing, 1)) << missing;
  }
}

// The same foreign address means two things. As the step's first observation it ends the step
// after one evaluation; during settling it is polled again, and the third page succeeds.
TEST_F(StepTest, WaitRetriesPolicyDenialsWhileSettlingButNotBeforeIt) {
  Observation outside = Page();
  outside.URL = "https://evil.example.com/order";
  ServePage({Page("/order", false), outside, Page()});
  StepOutcome settled = Run(Of("wait"));
  ASSERT_TRUE(settled.Outcome) << settled.Outcome.error();
  EXPECT_EQ(Observed(), 3u);

  ServePage({outside, Page()});
  EXPECT_EQ(CodeOf(Run(Of("wait")).Outcome), "policy_denied");
  EXPECT_EQ(Observed(), 1u);

  // An element that stays missing uses up the limit, so the code is "step_timeout" and not a
  // failed assertion.
  ServePage({Page("/order", false)});
  EXPECT_EQ(CodeOf(Run(Of("wait")).Outcome), "step_timeout");
}

// A supported version adds three things to an assert: an empty page kind is polled again, the
// number of records must equal the count, and a further observation has to confirm the result. So
// a plain success takes 3 observations with such a version and 2 without. A kind that is wrong but
// not empty fails at once in either.
TEST_F(StepTest, AssertHoldsThePageToItsKindRecordsAndAConfirmation) {
  auto page = [](std::string kind, std::int64_t records, std::int64_t count,
                 std::string summary = "orders table") {
    Observation o = Page();
    o.PageKind = std::move(kind);
    // The records are left empty, since these cases vary their number alone: 3 records against a
    // count of 4 fail.
    o.Records.resize(static_cast<std::size_t>(records));
    o.Count = count;
    // A changed summary is enough to change the digest, which the "another table" case uses.
    o.Summary = std::move(summary);
    return o;
  };
  // Kind and count are right, so the address alone causes the denial. An assert does not retry it
  // while settling, as a wait does.
  Observation outside = page("orders", 2, 2);
  outside.URL = "https://evil.example.com/order";
  struct Case {
    const char* name;
    std::string version;
    std::string expect;
    std::vector<Observation> pages;  // the step's observation, settle, confirmation
    std::string code;
    std::size_t observed;
  };
  const std::string v2(kOrdersV2);
  // In the "empty kind retried" row the step's observation and the first poll have no kind, the
  // second poll brings "orders", and the repeated last page serves as confirmation, 4 in all.
  const std::vector<Case> cases = {
      {"kind as expected", v2, "orders", {page("orders", 2, 2)}, "", 3},
      {"another kind", v2, "orders", {page("products", 2, 2)}, "assertion_failed", 2},
      {"visible skips the kind", v2, "visible", {page("products", 2, 2)}, "", 3},
      {"empty kind retried",
       v2,
       "orders",
       {page("", 2, 2), page("", 2, 2), page("orders", 2, 2)},
       "",
       4},
      {"empty kind, unsupported version", "", "orders", {page("", 2, 2)}, "assertion_failed", 2},
      {"records short of count", v2, "orders", {page("orders", 3, 4)}, "assertion_failed", 2},
      {"count unchecked without a supported version", "", "orders", {page("orders", 3, 4)}, "", 2},
      {"digest changes before the confirmation",
       v2,
       "orders",
       {page("orders", 2, 2), page("orders", 2, 2), page("orders", 2, 2, "another table")},
       "result_uncertain",
       3},
      {"element missing",
       v2,
       "orders",
       {page("orders", 2, 2),
        [&] {
          // No records and a count of 0 agree, so the missing element is what fails the assert.
          Observation o = page("orders", 0, 0);
          o.Found = false;
          return o;
        }()},
       "assertion_failed",
       2},
      {"denied while settling", v2, "orders", {page("orders", 2, 2), outside}, "policy_denied", 2},
  };
  for (const Case& c : cases) {
    ServePage(c.pages);
    EXPECT_EQ(CodeOf(Run(Of("assert", c.expect), c.version).Outcome), c.code) << c.name;
    EXPECT_EQ(Observed(), c.observed) << c.name;
  }
}

TEST_F(StepTest, AConfirmationOfAnAssertDoesNotTolerateAnExpiredLogin) {
  Observation challenged = Page();
  challenged.PageKind = "orders";
  // Copied before the challenge is set, so the pages differ in nothing else. The third one is the
  // confirmation, and its challenge code is reported in place of "result_uncertain".
  Observation plain = challenged;
  challenged.Challenge = "login_expired";
  ServePage({plain, plain, challenged});
  EXPECT_EQ(CodeOf(Run(Of("assert", "orders"), std::string(kOrdersV2)).Outcome), "login_expired");
}

// An element missing at the first look gives "low_confidence". Once it has been seen, any
// difference at the second look (gone, other selector, other address) gives "result_uncertain" and
// no click is sent. A click that was sent but refused or failed gives "result_uncertain" as well,
// because its effect is unknown, and it is not repeated.
TEST_F(StepTest, ClickActsOnlyOnAnElementSeenTwiceInTheSamePlace) {
  Observation moved = Page();
  moved.Selector = "#other";
  // The query alone differs from the first page, and that already counts as another address.
  Observation elsewhere = Page("/order?page=2");
  // One snapshot line matching the locator's role and name yields the reference e12. Two equal
  // lines make it ambiguous, and the click falls back to the selector of the observed page,
  // "#orders".
  const std::string one = R"(- table "Pedidos" [ref=e12])";
  const Locator named{.Role = "table", .Name = "Pedidos"};
  struct Case {
    const char* name;
    std::vector<Observation> pages;
    std::string snapshot;
    std::optional<Reply> click;  // nullopt: the bridge clicks
    std::string code;
    std::size_t clicks;
    std::optional<std::string> ref{}, selector{};  // of the click sent
  };
  const std::vector<Case> cases = {
      {"not found", {Page("/order", false)}, one, std::nullopt, "low_confidence", 0},
      {"lost", {Page(), Page("/order", false)}, one, std::nullopt, "result_uncertain", 0},
      {"other selector", {Page(), moved}, one, std::nullopt, "result_uncertain", 0},
      {"other address", {Page(), elsewhere}, one, std::nullopt, "result_uncertain", 0},
      {"by reference", {Page()}, one, std::nullopt, "", 1, "e12", std::nullopt},
      {"by selector when ambiguous",
       {Page()},
       one + "\n" + one,
       std::nullopt,
       "",
       1,
       std::nullopt,
       "#orders"},
      {"by selector without a reference",
       {Page()},
       "",
       std::nullopt,
       "",
       1,
       std::nullopt,
       "#orders"},
      {"refused",
       {Page()},
       one,
       Reply::JsonText(R"({"result":{"ok":false}})"),
       "result_uncertain",
       1,
       "e12",
       std::nullopt},
      {"failed",
       {Page()},
       one,
       Reply::Error(500, "click_failed"),
       "result_uncertain",
       1,
       "e12",
       std::nullopt},
  };
  for (const Case& c : cases) {
    bridge_.ClearRequests();
    bridge_.SetSnapshotText(c.snapshot);
    if (c.click) {
      bridge_.Script(FakeBridge::kAction, *c.click);
    } else {
      // A scripted reply outlives its case, so it is removed where the bridge should answer by
      // itself.
      bridge_.Unscript(FakeBridge::kAction);
    }
    ServePage(c.pages);
    Step click = Of("click");
    click.Locator = named;
    EXPECT_EQ(CodeOf(Run(click).Outcome), c.code) << c.name;
    std::vector<vantorra::testing::RecordedRequest> sent = bridge_.Actions("click");
    ASSERT_EQ(sent.size(), c.clicks) << c.name;
    if (sent.empty()) continue;
    // Comparing optionals also checks absence: a click carries either the reference or the
    // selector, not both.
    EXPECT_EQ(Member(sent[0], "ref"), c.ref) << c.name;
    EXPECT_EQ(Member(sent[0], "selector"), c.selector) << c.name;
  }
}

// The hashes fix the order as well as the programs: observe, scroll, observe again with the same
// locator.
TEST_F(StepTest, ScrollEvaluatesTheScrollProgramAndAFailedScrollIsUncertain) {
  ServePage({Page()});
  ASSERT_TRUE(Run(Of("scroll")).Outcome);
  const std::string scroll = operations::ScriptSHA256(kScrollProgram);
  const Locator table{.Role = "table"};
  EXPECT_EQ(EvaluatedHashes(),
            (std::vector<std::string>{ProgramHash("", table), scroll, ProgramHash("", table)}));

  bridge_.ClearRequests();
  // The second evaluation is the scroll itself, between the two observations. Its failure leaves
  // open whether the page moved, hence "result_uncertain".
  bridge_.RefuseNth(FakeBridge::kEvaluate, 2, Reply::Error(500, "evaluate_failed"));
  EXPECT_EQ(CodeOf(Run(Of("scroll")).Outcome), "result_uncertain");
}

TEST_F(StepTest, CloseEndsTheSessionAndRecordsItsProof) {
  ServePage({Page()});
  task_ = Task({Of("close")});
  session_ = Launch(task_);
  // The step gets a copy marked as closing, while session_ keeps the id for comparison with the
  // recorded proof.
  Session closing = session_;
  closing.Closing = true;
  StepOutcome out = engine_->executeStep(Context::Background(), task_, closing, Of("close"));
  ASSERT_TRUE(out.Outcome) << out.Outcome.error();
  ASSERT_TRUE(out.Observation.Closed);
  EXPECT_EQ(out.Observation.Closed->Session, session_.ID);
  EXPECT_TRUE(bridge_.OpenSessions().empty());
}

TEST_F(StepTest, AStepHoldsTheBrowserLockWhileItActs) {
  // Stays at -1 if the handler does not run, so the check for 0 below also proves that the click
  // arrived.
  std::atomic<int> free_during_click = -1;
  bridge_.Handle(FakeBridge::kAction, [this, &free_during_click](const auto&) {
    // Only tries the lock: the step waits for this reply while holding it, so a blocking lock here
    // would stall both.
    const bool free = engine_->browserMu.try_lock();
    if (free) engine_->browserMu.unlock();
    free_during_click = free ? 1 : 0;
    return Reply::JsonText(R"({"result":{"ok":true}})");
  });
  ServePage({Page()});
  ASSERT_TRUE(Run(Of("click")).Outcome);
  EXPECT_EQ(free_during_click, 0);
  // The probe takes the lock when it succeeds, so it is given back right after.
  EXPECT_TRUE(engine_->browserMu.try_lock()) << "released when the step ends";
  engine_->browserMu.unlock();
}

// A passed deadline, whether the step's or the task's, replaces the error of the interrupted
// action with "step_timeout". Cancelling is not a deadline, so the failed click keeps its own
// "result_uncertain".
TEST_F(StepTest, AnErrorAfterTheDeadlineIsATimeoutButACancelledTaskKeepsTheStepsError) {
  struct Case {
    const char* name;
    std::int64_t step_limit;
    std::optional<platform::Clock::duration> task_limit;  // nullopt: cancelled by the click
    std::string code;
  };
  // The limits leave the step ample time to reach its click, which the bridge holds.
  const std::vector<Case> cases = {
      {"the step's own limit", 1, std::chrono::hours(1), "step_timeout"},
      {"the task's deadline", 30, std::chrono::seconds(1), "step_timeout"},
      {"a cancelled task", 30, std::nullopt, "result_uncertain"},
  };
  ServePage({Page()});
  for (const Case& c : cases) {
    Step click = Of("click");
    click.Timeout = c.step_limit;
    task_ = Task({click});
    session_ = Launch(task_);
    auto [task_ctx, end_task] = c.task_limit
                                    ? platform::WithTimeout(Context::Background(), *c.task_limit)
                                    : platform::WithCancel(Context::Background());
    if (c.task_limit) {
      bridge_.Unscript(FakeBridge::kAction);
      // The delay of 30 seconds is far longer than the one-second limit in play, so the click is
      // still pending when the deadline passes.
      bridge_.Delay(FakeBridge::kAction, std::chrono::seconds(30));
    } else {
      // Takes away the delay of the earlier cases, so that the handler below answers at once.
      bridge_.Delay(FakeBridge::kAction, {});
      bridge_.Handle(FakeBridge::kAction, [end = end_task](const auto&) {
        // Cancels the task while the click is in progress and before its error is returned, so the
        // step sees the failure with the context already cancelled.
        end();
        return Reply::Error(500, "click_failed");
      });
    }
    StepOutcome out = engine_->executeStep(task_ctx, task_, session_, click);
    EXPECT_EQ(CodeOf(out.Outcome), c.code) << c.name;
    EXPECT_EQ(Clicks(), 1u) << c.name << ": the failure came from the click";
    // Ends the task's context in every case; for the cancelled one this is a second call.
    end_task();
    // Keeps the expected count of one click true for the next case.
    bridge_.ClearRequests();
  }
}

// These decisions rest on the step, version, reasoning and envelope alone, so no program is
// evaluated although a page is served. Model mode without permission is "policy_denied"; with
// permission these steps end in "low_confidence".
TEST_F(StepTest, SpecialStepsAndModelModeAreRoutedBeforeThePageIsTouched) {
  struct Case {
    const char* name;
    Step step;
    std::string version;
    std::string reasoning;
    bool allow_model;
    std::string code;
  };
  Step native = Of("verify");
  // A login verification with a secret reference is the native login step, which needs approval
  // before the page is observed.
  native.Verification = "login";
  native.SecretRef = "account.halyra_login";
  const std::string codex(operations::kTikTokOrdersV4BrCodex);
  const std::vector<Case> cases = {
      {"native login", native, "", "", false, "approval_required"},
      {"model mode without permission", Of("wait"), "", "codex", false, "policy_denied"},
      {"model mode", Of("wait"), "", "codex", true, "low_confidence"},
      {"codex version click", Of("click"), codex, "codex", true, "low_confidence"},
      {"codex version click without permission", Of("click"), codex, "codex", false,
       "policy_denied"},
  };
  ServePage({Page()});
  for (const Case& c : cases) {
    task_ = Task({c.step}, c.version);
    task_.Workflow.Reasoning = c.reasoning;
    task_.Envelope.AllowModel = c.allow_model;
    session_ = Launch(task_);
    StepOutcome out = engine_->executeStep(Context::Background(), task_, session_, c.step);
    EXPECT_EQ(CodeOf(out.Outcome), c.code) << c.name;
    EXPECT_EQ(Observed(), 0u) << c.name;
    ServePage({Page()});
  }

  // The codex version's steps other than clicks are not in model mode.
  task_ = Task({Of("wait")}, codex);
  // The reasoning is the same as in the click cases above, so the action alone makes the
  // difference: the wait runs as an ordinary step and succeeds.
  task_.Workflow.Reasoning = "codex";
  session_ = Launch(task_);
  EXPECT_TRUE(engine_->executeStep(Context::Background(), task_, session_, Of("wait")).Outcome);
}

}  // namespace
}  // namespace vantorra::runner
