// The launch of a task's browser session: the launch request with the task's allowed scripts,
// the keeper that holds the task's lease while the bridge starts the browser, and the report of
// a launch that failed.
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <utility>

#include "contract/bridge_codes.h"
#include "internal/platform/thread.h"
#include "internal/runner/engine.h"
#include "internal/runner/scripts.h"

namespace vantorra::runner {
namespace {

using platform::Fail;

// The code a refusal is recorded with: "" when the reply named none (the error then carries
// "remote_status_" and the status), so that BridgeErrorCode records the status.
std::string RefusalCode(const Error& refusal) {
  if (refusal.code() == "remote_status_" + std::to_string(refusal.status())) return {};
  return refusal.code();
}

}  // namespace

bool AllowsLogin(const operations::Envelope& envelope) {
  return std::ranges::find(envelope.Verifications, "login") != envelope.Verifications.end();
}

Result<void> Engine::launchSession(const Context& ctx, Session* dest,
                                   const Assignment& assignment) {
  auto [launch_ctx, end_launch] = platform::WithTimeout(ctx, Settings.launch_limit);
  Result<void> launched =
      launchWithLease(launch_ctx, end_launch, dest, Settings.lease_interval, assignment);
  end_launch();
  return launched;
}

Result<void> Engine::launchWithLease(const Context& ctx, const platform::CancelFunc& cancel,
                                     Session* dest, platform::Clock::duration interval,
                                     const Assignment& assignment) {
  Result<std::vector<std::string>> scripts = assignmentScripts(assignment);
  if (!scripts) return Fail(std::move(scripts.error()));
  const LaunchRequest request{.AllowLogin = AllowsLogin(assignment.Envelope),
                              .RequireVerifiedEgress = true,
                              .AllowedScripts = {scripts->begin(), scripts->end()}};

  // The keeper ends with the launch: `over` tells it that its context was ended on purpose.
  auto [keeper_ctx, stop_keeper] = platform::WithCancel(ctx);
  std::atomic<bool> over = false;
  Result<void> kept;  // written by the keeper only, read after the join
  Result<std::thread> started = platform::StartThread([&, keeper_ctx = keeper_ctx] {
    for (;;) {
      if (keeper_ctx.WaitFor(interval)) {
        if (!over) kept = ctx.Err();
        return;
      }
      Result<void> beat =
          Control.TaskHeartbeat(keeper_ctx, assignment.Task.ID, assignment.Task.Lease);
      if (!beat && !over) {
        if (ctx.Done()) {
          kept = ctx.Err();
        } else {
          cancel();
          kept = Fail("policy_denied", "launch heartbeat: " + beat.error().code());
        }
        return;
      }
    }
  });

  // Without its keeper the launch is not made: a lease nobody keeps would run out under it.
  if (!started) return Fail("policy_denied", "launch heartbeat: " + started.error().code());
  std::thread keeper = std::move(*started);
  Result<Session> launched = Bridge.Launch(ctx, assignment.Account.NativeID, request);
  over = true;
  stop_keeper();
  keeper.join();

  // A session the bridge did launch is handed on even when the keeper failed, so that the
  // caller closes it rather than leaving a browser open that nobody knows of.
  if (launched) *dest = std::move(*launched);
  if (!kept) return kept;
  // A launch cut short by the end of ctx may return before the keeper has seen that end.
  if (!launched) return ctx.Done() ? ctx.Err() : Fail(std::move(launched.error()));
  return {};
}

Result<void> Engine::launchException(const Context& ctx, const Error& launch_error,
                                     const Assignment& assignment) {
  if (launch_error.status() == 0) {
    return report(ctx, assignment, "exception", RunnerRequest{.Code = "bridge_unavailable"});
  }
  Result<void> reported =
      report(ctx, assignment, "exception",
             RunnerRequest{.Code = "bridge_launch_failed",
                           .BridgeCode = contract::BridgeErrorCode(RefusalCode(launch_error),
                                                                   launch_error.status())});
  if (!reported &&
      (reported.error() == "invalid_json" || reported.error() == "exception_code_invalid")) {
    return report(ctx, assignment, "exception", RunnerRequest{.Code = "bridge_unavailable"});
  }
  return reported;
}

}  // namespace vantorra::runner
