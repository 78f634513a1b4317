// A leased task executed by the runner's Engine against the development bridge with real headless
// Chromium and a loopback control plane (CTest label "browser"): the launch with the workflow's
// allowed-script list, the session checks and re-reads, the lease heartbeat beside a running
// step, the step reports, and the session's end. Step execution is scripted (Hooks.executeStep)
// but drives the real browser through the Engine's own bridge client.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/devbridge/browser_test_support.h"
#include "internal/operations/programs.h"
#include "internal/runner/engine.h"
#include "internal/runner/scripts.h"
#include "internal/testing/assignments.h"
#include "internal/testing/eventually.h"
#include "internal/testing/fake_control_plane.h"
#include "internal/testing/test_signer.h"
#include "internal/testing/workflows.h"

namespace vantorra::devbridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using operations::Assignment;
using operations::PageProgram;
using operations::Step;
using platform::CodeOf;
using platform::Fail;
using runner::Session;
using runner::StepOutcome;
using vantorra::testing::Eventually;
using vantorra::testing::FakeControlPlane;

// The demo store's origin, served from the sites folder and allowed by every session boundary.
constexpr std::string_view kStoreOrigin = "https://seller-br.tiktok.com";

using Report = FakeControlPlane::Report;

class TaskExecutionBrowserTest : public BridgeBrowserTest {
 protected:
  TaskExecutionBrowserTest() : BridgeBrowserTest("devbridge-task-") {}

  // The real timings shortened; the lease heartbeat beats every kLease.
  static constexpr auto kLease = 100ms;
  static runner::EngineSettings Settings() {
    return runner::EngineSettings{.task_limit = 120s,
                                  .launch_limit = 90s,
                                  .lease_interval = kLease,
                                  .active_wait = 30s,
                                  .active_poll = 20ms,
                                  .close_limit = 5s,
                                  .close_poll = 20ms};
  }

  void SetUp() override {
    BridgeBrowserTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(cp_.Start());
    Result<runner::Client> control =
        runner::NewClient(cp_.BaseUrl(), std::string(FakeControlPlane::kDefaultToken), false);
    ASSERT_TRUE(control) << control.error();
    engine_ = std::make_unique<runner::Engine>(runner::ControlPlaneClient(std::move(*control)),
                                               bridge_, Settings());
    engine_->TrustedKey = signer_.PublicKeyBase64();
  }

  void TearDown() override {
    engine_.reset();
    cp_.Stop();
    BridgeBrowserTest::TearDown();
  }

  // The order reading task (open "/order", wait for the table, assert, close) for the bridge's
  // demo account at the demo store's origin, signed by the engine's trusted key.
  Assignment DemoTask() {
    Assignment a =
        vantorra::testing::LeasedAssignment(signer_, vantorra::testing::OrderReadingWorkflow());
    a.Task.Origin = std::string(kStoreOrigin);
    a.Envelope.Origins = {a.Task.Origin};
    a.Account.NativeID = "1";
    vantorra::testing::Resign(signer_, a);
    return a;
  }

  // The task's reports in arrival order.
  std::vector<Report> TaskReports() const {
    std::vector<Report> out;
    for (Report& r : cp_.Reports()) {
      if (r.task_id == "task-1") out.push_back(std::move(r));
    }
    return out;
  }
  // How many task heartbeats named `session` (the launch heartbeat names none).
  std::size_t LeaseBeats(const std::string& session) const {
    std::vector<Report> beats = cp_.Reports("heartbeat");
    return static_cast<std::size_t>(std::ranges::count_if(
        beats, [&](const Report& r) { return r.request.Session == session; }));
  }

  // The step hook shared by the tests, on Execute's thread: the step must work on the launched
  // session, which the bridge lists as active and the engine publishes as the task in
  // progress. "navigate" really navigates; the "wait" step evaluates the program it would read
  // the page with (allowed) and one the task never uses (refused); the "assert" step stays until
  // three lease heartbeats of the session have arrived; a "close" step closes through
  // closeControlledSession when `controlled_close`, else it only succeeds. The observation
  // carries the page's address as the bridge reports it.
  StepOutcome RunStep(const Context& ctx, Assignment& a, const Session& session, const Step& step,
                      bool controlled_close) {
    steps_.push_back(step.ID);
    if (session_id_.empty()) session_id_ = session.ID;
    EXPECT_EQ(session.ID, session_id_) << "every step works on the launched session";
    EXPECT_EQ(session.Closing, step.Action == "close") << step.ID;
    std::optional<runner::Live> live = engine_->activeSnapshot();
    EXPECT_TRUE(live && live->Session.ID == session.ID && live->Assignment.Task.Step == a.Task.Step)
        << step.ID;

    Result<Session> read = engine_->Bridge.Session(ctx, session.ID);
    if (!read) return StepOutcome{.Outcome = Fail(read.error())};
    EXPECT_EQ(read->Status, "active") << step.ID;
    Result<std::vector<std::string>> listed = engine_->Bridge.SessionIDs(ctx);
    EXPECT_TRUE(listed && std::ranges::find(*listed, session.ID) != listed->end()) << step.ID;

    operations::Observation seen{
        .Found = true, .Digest = "digest-" + step.ID, .ScreenshotHash = "shot-" + step.ID};
    if (step.Action == "navigate") {
      Result<runner::ActionResult> went =
          engine_->Bridge.Navigate(ctx, session.ID, a.Task.Origin + step.Path);
      if (!went) return StepOutcome{.Outcome = Fail(went.error())};
      EXPECT_TRUE(went->OK);
    } else if (step.Action == "wait") {
      CheckAllowedScripts(ctx, a, session, step);
    } else if (step.Action == "assert") {
      // Three beats: the first may have sent its Sync before the counts were taken.
      const std::size_t syncs = cp_.Count(FakeControlPlane::kHeartbeat);
      const std::size_t before = LeaseBeats(session.ID);
      EXPECT_TRUE(Eventually([&] { return LeaseBeats(session.ID) >= before + 3; }, 40 * kLease))
          << "lease heartbeats while the step runs";
      EXPECT_GE(cp_.Count(FakeControlPlane::kHeartbeat), syncs + 2) << "Sync before each beat";
    } else if (step.Action == "close" && controlled_close) {
      Result<void> closed = engine_->closeControlledSession(ctx, a, session, &seen);
      if (!closed) return StepOutcome{.Observation = seen, .Outcome = closed};
      return StepOutcome{.Observation = seen};
    }
    read = engine_->Bridge.Session(ctx, session.ID);
    if (!read) return StepOutcome{.Outcome = Fail(read.error())};
    seen.URL = read->URL;
    return StepOutcome{.Observation = seen};
  }

  // The session was launched with the assignment's allowed-script list: the page program this
  // step reads with is on the list and evaluates on the real page; a program the list leaves
  // out (the semantic orders program, for another inspection version) is refused.
  void CheckAllowedScripts(const Context& ctx, const Assignment& a, const Session& session,
                           const Step& step) {
    Result<std::vector<std::string>> allowed = runner::assignmentScripts(a);
    ASSERT_TRUE(allowed) << allowed.error();
    Result<PageProgram> program = operations::ObservationProgram(a.Workflow.InspectionVersion);
    ASSERT_TRUE(program) << program.error();
    Result<std::string> listed = operations::BuildProgram(*program, step.Locator);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_NE(std::ranges::find(*allowed, operations::ScriptSHA256(*listed)), allowed->end());
    Result<json::Value> value = engine_->Bridge.Evaluate(ctx, session.ID, *listed);
    ASSERT_TRUE(value) << value.error();
    EXPECT_TRUE(value->IsObject()) << "the program's observation of the real page";

    Result<std::string> unlisted =
        operations::BuildProgram(PageProgram::kSemanticOrders, step.Locator);
    ASSERT_TRUE(unlisted) << unlisted.error();
    EXPECT_EQ(std::ranges::find(*allowed, operations::ScriptSHA256(*unlisted)), allowed->end());
    EXPECT_EQ(CodeOf(engine_->Bridge.Evaluate(ctx, session.ID, *unlisted)),
              "script_hash_not_allowed");
    evaluated_ = true;
  }

  // Runs the demo task to its end with the step hook above; the result of Execute.
  Result<void> Execute(bool controlled_close) {
    engine_->Hooks.executeStep = [this, controlled_close](const Context& ctx, Assignment& a,
                                                          const Session& session, const Step& s) {
      return RunStep(ctx, a, session, s, controlled_close);
    };
    return engine_->Execute(ctx_, DemoTask());
  }

  // The reports of a task whose steps all succeeded: the first heartbeat with the session before
  // anything else but launch heartbeats, then begin and receipt per step, with lease heartbeats
  // of the session in between and at least three while the assert step ran; never an exception.
  // A launch heartbeat (the lease only) may arrive late: one the keeper had sent when the launch
  // ended is abandoned by the runner but can still reach the control plane. Returns the receipts.
  std::vector<Report> CheckReports() {
    std::vector<std::string> sequence;
    std::vector<Report> receipts;
    bool named = false;  // the first heartbeat with the session has arrived
    std::size_t beats_in_assert = 0;
    for (const Report& r : TaskReports()) {
      EXPECT_EQ(r.decode_error, "");
      EXPECT_EQ(r.request.Lease, "lease-1");
      if (r.kind == "heartbeat" && r.request.Session.empty()) continue;  // the launch's
      if (r.kind == "heartbeat") {
        EXPECT_EQ(r.request.Session, session_id_) << "a task heartbeat names the session";
        named = true;
        if (!sequence.empty() && sequence.back() == "begin 2") ++beats_in_assert;
        continue;
      }
      EXPECT_TRUE(named) << r.kind << " before the first heartbeat with the session";
      sequence.push_back(r.kind + " " + std::to_string(r.request.Index));
      if (r.kind == "receipt") receipts.push_back(r);
    }
    EXPECT_EQ(sequence, (std::vector<std::string>{"begin 0", "receipt 0", "begin 1", "receipt 1",
                                                  "begin 2", "receipt 2", "begin 3", "receipt 3"}));
    EXPECT_GE(beats_in_assert, 3u);
    return receipts;
  }

  // The session is gone from the bridge, and with it its browser profile; no task is active.
  void CheckSessionGone() {
    Result<std::vector<std::string>> listed = engine_->Bridge.SessionIDs(ctx_);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(std::ranges::find(*listed, session_id_), listed->end());
    EXPECT_EQ(CodeOf(engine_->Bridge.Session(ctx_, session_id_)), "not_found");
    EXPECT_TRUE(fs::is_empty(base_ / "profiles"));
    EXPECT_FALSE(engine_->activeSnapshot());
  }

  vantorra::testing::TestSigner signer_;
  FakeControlPlane cp_;
  std::unique_ptr<runner::Engine> engine_;
  std::vector<std::string> steps_;  // the steps the hook ran, in order (Execute's thread)
  std::string session_id_;          // the session the first step was given
  bool evaluated_ = false;          // the allowed-script check ran
};

TEST_F(TaskExecutionBrowserTest, RunsEveryStepUnderTheLeaseAndClosesTheSessionAtTheEnd) {
  Result<void> done = Execute(/*controlled_close=*/false);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(steps_, (std::vector<std::string>{"open", "orders-ready", "verify", "close"}));
  ASSERT_FALSE(session_id_.empty());
  EXPECT_TRUE(evaluated_);

  std::vector<Report> receipts = CheckReports();
  ASSERT_EQ(receipts.size(), 4u);
  for (const Report& r : receipts) {
    SCOPED_TRACE("receipt " + std::to_string(r.request.Index));
    // The page is on the store after the navigation; the receipt names its origin and carries
    // the session's egress evidence, which the re-read before the step proved.
    EXPECT_EQ(r.request.Origin, kStoreOrigin);
    EXPECT_EQ(r.request.Digest, "digest-" + steps_[static_cast<std::size_t>(r.request.Index)]);
    ASSERT_TRUE(r.request.Runtime);
    EXPECT_EQ(r.request.Runtime->Session, session_id_);
    EXPECT_FALSE(r.request.Closed);
  }
  // The last step left the session open: Execute closed it on its way out.
  CheckSessionGone();
}

TEST_F(TaskExecutionBrowserTest, ACloseStepProvesTheSessionGoneInItsReceipt) {
  Result<void> done = Execute(/*controlled_close=*/true);
  ASSERT_TRUE(done) << done.error();
  ASSERT_FALSE(session_id_.empty());

  std::vector<Report> receipts = CheckReports();
  ASSERT_EQ(receipts.size(), 4u);
  const Report& last = receipts.back();
  ASSERT_TRUE(last.request.Closed);
  EXPECT_EQ(last.request.Closed->Session, session_id_);
  EXPECT_EQ(last.request.Closed->Method, "bridge.sessions.absent");
  EXPECT_EQ(last.request.Origin, "") << "a closed session's observation has no page";
  for (std::size_t i = 0; i + 1 < receipts.size(); ++i)
    EXPECT_FALSE(receipts[i].request.Closed);
  CheckSessionGone();
}

}  // namespace
}  // namespace vantorra::devbridge
