/*
 * Starts and stops the runner and the relay probe as a pair, and gathers their state and the
 * bridge's into one status record served over HTTP. A request that passes the origin gate runs a
 * new Refresh, which asks runner, relay and bridge in turn and reports their failures as degraded
 * components instead of returning an error. Start and Stop share a lock; Refresh takes none and
 * relies on the members being const after construction.
 */
#include "internal/workbench/manager.h"

#include <utility>

#include "internal/workbench/bridge_adapter.h"
#include "internal/workbench/http_gate.h"
#include "internal/workbench/relay_probe.h"

namespace vantorra::workbench {

namespace {

constexpr std::string_view kStatusPath = "/api/workbench/v1/status";
constexpr std::chrono::seconds kUncancelledStopTimeout{5};

// The relay probe together with the runner it borrows.
struct OwnedRelayProbe : Process {
  // The parameter hides the member of the same name and is empty once moved from, so the probe
  // must be given `*this->runner`.
  OwnedRelayProbe(std::shared_ptr<RunnerProcess> runner, std::string url)
      : runner(std::move(runner)), probe(*this->runner, std::move(url)) {}
  Result<void> Start(const Context& ctx) override { return probe.Start(ctx); }
  Result<Component> Status(const Context& ctx) override { return probe.Status(ctx); }
  Result<void> Stop(const Context& ctx) override { return probe.Stop(ctx); }
  // Declared before `probe`, which borrows it: members are built in this order and destroyed in
  // reverse, so the runner outlives the probe. Swapping the two would dereference a pointer not
  // yet set.
  std::shared_ptr<RunnerProcess> runner;
  RelayProbe probe;
};

}  // namespace

Manager::Manager(std::shared_ptr<Process> runner, std::shared_ptr<Process> relay,
                 std::shared_ptr<HalyraAdapter> bridge)
    : workbench_([] {
        Component c = workbenchComponent();
        c.State = std::string(kStateReady);
        c.LastSeen = Time::Now();
        return c;
      }()),
      runner_(std::move(runner)),
      relay_(std::move(relay)),
      bridge_(std::move(bridge)) {}

std::shared_ptr<Manager> NewManager(std::shared_ptr<Process> runner, std::shared_ptr<Process> relay,
                                    std::shared_ptr<HalyraAdapter> bridge) {
  return std::make_shared<Manager>(std::move(runner), std::move(relay), std::move(bridge));
}

std::shared_ptr<Manager> newManager(const ManagerSettings& settings) {
  auto runner = std::make_shared<RunnerProcess>(settings.Runner, settings.Environment);
  auto relay = std::make_shared<OwnedRelayProbe>(runner, settings.RelayURL);
  auto bridge = std::make_shared<HTTPBridgeAdapter>(settings.Runner.BridgeConfig);
  return NewManager(std::move(runner), std::move(relay), std::move(bridge));
}

Component componentStatus(const Context& ctx, Process& process, Component fixed,
                          std::string_view fallback) {
  Result<Component> c = process.Status(ctx);
  if (c) return std::move(*c);
  fixed.State = std::string(kStateDegraded);
  fixed.ErrorCode = std::string(fallback);
  return fixed;
}

Result<void> Manager::Start(const Context& ctx) {
  std::lock_guard lock(mu_);
  // Checked before anything starts, so a missing relay cannot leave a runner behind. A null bridge
  // is accepted here and appears in Refresh as "bridge_unavailable".
  if (!runner_ || !relay_) return platform::Fail("workbench_components_required");
  if (auto r = runner_->Start(ctx); !r) return r;
  if (auto r = relay_->Start(ctx); !r) {
    // The caller's context may already be cancelled or expired, which can itself be why the relay
    // failed, so the runner is stopped under a fresh context with its own limit.
    auto [stop_ctx, cancel] = platform::WithTimeout(Context::Background(), kUncancelledStopTimeout);
    Result<void> stopped = runner_->Stop(stop_ctx);
    cancel();
    return joinResults(std::move(r), std::move(stopped));
  }
  return {};
}

Result<void> Manager::Stop(const Context& ctx) {
  std::lock_guard lock(mu_);
  Result<void> relay = relay_ ? relay_->Stop(ctx) : Result<void>{};
  // Runs even when the relay's stop failed; a missing component counts as stopped without error.
  Result<void> runner = runner_ ? runner_->Stop(ctx) : Result<void>{};
  return joinResults(std::move(relay), std::move(runner));
}

Status Manager::Refresh(const Context& ctx) const {
  Status s;
  s.Workbench = workbench_;
  s.Workbench.LastSeen = Time::Now();
  if (runner_) {
    s.Runner = componentStatus(ctx, *runner_, runnerComponent(), "runner_status_unavailable");
  } else {
    s.Runner = runnerComponent();
    s.Runner.State = std::string(kStateDegraded);
    s.Runner.ErrorCode = "runner_status_unavailable";
  }
  if (relay_) {
    s.Relay = componentStatus(ctx, *relay_, relayComponent(), "relay_status_unavailable");
  } else {
    s.Relay = relayComponent();
    s.Relay.State = std::string(kStateDegraded);
    s.Relay.ErrorCode = "relay_status_unavailable";
  }
  s.HalyraBridge = bridgeComponent();
  // Degraded until both bridge requests have succeeded, so the early returns below need only set
  // their error code. Version and LastSeen are filled in after the manifest and therefore survive
  // a failed session request.
  s.HalyraBridge.State = std::string(kStateDegraded);
  if (!bridge_) {
    s.HalyraBridge.ErrorCode = "bridge_unavailable";
    return s;
  }
  Result<HalyraAdapter::ManifestResult> manifest = bridge_->Manifest(ctx);
  if (!manifest) {
    s.HalyraBridge.ErrorCode = "bridge_unavailable";
    return s;
  }
  for (Account& a : manifest->Accounts)
    s.Accounts.push_back(std::move(a));
  s.HalyraBridge.Version = std::move(manifest->Version);
  s.HalyraBridge.LastSeen = Time::Now();
  Result<std::vector<Session>> sessions = bridge_->Sessions(ctx);
  if (!sessions) {
    s.HalyraBridge.ErrorCode = "bridge_sessions_unavailable";
    return s;
  }
  for (Session& session : *sessions)
    s.Sessions.push_back(std::move(session));
  s.HalyraBridge.State = std::string(kStateReady);
  return s;
}

bool Manager::RunnerActive(const Context& ctx) const {
  if (!runner_) return false;
  Result<Component> c = runner_->Status(ctx);
  // A state that cannot be read counts as running, so that a live runner is not taken for a
  // stopped one.
  if (!c) return true;
  return c->State != kStateStopped && c->State != kStateFailed;
}

platform::HttpHandler Manager::Handler(std::string base) const {
  // Captures a bare `this`, so the manager must outlive the handler; `base` is owned by the
  // handler itself.
  return [this, base = std::move(base)](const Context& ctx, const platform::HttpRequest& req,
                                        platform::HttpResponder& res) {
    SetWorkbenchHeaders(res.Header());
    if (!OriginGate(req, base)) return guiError(res, 403, kOriginRejected);
    if (req.method != "GET" || req.path != kStatusPath) return ReplyNotFound(res);
    // One limit covers the runner, relay, manifest and session calls together, not five seconds
    // for each.
    auto [refresh_ctx, cancel] = platform::WithTimeout(ctx, kStatusRefreshTimeout);
    Status status = Refresh(refresh_ctx);
    cancel();
    Result<std::string> body = json::Canonical(status);
    if (!body) return guiError(res, 500, "workbench_status_unavailable");
    guiJSON(res, *body);
  };
}

}  // namespace vantorra::workbench
