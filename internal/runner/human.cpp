// The wait for a human after a failed step (Engine::waitHuman): the heartbeat poll with the
// ticket's handover and return, the check of an operator's assertion against the page itself
// (Engine::checkAssertion), and the "assert-resume" report with its recovery when the control
// plane refuses it.
#include <chrono>
#include <mutex>
#include <string>
#include <utility>

#include "internal/operations/digest.h"
#include "internal/operations/inspection.h"
#include "internal/operations/origin.h"
#include "internal/runner/engine.h"

namespace vantorra::runner {
namespace {

using operations::HumanState;
using operations::Observation;
using operations::Step;
using platform::Fail;

constexpr std::string_view kNeedsHuman = "needs_human";
constexpr std::string_view kAwaitingAssertion = "awaiting_assertion";
constexpr std::string_view kRunning = "running";
constexpr std::string_view kAssertionFailed = "assertion_failed";

// The nearest "navigate" step before `index`; nullptr when there is none.
const Step* NavigationBefore(const operations::Workflow& workflow, std::int64_t index) {
  for (std::int64_t i = index - 1; i >= 0; --i) {
    const Step& s = workflow.Steps[static_cast<std::size_t>(i)];
    if (s.Action == "navigate") return &s;
  }
  return nullptr;
}

// Whether a check's observation shows what the assertion claims.
bool Matches(const Observation& seen, std::string_view expect) {
  return seen.Found && (expect.empty() || expect == "visible" || expect == seen.PageKind);
}

// The task heartbeat of the wait, its reply read into `human` (emptied first).
Result<void> HumanHeartbeat(Engine& engine, const Context& ctx, const Assignment& a,
                            const Session& session, HumanState* human) {
  *human = HumanState{};
  return engine.report(ctx, a, "heartbeat", RunnerRequest{.Session = session.ID}, human);
}

// The "assert-resume" report of a matched check.
Result<void> ReportAssertResume(Engine& engine, const Context& ctx, const Assignment& a,
                                const std::string& assertion, Observation seen) {
  Result<std::string> origin = operations::Origin(seen.URL);
  return engine.report(ctx, a, "assert-resume",
                       RunnerRequest{.ChannelReceipt = std::move(seen.ChannelReceipt),
                                     .AssertionID = assertion,
                                     .Closed = std::move(seen.Closed),
                                     .Report = std::move(seen.Report),
                                     .Records = std::move(seen.Records),
                                     .Index = a.Task.Step,
                                     .Digest = std::move(seen.Digest),
                                     .Screenshot = std::move(seen.ScreenshotHash),
                                     .Origin = origin ? std::move(*origin) : std::string(),
                                     .Count = seen.Count,
                                     .Code = "asserted"});
}

// Ends the open handoff, taking the session back, on every way out of the wait. Its context is
// never cancelled, so the session is handed back even when the task's context has ended.
class HandoffEnd {
 public:
  HandoffEnd(Engine& engine, const Assignment& assignment, const Session& session)
      : engine_(engine), assignment_(assignment), session_(session) {}
  HandoffEnd(const HandoffEnd&) = delete;
  HandoffEnd& operator=(const HandoffEnd&) = delete;
  ~HandoffEnd() {
    engine_.endHandoff(Context::Background(), /*resume=*/true, kHandoffResumed, assignment_,
                       session_);
  }

 private:
  Engine& engine_;
  const Assignment& assignment_;
  const Session& session_;
};

}  // namespace

CheckTarget ChooseCheckTarget(const operations::Workflow& workflow, const Step& step) {
  CheckTarget target{.Locator = step.Locator};
  for (const Step& s : workflow.Steps) {
    if (s.Action == "assert") target = CheckTarget{.Locator = s.Locator, .Expect = s.Expect};
  }
  if (step.Action == "verify") {
    target = CheckTarget{.Locator = step.Postcondition.value_or(operations::Locator{}),
                         .Expect = step.PostExpect};
  }
  return target;
}

StepOutcome Engine::checkAssertion(const Context& ctx, const Assignment& a, const Session& launched,
                                   const Step& step) {
  const CheckTarget target = ChooseCheckTarget(a.Workflow, step);
  Session session = launched;
  session.Closing = step.Action == "close";
  auto within_step = [&step](const Context& parent, auto&& body) {
    auto [step_ctx, end_step] = platform::WithTimeout(parent, std::chrono::seconds(step.Timeout));
    StepOutcome out = body(step_ctx);
    end_step();
    return out;
  };

  std::lock_guard browser(browserMu);
  StepOutcome out;
  if (step.Channel) {
    out.Outcome = Fail("policy_denied", "no channel resume in this build");
  } else if (operations::IsNativeLoginStep(step)) {
    out.Outcome = Fail("approval_required", "no native login resume in this build");
  } else if (step.VideoCollection) {
    out.Outcome = Fail("policy_denied", "no video collection resume in this build");
  } else if (step.Collection) {
    if (const Step* navigate = NavigationBefore(a.Workflow, a.Task.Step)) {
      if (Result<void> ok = preAction(ctx, /*allow_blank=*/false, a, session); !ok) {
        return {.Outcome = ok};
      }
      if (Result<ActionResult> sent =
              Bridge.Navigate(ctx, session.ID, a.Task.Origin + navigate->Path);
          !sent) {
        return {.Outcome = Fail(std::move(sent.error()))};
      }
    }
    out = within_step(ctx, [&](const Context& c) { return collect(c, a, session, step); });
  } else if (step.Report) {
    out.Outcome = Fail("policy_denied", "no report reading in this build");
  } else {
    if (Result<void> ok = preAction(ctx, /*allow_blank=*/false, a, session); !ok) {
      return {.Outcome = ok};
    }
    out = observe(ctx, /*login_tolerated=*/false, a, session, target.Locator);
    if (out.Outcome && step.Action == "assert" &&
        operations::SupportedInspectionVersion(a.Workflow.InspectionVersion)) {
      if (static_cast<std::int64_t>(out.Observation.Records.size()) != out.Observation.Count) {
        out.Outcome = Fail(std::string(kAssertionFailed), "records and count differ");
      } else {
        out = confirmObservation(ctx, /*login_tolerated=*/false, a, session, target.Locator,
                                 out.Observation);
      }
    }
    if (out.Outcome && Matches(out.Observation, target.Expect) && step.Action == "close") {
      out = within_step(ctx, [&](const Context& c) {
        StepOutcome closed{.Observation = out.Observation};
        closed.Outcome = closeControlledSession(c, a, session, &closed.Observation);
        return closed;
      });
    }
  }
  if (out.Outcome && !Matches(out.Observation, target.Expect)) {
    out.Outcome = Fail(std::string(kAssertionFailed), "the page does not show the assertion");
  }
  return out;
}

Result<void> Engine::waitHuman(const Context& ctx, std::string_view code, Assignment& assignment,
                               const Session& session, const Step& step) {
  if (Hooks.waitHuman) return Hooks.waitHuman(ctx, code, assignment, session, step);
  HandoffEnd end_handoff(*this, assignment, session);
  HumanState human;
  for (;;) {
    if (Result<void> paused = platform::pause(ctx, Settings.human_poll); !paused) return paused;
    if (Result<void> beat = HumanHeartbeat(*this, ctx, assignment, session, &human); !beat) {
      return beat;
    }

    if (human.Status == kNeedsHuman && human.TicketStatus == "claimed") {
      if (human.HandoffMode != "local_window" && !human.OperatorSessionID.empty() &&
          Control.ConfirmOperatorSession(ctx, human.OperatorSessionID)) {
        continue;  // the operator drives through the confirmed session
      }
      beginHandoff(ctx, code, assignment, session, step, human);
      continue;
    }
    if (human.TicketStatus == "open") {
      endHandoff(ctx, /*resume=*/true, kHandoffResumed, assignment, session);
    }
    if (human.Status != kAwaitingAssertion) continue;
    if (human.Step != assignment.Task.Step || human.AssertionID.empty()) {
      return Fail("assertion_stale", "an assertion for step " + std::to_string(human.Step));
    }

    const std::string assertion = human.AssertionID;
    endHandoff(ctx, /*resume=*/true, kHandoffResumed, assignment, session);
    if (!assignment.Task.GoalID.empty()) {
      operations::CoDriveCommand command;
      const RunnerRequest request{
          .IdempotencyKey = operations::Hash(assignment.Task.ID + ":assertion:" + assertion),
          .AssertionID = assertion,
          .Index = assignment.Task.Step};
      if (Result<void> ok = report(ctx, assignment, "command", request, &command); !ok) return ok;
      assignment.Command = std::move(command);
      updateActive([&](Live& live) { live.Assignment.Command = assignment.Command; });
    }
    StepOutcome checked = checkAssertion(ctx, assignment, session, step);
    if (!checked.Outcome) {
      (void)report(ctx, assignment, "exception",
                   RunnerRequest{.Code = std::string(kAssertionFailed)});
      continue;
    }

    Result<void> resumed =
        ReportAssertResume(*this, ctx, assignment, assertion, std::move(checked.Observation));
    if (resumed) return {};
    if (Result<void> beat = HumanHeartbeat(*this, ctx, assignment, session, &human); !beat) {
      return resumed;
    }
    const bool new_assertion = human.Status == kAwaitingAssertion &&
                               human.Step == assignment.Task.Step && human.AssertionID != assertion;
    if (human.Status == kNeedsHuman || new_assertion) continue;
    if (human.Status == kRunning && human.Step == assignment.Task.Step + 1) return {};
    return resumed;
  }
}

}  // namespace vantorra::runner
