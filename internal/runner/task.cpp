// Task execution: one leased task from its checks to the close of its browser session
// (Engine::Execute), with the lease heartbeat that runs beside it, the restore of a resumed
// task's page, and the step loop with its reports.
#include <string>
#include <thread>
#include <utility>

#include "internal/operations/digest.h"
#include "internal/operations/origin.h"
#include "internal/operations/policy.h"
#include "internal/operations/validation.h"
#include "internal/platform/log.h"
#include "internal/platform/thread.h"
#include "internal/runner/engine.h"
#include "internal/runner/scripts.h"
#include "internal/runner/step_codes.h"

namespace vantorra::runner {
namespace {

using operations::Step;
using platform::Fail;

// The lease heartbeat of a running task, on a thread of its own: every interval, Sync and then
// the task heartbeat for the assignment as it is in the engine's live record. A failure of
// either ends the task (its context) and the heartbeat. Stop (or the destructor) ends the
// thread and joins it; it returns as soon as the call in flight gives up.
class LeaseHeartbeat {
 public:
  LeaseHeartbeat(Engine& engine, const Context& task_ctx, platform::CancelFunc end_task,
                 std::string session_id)
      : engine_(engine), end_task_(std::move(end_task)), session_id_(std::move(session_id)) {
    auto [ctx, stop] = platform::WithCancel(task_ctx);
    stop_ = std::move(stop);
    Result<std::thread> started =
        platform::StartThread([this, ctx = std::move(ctx)] { Beat(ctx); });
    if (!started) {
      // A task whose lease cannot be kept ends as on a failed heartbeat.
      platform::LogLine("task lease heartbeat failed: ", started.error().code());
      end_task_();
      return;
    }
    thread_ = std::move(*started);
  }
  LeaseHeartbeat(const LeaseHeartbeat&) = delete;
  LeaseHeartbeat& operator=(const LeaseHeartbeat&) = delete;
  ~LeaseHeartbeat() { Stop(); }

  void Stop() {
    if (!thread_.joinable()) return;
    stop_();
    thread_.join();
  }

 private:
  void Beat(const Context& ctx) {
    while (!ctx.WaitFor(engine_.Settings.lease_interval)) {
      Result<void> beat = engine_.Sync(ctx);
      if (beat) {
        std::optional<Assignment> current;
        engine_.updateActive([&current](Live& live) { current = live.Assignment; });
        if (!current) return;
        beat = engine_.report(ctx, *current, "heartbeat", RunnerRequest{.Session = session_id_});
      }
      if (!beat) {
        if (ctx.Done()) return;  // stopped, or the task ended anyway
        platform::LogLine("task lease heartbeat failed: ", beat.error().code());
        end_task_();
        return;
      }
    }
  }

  Engine& engine_;
  platform::CancelFunc end_task_;
  const std::string session_id_;
  platform::CancelFunc stop_;
  std::thread thread_;
};

// The checks of a launched session against its task ("policy_denied").
Result<void> CheckLaunched(const Session& session, const Assignment& a) {
  if (std::to_string(session.Account) != a.Account.NativeID) {
    return Fail("policy_denied", "session account");
  }
  if (session.ID.empty()) return Fail("policy_denied", "session id");
  if (Result<void> ok = session.Boundary.Check(a.Task.Origin); !ok) {
    return Fail("policy_denied", "task origin outside the session boundary");
  }
  if (session.Boundary.LoginAuthorized != AllowsLogin(a.Envelope)) {
    return Fail("policy_denied", "login authorisation");
  }
  if (!a.Workflow.BrowserPolicy.empty() &&
      session.Boundary.Policy.Version != a.Workflow.BrowserPolicy) {
    return Fail("policy_denied", "browser policy");
  }
  return {};
}

// The steps a resumed task walks back over before its step index: an unmatched "switch_tab"
// (one whose tab no later "close_tab" closed again) means the tab it chose is unknown now.
// Returns the index of the nearest "navigate" before `from`, or -1 when there is none.
Result<std::int64_t> ResumeWalk(const operations::json::List<Step>& steps, std::int64_t from) {
  int closed = 0;
  for (std::int64_t i = from - 1; i >= 0; --i) {
    const std::string& action = steps[static_cast<std::size_t>(i)].Action;
    if (action == "close_tab") {
      ++closed;
    } else if (action == "switch_tab") {
      if (closed == 0) return Fail("session_lost", "unmatched switch_tab");
      --closed;
    } else if (action == "navigate") {
      break;
    }
  }
  for (std::int64_t i = from - 1; i >= 0; --i) {
    if (steps[static_cast<std::size_t>(i)].Action == "navigate") return i;
  }
  return -1;
}

// The code a failed session re-read before a step is reported with.
std::string RereadCode(const Error& error) {
  for (std::string_view code : {"egress_verification_failed", "session_lost", "policy_denied"}) {
    if (error == code) return std::string(code);
  }
  return "bridge_unavailable";
}

// The failures after which the page is observed for a table to propose as a repair.
bool ProposesRepair(std::string_view code) {
  return code == "assertion_failed" || code == "low_confidence" || code == "step_timeout";
}

// Reports an exception with `code` alone; the report's result.
Result<void> ReportException(Engine& engine, const Context& ctx, const Assignment& a,
                             std::string code) {
  return engine.report(ctx, a, "exception", RunnerRequest{.Code = std::move(code)});
}

// Waits until the launched session is "active": reads it every Settings.active_poll for at most
// Settings.active_wait. "session_lost" when a read fails in time, "step_timeout" for any other
// status than "starting" or when the time is up.
Result<void> WaitActive(Engine& engine, const Context& ctx, const Session& launched) {
  auto [wait_ctx, end_wait] = platform::WithTimeout(ctx, engine.Settings.active_wait);
  Result<void> waited;
  for (;;) {
    Result<Session> read = GetSession(wait_ctx, engine.Bridge, launched.ID);
    if (!read) {
      waited = Fail(wait_ctx.Done() ? "step_timeout" : "session_lost", read.error().code());
      break;
    }
    if (read->Status == "active") break;
    if (read->Status != "starting") {
      waited = Fail("step_timeout", "session " + read->Status);
      break;
    }
    if (!platform::pause(wait_ctx, engine.Settings.active_poll)) {
      waited = Fail("step_timeout", "session still starting");
      break;
    }
  }
  end_wait();
  return waited;
}

// Restores the page of a task resumed at a.Task.Step: the resume walk, then the nearest
// navigation before the step again. "session_lost" or "policy_denied".
Result<void> Restore(Engine& engine, const Context& ctx, const Assignment& a,
                     const Session& launched) {
  Result<std::int64_t> navigate = ResumeWalk(a.Workflow.Steps, a.Task.Step);
  if (!navigate) return Fail(std::move(navigate.error()));
  if (*navigate < 0) return {};
  const Step& step = a.Workflow.Steps[static_cast<std::size_t>(*navigate)];
  const std::string url = a.Task.Origin + step.Path;
  if (Result<void> ok = launched.Boundary.Check(url); !ok) {
    return Fail("policy_denied", "replayed navigation outside the boundary");
  }
  if (Result<void> ok = engine.preAction(ctx, /*allow_blank=*/true, a, launched); !ok) {
    return Fail("policy_denied", "replay guard: " + ok.error().code());
  }
  if (Result<ActionResult> ok = engine.Bridge.Navigate(ctx, launched.ID, url); !ok) {
    return Fail("session_lost", "replay: " + ok.error().code());
  }
  return {};
}

// Sets the assignment's copy in the live record to `a` (and the human mark to `human`).
void Publish(Engine& engine, const Assignment& a, bool human) {
  engine.updateActive([&](Live& live) {
    live.Assignment = a;
    live.Human = human;
  });
}

// One failed step: its exception report, a repair proposal when a table is visible, and the
// wait for a human. Success means the human resolved the step.
Result<void> StepFailed(Engine& engine, const Context& ctx, Assignment& a, const Session& launched,
                        const Session& current, const Step& step, const StepOutcome& outcome) {
  const Error& error = outcome.Outcome.error();
  const std::string code = ReportedStepCode(error.code());
  if (!IsStepErrorCode(error.code())) {
    platform::LogLine("task ", a.Task.ID, " step ", a.Task.Step, " failed: ", error.code());
  }
  const operations::Observation& seen = outcome.Observation;
  Result<void> reported = engine.report(ctx, a, "exception",
                                        RunnerRequest{.Decisions = seen.Decisions,
                                                      .LocatorFallback = seen.LocatorFallback,
                                                      .Ambiguous = seen.Ambiguous,
                                                      .Code = code});
  if (!reported) return outcome.Outcome;

  if (ProposesRepair(code)) {
    const operations::Locator table = repairLocator();
    StepOutcome repair = engine.observe(ctx, /*login_tolerated=*/false, a, current, table);
    if (repair.Outcome && repair.Observation.Found) {
      (void)engine.report(ctx, a, "repair", RunnerRequest{.Proposed = table, .Index = a.Task.Step});
    }
  }

  Publish(engine, a, /*human=*/true);
  if (Result<void> waited = engine.waitHuman(ctx, code, a, launched, step); !waited) {
    return waited;
  }
  a.Command.reset();
  Publish(engine, a, /*human=*/false);
  return {};
}

// The steps from a.Task.Step to the last, each re-reading the session, reporting its command
// (goal tasks), begin and receipt, or its failure. Sets `closed` when a step closed the
// session.
Result<void> RunSteps(Engine& engine, const Context& ctx, Assignment& a, const Session& launched,
                      bool& closed) {
  const std::size_t count = a.Workflow.Steps.size();
  for (auto i = static_cast<std::size_t>(a.Task.Step); i < count; ++i) {
    const Step& step = a.Workflow.Steps[i];
    const auto index = static_cast<std::int64_t>(i);
    a.Task.Step = index;
    Publish(engine, a, /*human=*/false);

    Session expected = launched;
    expected.Closing = step.Action == "close";
    Session current;
    if (Result<void> ok = engine.readSession(ctx, expected, &current); !ok) {
      return ReportException(engine, ctx, a, RereadCode(ok.error()));
    }

    if (!a.Task.GoalID.empty()) {
      operations::CoDriveCommand command;
      const RunnerRequest request{
          .IdempotencyKey = operations::Hash(a.Task.ID + ":" + std::to_string(index)),
          .Session = launched.ID,
          .Index = index};
      if (Result<void> ok = engine.report(ctx, a, "command", request, &command); !ok) return ok;
      a.Command = std::move(command);
      Publish(engine, a, /*human=*/false);
    }
    if (Result<void> ok = engine.report(ctx, a, "begin", RunnerRequest{.Index = index}); !ok) {
      return ok;
    }

    StepOutcome outcome = engine.executeStep(ctx, a, current, step);
    if (!outcome.Outcome) {
      if (Result<void> ok = StepFailed(engine, ctx, a, launched, current, step, outcome); !ok) {
        return ok;
      }
      if (step.Action == "close") closed = true;
      continue;
    }

    operations::Observation& seen = outcome.Observation;
    if (seen.Closed) closed = true;
    Result<std::string> origin = operations::Origin(seen.URL);
    RunnerRequest receipt{.ChannelReceipt = std::move(seen.ChannelReceipt),
                          .Closed = std::move(seen.Closed),
                          .Report = std::move(seen.Report),
                          .Decisions = std::move(seen.Decisions),
                          .Records = std::move(seen.Records),
                          .Index = index,
                          .Digest = std::move(seen.Digest),
                          .Screenshot = std::move(seen.ScreenshotHash),
                          .Origin = origin ? std::move(*origin) : std::string(),
                          .Count = seen.Count,
                          .LocatorFallback = std::move(seen.LocatorFallback),
                          .Ambiguous = seen.Ambiguous};
    if (Result<void> ok = engine.report(ctx, a, "receipt", receipt); !ok) return ok;
  }
  return {};
}

// Everything after a successful launch: the session's checks, the first heartbeat, the live
// record and the lease heartbeat, the wait for activity, the restore of a resumed task and the
// steps.
Result<void> RunLaunched(Engine& engine, const Context& ctx, const platform::CancelFunc& end_task,
                         Assignment& a, const Session& launched, bool& closed,
                         std::optional<LeaseHeartbeat>& heartbeat) {
  if (Result<void> ok = CheckLaunched(launched, a); !ok) {
    platform::LogLine("task ", a.Task.ID, " launched session refused: ", ok.error());
    return ReportException(engine, ctx, a, "policy_denied");
  }
  if (Result<void> ok = engine.report(ctx, a, "heartbeat", RunnerRequest{.Session = launched.ID});
      !ok) {
    return ok;
  }

  platform::CancelFunc replaced = engine.publishActive(Live{.Assignment = a, .Session = launched});
  replaced();
  heartbeat.emplace(engine, ctx, end_task, launched.ID);

  if (Result<void> ok = WaitActive(engine, ctx, launched); !ok) {
    return ReportException(engine, ctx, a, ok.error().code());
  }
  if (a.Task.Step > 0) {
    if (Result<void> ok = Restore(engine, ctx, a, launched); !ok) {
      return ReportException(engine, ctx, a, ok.error().code());
    }
  }
  return RunSteps(engine, ctx, a, launched, closed);
}

}  // namespace

Result<void> Engine::Execute(const Context& ctx, Assignment assignment) {
  return executeTask(ctx, std::move(assignment)).Outcome;
}

TaskEnd Engine::executeTask(const Context& parent, Assignment a) {
  auto [ctx, end_task] = platform::WithTimeout(parent, Settings.task_limit);
  auto before_launch = [&](Result<void> r, std::string_view what) {
    if (!r)
      platform::LogLine("task ", a.Task.ID, " refused before launch (", what,
                        "): ", r.error().code());
    end_task();
    return TaskEnd{.Outcome = std::move(r), .Launched = false};
  };
  auto exception = [&](std::string code) {
    return report(ctx, a, "exception", RunnerRequest{.Code = std::move(code)});
  };

  // The trusted key is decoded once for both signatures.
  const operations::TrustedKey trusted(TrustedKey);
  if (Result<void> ok = operations::VerifyWorkflow(trusted, a.Workflow); !ok) {
    return before_launch(std::move(ok), "workflow");
  }
  if (a.Task.Step < 0 || static_cast<std::size_t>(a.Task.Step) >= a.Workflow.Steps.size()) {
    return before_launch(Fail("step_index_invalid"), "step index");
  }
  if (Result<void> ok = ensureWorkflowCapabilities(ctx, a.Workflow); !ok) {
    platform::LogLine("task ", a.Task.ID, " needs a newer bridge: ", ok.error());
    return before_launch(exception("bridge_upgrade_required"), "bridge capabilities");
  }
  if (Result<void> ok =
          operations::Authorize(trusted, Settings.now(), a.Envelope, a.Task, a.Workflow);
      !ok) {
    return before_launch(std::move(ok), "authorisation");
  }
  if (a.Workflow.Reasoning == "codex" && !CloudReasoner && !Reasoner) {
    return before_launch(exception("low_confidence"), "model reasoning");
  }

  Session launched;
  bool closed = false;
  std::optional<LeaseHeartbeat> heartbeat;
  Result<void> outcome = launchSession(ctx, &launched, a);
  if (!outcome) {
    outcome = launchException(ctx, outcome.error(), a);
  } else {
    outcome = RunLaunched(*this, ctx, end_task, a, launched, closed, heartbeat);
  }

  // The way out of every launched task, in this order.
  if (heartbeat) heartbeat->Stop();
  platform::CancelFunc cancel_watcher = clearActive();
  cancel_watcher();
  if (!closed && !launched.ID.empty()) {
    auto [close_ctx, end_close] =
        platform::WithTimeout(Context::Background(), Settings.close_limit);
    (void)Bridge.Close(close_ctx, launched.ID);
    end_close();
  }
  launched.Uploads->Run();
  end_task();
  return TaskEnd{.Outcome = std::move(outcome), .Launched = true};
}

}  // namespace vantorra::runner
