#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/operations/digest.h"
#include "internal/platform/crypto.h"
#include "internal/runner/scripts.h"
#include "internal/runner/step_codes.h"
#include "internal/runner/task_test_support.h"
#include "internal/testing/eventually.h"

namespace vantorra::runner {
namespace {

using namespace std::chrono_literals;

using operations::CoDriveCommand;
using operations::Locator;
using operations::Step;
using operations::Workflow;
using platform::CodeOf;
using platform::Fail;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vantorra::testing::Eventually;
using vantorra::testing::FakeBridge;
using vantorra::testing::kTaskOrigin;
using vantorra::testing::OrderReadingWorkflow;
using vantorra::testing::Reply;
using vantorra::testing::Resign;

using Report = vantorra::testing::FakeControlPlane::Report;

std::string ReportRoute(std::string_view kind) {
  return vantorra::testing::FakeControlPlane::ReportRoute(kind);
}

// The codes of the task's exception reports, in order.
std::vector<std::string> ExceptionCodes(const vantorra::testing::FakeControlPlane& cp) {
  std::vector<std::string> out;
  for (const Report& r : cp.Reports("exception"))
    out.push_back(r.request.Code);
  return out;
}

class TaskTest : public testing::TaskFixture {
 protected:
  // No person answers: the wait for a human gives the step's code back at once. The tests of
  // the wait itself are in human_test.cpp.
  void SetUp() override {
    TaskFixture::SetUp();
    if (HasFatalFailure()) return;
    engine_->Hooks.waitHuman = [](const Context&, std::string_view code, Assignment&,
                                  const Session&, const Step&) -> Result<void> {
      return Fail(std::string(code), "no person answered");
    };
  }

  // The steps' actions as the hook saw them, in order.
  std::vector<std::string> StepsSeen() {
    std::lock_guard lock(seen_mu_);
    return seen_;
  }
  // Every step succeeds and is recorded by action; `on_step` runs first and may fail it.
  void RecordSteps(
      std::function<Result<void>(const Context&, Assignment&, const Step&)> on_step = nullptr) {
    engine_->Hooks.executeStep = [this, on_step](const Context& ctx, Assignment& a, const Session&,
                                                 const Step& step) {
      {
        std::lock_guard lock(seen_mu_);
        seen_.push_back(step.Action);
      }
      StepOutcome out{.Observation = {.URL = std::string(kTaskOrigin) + "/order?page=1",
                                      .Found = true,
                                      .Count = 2,
                                      .Digest = "digest-" + step.ID,
                                      .ScreenshotHash = "shot-" + step.ID}};
      if (on_step) out.Outcome = on_step(ctx, a, step);
      return out;
    };
  }

  std::mutex seen_mu_;
  std::vector<std::string> seen_;
};

TEST_F(TaskTest, AllStepsSucceedBeginAndReceiptPerStepAndNothingAfterTheLast) {
  RecordSteps();
  Result<void> r = engine_->Execute(Context::Background(), Leased());
  ASSERT_TRUE(r) << r.error();
  EXPECT_THAT(Kinds(), ElementsAre("heartbeat", "begin", "receipt", "begin", "receipt", "begin",
                                   "receipt", "begin", "receipt"));
  EXPECT_THAT(StepsSeen(), ElementsAre("navigate", "wait", "assert", "close"));

  std::vector<Report> receipts = cp_.Reports("receipt");
  ASSERT_EQ(receipts.size(), 4u);
  const operations::RunnerRequest& first = receipts[0].request;
  EXPECT_EQ(first.Index, 0);
  EXPECT_EQ(first.Lease, "lease-1");
  EXPECT_EQ(first.Origin, kTaskOrigin);  // the canonical origin of the observed address
  EXPECT_EQ(first.Digest, "digest-open");
  EXPECT_EQ(first.Screenshot, "shot-open");
  EXPECT_EQ(first.Count, 2);
  ASSERT_TRUE(first.Runtime);  // the egress evidence of the session re-read
  EXPECT_EQ(first.Runtime->Session, bridge_.Requests(FakeBridge::kClose)[0].Param("session"));
  EXPECT_EQ(receipts[3].request.Index, 3);
  EXPECT_EQ(cp_.Reports("heartbeat")[0].request.Session, first.Runtime->Session);

  // The session was launched, used and closed once; no task is left active.
  EXPECT_EQ(bridge_.Count(FakeBridge::kLaunch), 1u);
  EXPECT_EQ(bridge_.Count(FakeBridge::kClose), 1u);
  EXPECT_THAT(bridge_.OpenSessions(), IsEmpty());
  EXPECT_FALSE(engine_->activeSnapshot());
}

TEST_F(TaskTest, TheLiveRecordFollowsTheStepIndexWhileTheTaskRuns) {
  std::vector<std::int64_t> indexes;
  RecordSteps([&](const Context&, Assignment& a, const Step&) -> Result<void> {
    std::optional<Live> live = engine_->activeSnapshot();
    EXPECT_TRUE(live);
    if (live) {
      indexes.push_back(live->Assignment.Task.Step);
      EXPECT_EQ(live->Assignment.Task.Step, a.Task.Step);
      EXPECT_FALSE(live->Human);
      EXPECT_FALSE(live->Session.ID.empty());
    }
    return {};
  });
  ASSERT_TRUE(engine_->Execute(Context::Background(), Leased()));
  EXPECT_THAT(indexes, ElementsAre(0, 1, 2, 3));
  EXPECT_FALSE(engine_->activeSnapshot());
}

TEST_F(TaskTest, AGoalTaskReportsACommandBeforeEveryStepAndCarriesItsId) {
  Assignment a = Leased();
  a.Task.GoalID = "goal-1";
  for (int i = 0; i < 4; ++i) {
    cp_.ScriptOnce(ReportRoute("command"),
                   Reply::Of(CoDriveCommand{.ID = "cmd-" + std::to_string(i),
                                            .IdempotencyKey = "key-" + std::to_string(i)}));
  }
  std::vector<std::string> commands_seen;
  RecordSteps([&](const Context&, Assignment& step_a, const Step&) -> Result<void> {
    commands_seen.push_back(step_a.Command ? step_a.Command->ID : "");
    return {};
  });
  ASSERT_EQ(CodeOf(engine_->Execute(Context::Background(), a)), "");

  EXPECT_THAT(Kinds(),
              ElementsAre("heartbeat", "command", "begin", "receipt", "command", "begin", "receipt",
                          "command", "begin", "receipt", "command", "begin", "receipt"));
  EXPECT_THAT(commands_seen, ElementsAre("cmd-0", "cmd-1", "cmd-2", "cmd-3"));
  std::vector<Report> command_reports = cp_.Reports("command");
  ASSERT_EQ(command_reports.size(), 4u);
  for (std::size_t i = 0; i < command_reports.size(); ++i) {
    const operations::RunnerRequest& req = command_reports[i].request;
    EXPECT_EQ(req.Index, static_cast<std::int64_t>(i));
    EXPECT_EQ(req.IdempotencyKey, operations::Hash("task-1:" + std::to_string(i)));
    EXPECT_FALSE(req.Session.empty());
  }
  std::vector<Report> begins = cp_.Reports("begin");
  std::vector<Report> receipts = cp_.Reports("receipt");
  ASSERT_EQ(begins.size(), 4u);
  ASSERT_EQ(receipts.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(begins[i].request.CommandID, "cmd-" + std::to_string(i));
    EXPECT_EQ(begins[i].request.IdempotencyKey, "key-" + std::to_string(i));
    EXPECT_EQ(receipts[i].request.CommandID, "cmd-" + std::to_string(i));
  }
}

TEST_F(TaskTest, ARefusedCommandReportEndsTheTaskBeforeTheStep) {
  Assignment a = Leased();
  a.Task.GoalID = "goal-1";
  cp_.Script(ReportRoute("command"), Reply::Error(409, "command_conflict"));
  RecordSteps();
  EXPECT_EQ(CodeOf(engine_->Execute(Context::Background(), a)), "command_conflict");
  EXPECT_THAT(Kinds(), ElementsAre("heartbeat", "command"));
  EXPECT_THAT(StepsSeen(), IsEmpty());
  EXPECT_THAT(bridge_.OpenSessions(), IsEmpty());
}

// A workflow whose steps have these actions (tab steps on "/order", clicks on a button),
// followed by the assert and close every workflow ends with.
Workflow TabWorkflow(std::initializer_list<std::string_view> actions) {
  Workflow w = OrderReadingWorkflow();
  w.MinBridgeCapabilities = {"tabs_v1"};
  w.Steps.clear();
  int n = 0;
  for (std::string_view action : actions) {
    Step step{.ID = "s" + std::to_string(n++), .Action = std::string(action), .Timeout = 30};
    if (action == "navigate") step.Path = "/order";
    if (action == "switch_tab" || action == "close_tab") step.Path = "/order";
    if (action == "click") step.Locator = Locator{.Role = "button", .Name = "Details"};
    w.Steps.push_back(std::move(step));
  }
  vantorra::testing::EndWithAssertAndClose(w);
  return w;
}

TEST_F(TaskTest, AResumedTaskWithAnUnmatchedSwitchTabIsLost) {
  Assignment a = Leased(TabWorkflow({"navigate", "switch_tab", "click"}));
  a.Task.Step = 2;
  RecordSteps();
  ASSERT_EQ(CodeOf(engine_->Execute(Context::Background(), a)), "");  // the exception was reported
  EXPECT_THAT(Kinds(), ElementsAre("heartbeat", "exception"));
  EXPECT_THAT(ExceptionCodes(cp_), ElementsAre("session_lost"));
  EXPECT_THAT(StepsSeen(), IsEmpty());
  EXPECT_THAT(bridge_.Actions("navigate"), IsEmpty());
  EXPECT_THAT(bridge_.OpenSessions(), IsEmpty());
}

TEST_F(TaskTest, AResumedTaskReplaysItsLastNavigationAndGoesOn) {
  Assignment a = Leased(TabWorkflow({"navigate", "switch_tab", "close_tab", "click"}));
  a.Task.Step = 3;
  RecordSteps();
  ASSERT_EQ(CodeOf(engine_->Execute(Context::Background(), a)), "");
  std::vector<vantorra::testing::RecordedRequest> navigations = bridge_.Actions("navigate");
  ASSERT_EQ(navigations.size(), 1u);
  EXPECT_EQ(navigations[0].body,
            R"({"url":"https://seller-br.example.com/order","new_tab":false})");
  EXPECT_THAT(StepsSeen(), ElementsAre("click", "assert", "close"));
  // The replay's guard sent a task heartbeat of its own.
  EXPECT_THAT(Kinds(), ElementsAre("heartbeat", "heartbeat", "begin", "receipt", "begin", "receipt",
                                   "begin", "receipt"));
  EXPECT_EQ(cp_.Reports("begin")[0].request.Index, 3);
}

TEST_F(TaskTest, AReplayOutsideTheSessionBoundaryIsRefusedBeforeTheBridgeNavigates) {
  vantorra::testing::SessionBoundary boundary = vantorra::testing::PassingBoundary();
  boundary.Policy.BlockedFragments = {"/order"};
  bridge_.SetLaunchBoundary(boundary);
  Assignment a = Leased(TabWorkflow({"navigate", "click"}));
  a.Task.Step = 1;
  RecordSteps();
  ASSERT_EQ(CodeOf(engine_->Execute(Context::Background(), a)), "");
  EXPECT_THAT(ExceptionCodes(cp_), ElementsAre("policy_denied"));
  EXPECT_THAT(bridge_.Actions("navigate"), IsEmpty());
  EXPECT_THAT(StepsSeen(), IsEmpty());
}

TEST_F(TaskTest, ACloseStepThatProvedTheSessionGoneSparesTheFinalClose) {
  engine_->Hooks.executeStep = [this](const Context& ctx, Assignment& a, const Session& session,
                                      const Step& step) {
    StepOutcome out{.Observation = {.URL = std::string(kTaskOrigin) + "/order", .Found = true}};
    if (step.Action == "close") {
      out.Outcome = engine_->closeControlledSession(ctx, a, session, &out.Observation);
    }
    return out;
  };
  Assignment a = Leased(TabWorkflow({"navigate"}));
  engine_->Hooks.executeStep = [this, inner = engine_->Hooks.executeStep](
                                   const Context& ctx, Assignment& a, const Session& session,
                                   const Step& step) {
    if (step.Action == "navigate") {
      (void)engine_->Bridge.Navigate(ctx, session.ID, std::string(kTaskOrigin) + "/order");
    }
    return inner(ctx, a, session, step);
  };
  Result<void> r = engine_->Execute(Context::Background(), a);
  ASSERT_TRUE(r) << r.error();

  std::vector<Report> receipts = cp_.Reports("receipt");
  ASSERT_EQ(receipts.size(), 3u);
  ASSERT_TRUE(receipts[2].request.Closed);
  EXPECT_EQ(receipts[2].request.Closed->Method, "bridge.sessions.absent");
  EXPECT_EQ(receipts[2].request.Closed->Session, cp_.Reports("heartbeat")[0].request.Session);
  EXPECT_EQ(bridge_.Count(FakeBridge::kClose), 1u);  // the step's close only
}

// --- Every way out of a launched task closes its session --------------------------------------

// The partners and the key a case may arrange.
struct Partners {
  vantorra::testing::TestSigner& signer;
  vantorra::testing::FakeBridge& bridge;
  vantorra::testing::FakeControlPlane& cp;
};

struct LaunchedFailure {
  friend void PrintTo(const LaunchedFailure& c, std::ostream* out) { *out << c.name; }

  std::string name;
  std::function<void(Partners&, Assignment&)> arrange;
  std::vector<std::string> exceptions;  // the exception codes reported
  std::string returned;                 // Execute's code ("" for success)
};

class TaskExitTest : public TaskTest, public ::testing::WithParamInterface<LaunchedFailure> {};

TEST_P(TaskExitTest, ReportsAndClosesTheSession) {
  const LaunchedFailure& c = GetParam();
  engine_->Settings.active_wait = 200ms;
  Assignment a = Leased();
  Partners partners{signer_, bridge_, cp_};
  c.arrange(partners, a);
  EXPECT_EQ(CodeOf(engine_->Execute(Context::Background(), a)), c.returned);
  EXPECT_EQ(ExceptionCodes(cp_), c.exceptions);
  EXPECT_EQ(bridge_.Count(FakeBridge::kLaunch), 1u);
  EXPECT_EQ(bridge_.Count(FakeBridge::kClose), 1u);
  EXPECT_THAT(bridge_.OpenSessions(), IsEmpty());
  EXPECT_FALSE(engine_->activeSnapshot());
  EXPECT_THAT(cp_.Reports("receipt"), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, TaskExitTest,
    ::testing::Values(
        LaunchedFailure{"BrowserPolicyMismatch",
                        [](Partners& t, Assignment& a) {
                          a.Workflow.BrowserPolicy = "tiktok-shop-br.v2";
                          Resign(t.signer, a);
                        },
                        {"policy_denied"},
                        ""},
        LaunchedFailure{"TaskOriginOutsideTheBoundary",
                        [](Partners& t, Assignment&) {
                          vantorra::testing::SessionBoundary b =
                              vantorra::testing::PassingBoundary();
                          b.Policy.AllowedHosts = {"other.example.com"};
                          t.bridge.SetLaunchBoundary(b);
                        },
                        {"policy_denied"},
                        ""},
        LaunchedFailure{"FirstHeartbeatRefused",
                        [](Partners& t, Assignment&) {
                          t.cp.ScriptOnce(ReportRoute("heartbeat"),
                                          Reply::Error(409, "lease_expired"));
                        },
                        {},
                        "lease_expired"},
        LaunchedFailure{"SessionFailedWhileStarting",
                        [](Partners& t, Assignment&) {
                          t.bridge.SetLaunchStatuses({"starting", "failed"});
                        },
                        {"step_timeout"},
                        ""},
        LaunchedFailure{"SessionNeverActive",
                        [](Partners& t, Assignment&) { t.bridge.SetLaunchStatuses({"starting"}); },
                        {"step_timeout"},
                        ""},
        LaunchedFailure{"SessionUnreadable",
                        [](Partners& t, Assignment&) {
                          t.bridge.Script(FakeBridge::kSession, Reply::Error(500, "internal"));
                        },
                        {"session_lost"},
                        ""},
        LaunchedFailure{"SessionClosedBeforeTheFirstStep",
                        [](Partners& t, Assignment&) {
                          t.bridge.SetLaunchStatuses({"active", "closed"});
                        },
                        {"policy_denied"},
                        ""},
        LaunchedFailure{"EgressNotVerified",
                        [](Partners& t, Assignment&) {
                          t.bridge.SetObservedExitIp(platform::Sha256Hex("198.51.100.7"));
                        },
                        {"egress_verification_failed"},
                        ""},
        LaunchedFailure{"StepFailsAndNoPersonAnswers",
                        [](Partners& t, Assignment&) {
                          t.bridge.Script(FakeBridge::kEvaluate, Reply::Error(500, "internal"));
                        },
                        {"bridge_unavailable"},
                        "bridge_unavailable"}),
    [](const ::testing::TestParamInfo<LaunchedFailure>& info) { return info.param.name; });

// --- A failed step: its exception, a repair proposal, the human -------------------------------

TEST_F(TaskTest, StepErrorsOutsideTheKnownCodesAreReportedAsBridgeUnavailable) {
  for (std::string_view code : {"collection_page_changed", "tab_close_timeout",
                                "secret_broker_unavailable", "model_service_down"}) {
    SCOPED_TRACE(code);
    cp_.ClearRequests();
    RecordSteps([code](const Context&, Assignment&, const Step& step) -> Result<void> {
      if (step.Action == "wait") return Fail(std::string(code), "page text must not leak");
      return {};
    });
    std::string reported = IsStepErrorCode(code) ? std::string(code) : "bridge_unavailable";
    EXPECT_EQ(CodeOf(engine_->Execute(Context::Background(), Leased())), reported);
    EXPECT_THAT(ExceptionCodes(cp_), ElementsAre(reported));
    EXPECT_THAT(Kinds(), ElementsAre("heartbeat", "begin", "receipt", "begin", "exception"));
  }
}

TEST_F(TaskTest, AFailedStepCarriesItsObservationNotesAndProposesAVisibleTable) {
  engine_->Hooks.executeStep = [](const Context&, Assignment&, const Session&, const Step& step) {
    StepOutcome out{.Observation = {.LocatorFallback = "css", .Ambiguous = true}};
    out.Observation.Decisions.push_back(operations::DecisionTrace{});
    if (step.Action == "wait") out.Outcome = Fail("assertion_failed");
    return out;
  };
  std::vector<Locator> observed;
  engine_->Hooks.observe = [&](const Context&, bool login_tolerated, const Assignment&,
                               const Session&, const Locator& locator) {
    EXPECT_FALSE(login_tolerated);
    observed.push_back(locator);
    return StepOutcome{.Observation = {.Found = true}};
  };
  EXPECT_EQ(CodeOf(engine_->Execute(Context::Background(), Leased())), "assertion_failed");

  EXPECT_THAT(Kinds(),
              ElementsAre("heartbeat", "begin", "receipt", "begin", "exception", "repair"));
  const operations::RunnerRequest exception = cp_.Reports("exception").at(0).request;
  EXPECT_EQ(exception.Code, "assertion_failed");
  EXPECT_EQ(exception.LocatorFallback, "css");
  EXPECT_TRUE(exception.Ambiguous);
  EXPECT_EQ(exception.Decisions.size(), 1u);
  ASSERT_EQ(observed.size(), 1u);
  EXPECT_EQ(observed[0], repairLocator());
  EXPECT_EQ(cp_.Reports("repair")[0].request.Proposed, repairLocator());
}

TEST_F(TaskTest, ARepairIsProposedOnlyForItsCodesAndAFoundTable) {
  struct Case {
    std::string code;
    bool found;
    bool repair;
  };
  for (const Case& c :
       {Case{"low_confidence", true, true}, Case{"step_timeout", true, true},
        Case{"assertion_failed", false, false}, Case{"policy_denied", true, false}}) {
    SCOPED_TRACE(c.code);
    cp_.ClearRequests();
    RecordSteps(
        [&c](const Context&, Assignment&, const Step&) -> Result<void> { return Fail(c.code); });
    engine_->Hooks.observe = [&c](const Context&, bool, const Assignment&, const Session&,
                                  const Locator&) {
      return StepOutcome{.Observation = {.Found = c.found}};
    };
    (void)engine_->Execute(Context::Background(), Leased());
    EXPECT_EQ(cp_.Reports("repair").size(), c.repair ? 1u : 0u);
  }
}

TEST_F(TaskTest, AHumanResolvedStepCountsAsDoneWithoutAReceipt) {
  Assignment a = Leased();
  a.Task.GoalID = "goal-1";
  cp_.Script(ReportRoute("command"), Reply::Of(CoDriveCommand{.ID = "cmd"}));
  RecordSteps([](const Context&, Assignment&, const Step& step) -> Result<void> {
    if (step.Action == "wait" || step.Action == "close") return Fail("login_expired");
    return {};
  });
  std::vector<std::string> waits;
  engine_->Hooks.waitHuman = [&](const Context&, std::string_view code, Assignment& wa,
                                 const Session& session, const Step& step) -> Result<void> {
    waits.push_back(std::string(code) + "@" + step.ID);
    std::optional<Live> live = engine_->activeSnapshot();
    EXPECT_TRUE(live && live->Human);
    EXPECT_TRUE(wa.Command);
    EXPECT_FALSE(session.Closing);  // the launched session, not the step's copy
    if (step.Action == "close") {   // the human closed the browser
      (void)engine_->Bridge.Close(Context::Background(), session.ID);
    }
    return {};
  };
  std::vector<bool> had_command;
  engine_->Hooks.executeStep = [&, inner = engine_->Hooks.executeStep](
                                   const Context& ctx, Assignment& sa, const Session& session,
                                   const Step& step) {
    std::optional<Live> live = engine_->activeSnapshot();
    EXPECT_TRUE(live && !live->Human);
    return inner(ctx, sa, session, step);
  };
  ASSERT_EQ(CodeOf(engine_->Execute(Context::Background(), a)), "");

  EXPECT_THAT(waits, ElementsAre("login_expired@orders-ready", "login_expired@close"));
  EXPECT_THAT(Kinds(), ElementsAre("heartbeat", "command", "begin", "receipt", "command", "begin",
                                   "exception", "command", "begin", "receipt", "command", "begin",
                                   "exception"));
  // The human's close spared the final one.
  EXPECT_EQ(bridge_.Count(FakeBridge::kClose), 1u);
}

TEST_F(TaskTest, AFailedExceptionReportEndsTheTaskWithTheStepsError) {
  cp_.Script(ReportRoute("exception"), Reply::Error(409, "lease_expired"));
  bool waited = false;
  engine_->Hooks.waitHuman = [&](const Context&, std::string_view, Assignment&, const Session&,
                                 const Step&) -> Result<void> {
    waited = true;
    return {};
  };
  RecordSteps([](const Context&, Assignment&, const Step&) -> Result<void> {
    return Fail("result_uncertain");
  });
  EXPECT_EQ(CodeOf(engine_->Execute(Context::Background(), Leased())), "result_uncertain");
  EXPECT_FALSE(waited);
  EXPECT_EQ(bridge_.Count(FakeBridge::kClose), 1u);
}

// --- The lease heartbeat ------------------------------------------------------------------------

TEST_F(TaskTest, TheLeaseHeartbeatRunsWhileAStepWaitsAndCarriesTheCurrentCommand) {
  engine_->Settings.lease_interval = 20ms;
  Assignment a = Leased();
  a.Task.GoalID = "goal-1";
  cp_.Script(ReportRoute("command"), Reply::Of(CoDriveCommand{.ID = "cmd-live"}));
  // The task heartbeats of the running task (the launch heartbeats name no session).
  auto beats = [this] {
    std::vector<Report> out;
    for (Report& r : cp_.Reports("heartbeat")) {
      if (!r.request.Session.empty()) out.push_back(std::move(r));
    }
    return out;
  };
  auto beats_with_command = [&beats] {
    return std::ranges::count_if(beats(),
                                 [](const Report& r) { return r.request.CommandID == "cmd-live"; });
  };
  RecordSteps([&](const Context&, Assignment&, const Step& step) -> Result<void> {
    if (step.Action == "wait") {
      EXPECT_TRUE(Eventually([&] { return beats_with_command() >= 2; }));
    }
    return {};
  });
  ASSERT_EQ(CodeOf(engine_->Execute(Context::Background(), a)), "");
  std::vector<Report> seen = beats();
  ASSERT_GE(seen.size(), 3u);  // the first heartbeat and at least two beats
  for (const Report& r : seen)
    EXPECT_EQ(r.request.Session, seen.front().request.Session);
  // Sync ran with the beats.
  EXPECT_GE(bridge_.Count(FakeBridge::kManifest), 2u);
}

TEST_F(TaskTest, ALostLeaseOrABridgeFailingItsCheckEndsTheStepAndTheTask) {
  for (bool bridge_fails : {false, true}) {
    SCOPED_TRACE(bridge_fails ? "bridge" : "lease");
    cp_.ClearRequests();
    bridge_.SetConnected(true);
    cp_.Script(ReportRoute("heartbeat"), Reply::Json(json::Object{}));
    engine_->Settings.lease_interval = 20ms;
    RecordSteps([&](const Context& ctx, Assignment&, const Step& step) -> Result<void> {
      if (step.Action != "wait") return {};
      if (bridge_fails) {
        bridge_.SetConnected(false);
      } else {
        cp_.Script(ReportRoute("heartbeat"), Reply::Error(409, "lease_expired"));
      }
      if (!ctx.WaitFor(10s)) return Fail("test_waited_too_long");
      return Fail("step_timeout");
    });
    Result<void> r = engine_->Execute(Context::Background(), Leased());
    EXPECT_FALSE(r);
    EXPECT_THAT(cp_.Reports("receipt").size(), 1u);    // the first step's only
    EXPECT_THAT(cp_.Reports("exception"), IsEmpty());  // the task context had ended
    EXPECT_THAT(bridge_.OpenSessions(), IsEmpty());
  }
}

}  // namespace
}  // namespace vantorra::runner
