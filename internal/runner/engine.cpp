#include "internal/runner/engine.h"

#include <algorithm>
#include <utility>

#include "contract/bridge_codes.h"
#include "internal/platform/log.h"
#include "internal/runner/manifest.h"

namespace vantorra::runner {
namespace {

using platform::Fail;

// The one refusal that makes syncHeartbeat try again with a shorter list; the text must match the
// control plane's code exactly.
constexpr std::string_view kManifestInvalid = "runner_manifest_invalid";
constexpr std::string_view kBridgeUpgradeRequired = "bridge_upgrade_required";

// {"a", "b"} gives "a,b" and an empty list gives "". The comma depends on earlier output, so an
// empty leading name adds no separator.
std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ',';
    out += name;
  }
  return out;
}

}  // namespace

Engine::Engine(ControlPlaneClient control, BridgeClient bridge, EngineSettings settings)
    : Control(std::move(control)), Bridge(std::move(bridge)), Settings(settings) {}

Result<void> Engine::Run(const Context& ctx) {
  // A call cut short by the end of ctx fails with its own code ("bridge_unavailable"); the
  // caller learns that ctx ended instead.
  auto failed = [&ctx](Result<void> r) { return ctx.Done() ? ctx.Err() : r; };
  if (Result<void> r = Sync(ctx); !r) return failed(std::move(r));
  while (!ctx.Done()) {
    Result<Assignment> assignment = Control.Acquire(ctx);
    if (!assignment) return failed(platform::Fail(std::move(assignment.error())));
    if (!assignment->Task.ID.empty()) {
      const std::string task_id = assignment->Task.ID;
      platform::LogLine("task ", task_id, " started");
      TaskEnd end = Hooks.execute ? Hooks.execute(ctx, *assignment)
                                  : executeTask(ctx, std::move(*assignment));
      platform::LogLine("task ", task_id,
                        " ended: ", end.Outcome ? "ok" : end.Outcome.error().code());
      if (!end.Outcome && ctx.Done()) return end.Outcome;
      if (end.Outcome || end.Launched) continue;  // the next acquire at once
    }
    if (Result<void> r = platform::pause(ctx, Settings.idle_pause); !r) return r;
    if (Result<void> r = Sync(ctx); !r) return failed(std::move(r));
  }
  return ctx.Err();
}

Result<void> Engine::Sync(const Context& ctx) {
  Result<Manifest> manifest = Bridge.Manifest(ctx);
  // Checked before anything is changed: a read cut short by a stop sends no heartbeat and leaves
  // the capabilities of the last check in place.
  if (ctx.Done()) return ctx.Err();
  // Starts as success, so below a true bridge_error means the bridge passed and a false one
  // carries its error.
  Result<void> bridge_error;
  if (!manifest) {
    bridge_error = Fail(manifest.error());
  } else if (!CheckManifest(*manifest)) {
    bridge_error = Fail(std::string(kBridgeUpgradeRequired));
  }

  HeartbeatState state{.bridge_ready = bridge_error.has_value(),
                       .model_ready = CloudReasoner.has_value() || Reasoner != nullptr};
  {
    // The new capabilities and the relay flag are handled in one short critical section; the
    // heartbeat is sent only after mu is released.
    std::lock_guard lock(mu);
    if (bridge_error) {
      capabilities.assign(manifest->Capabilities.begin(), manifest->Capabilities.end());
    } else {
      capabilities.clear();
    }
    state.relay_ready = relayReady;
  }
  // Success here implies that the manifest was read, which is what makes dereferencing it valid.
  if (bridge_error) state.accounts.assign(manifest->Accounts.begin(), manifest->Accounts.end());

  if (Result<void> sent = syncHeartbeat(ctx, BuildHeartbeat(state)); !sent) return sent;
  return bridge_error;
}

Result<void> Engine::syncHeartbeat(const Context& ctx, Heartbeat doc) {
  Result<void> sent = Control.Heartbeat(ctx, doc);
  for (std::string_view version : kInspectionStepDown) {
    // Judges the previous answer before removing a version, so an accepted document is never sent
    // twice. The answer to the last, shortest document is judged by the return after the loop.
    if (sent || sent.error() != kManifestInvalid) return sent;
    WithoutInspectionVersion(doc, version);
    sent = Control.Heartbeat(ctx, doc);
  }
  return sent;
}

void Engine::SetRelayReady(bool ready) {
  std::lock_guard lock(mu);
  relayReady = ready;
}

platform::CancelFunc Engine::publishActive(Live live) {
  std::lock_guard lock(mu);
  // Taken out before the assignment below, which would otherwise overwrite the old record's cancel
  // operation before anyone had run it.
  platform::CancelFunc replaced =
      active ? std::move(active->cancelWatcher) : platform::CancelFunc{};
  active = std::move(live);
  return replaced;
}

std::optional<Live> Engine::activeSnapshot() {
  std::lock_guard lock(mu);
  return active;
}

platform::CancelFunc Engine::clearActive() {
  std::lock_guard lock(mu);
  if (!active) return {};
  platform::CancelFunc cancel = std::move(active->cancelWatcher);
  active.reset();
  return cancel;
}

bool Engine::bridgeHas(std::string_view capability) {
  std::lock_guard lock(mu);
  return std::ranges::find(capabilities, capability) != capabilities.end();
}

Result<void> Engine::ensureWorkflowCapabilities(const Context& ctx,
                                                const operations::Workflow& workflow) {
  if (workflow.MinBridgeCapabilities.empty()) return {};
  // Read anew instead of using the list Sync keeps, which may be as old as the last check. A
  // failed read keeps its own code only in the detail text.
  Result<Manifest> manifest = Bridge.Manifest(ctx);
  if (!manifest) {
    return Fail(std::string(kBridgeUpgradeRequired), "manifest: " + manifest.error().code());
  }
  std::vector<std::string> missing = contract::Missing(
      manifest->Capabilities, std::vector<std::string>(workflow.MinBridgeCapabilities.begin(),
                                                       workflow.MinBridgeCapabilities.end()));
  if (!missing.empty()) {
    return Fail(std::string(kBridgeUpgradeRequired), "missing " + Joined(missing));
  }
  return {};
}

Result<void> Engine::report(const Context& ctx, const Assignment& assignment, std::string_view kind,
                            const RunnerRequest& request) {
  return Control.Report(ctx, assignment.Task.ID, kind, reportBody(assignment, request));
}

RunnerRequest Engine::reportBody(const Assignment& assignment, const RunnerRequest& request) {
  RunnerRequest body = request;
  // The lease always comes from the assignment, whatever the request holds; the idempotency key
  // below works the other way round and yields to the request's own.
  body.Lease = assignment.Task.Lease;
  if (assignment.Command) {
    body.CommandID = assignment.Command->ID;
    if (body.IdempotencyKey.empty()) body.IdempotencyKey = assignment.Command->IdempotencyKey;
  }
  // Held until the return, which ends before Control.Report is called, so the lock never spans the
  // request.
  std::lock_guard lock(egressMu);
  body.Runtime = runtimeEvidence;
  return body;
}

}  // namespace vantorra::runner
