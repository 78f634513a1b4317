// The component manager: one object per component (the runner process, the relay probe, the
// bridge adapter), started and stopped together, and the status record the page shows.
//
//   Manager m = NewManager(std::move(runner), std::move(relay), std::move(bridge));
//   m.Start(gui_ctx);                 // the runner, then the relay probe
//   Status s = m.Refresh(ctx);        // the four components, accounts and sessions
//
// The members never change after creation. Start and Stop are serialised by the manager's
// lock; Refresh and RunnerActive take no lock of the manager and may run from any number of
// threads at once (each makes its own bridge requests and probe).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/http_server.h"
#include "internal/workbench/component.h"
#include "internal/workbench/runner_process.h"

namespace vantorra::workbench {

// How long the legacy status handler lets one refresh run.
inline constexpr std::chrono::seconds kStatusRefreshTimeout{5};

class Manager {
 public:
  // `relay` may borrow `runner` (RelayProbe): the manager keeps both alive together. Any of
  // them may be null (Start then refuses).
  Manager(std::shared_ptr<Process> runner, std::shared_ptr<Process> relay,
          std::shared_ptr<HalyraAdapter> bridge);
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Starts the runner, then the relay probe; when the relay probe fails the runner is stopped
  // again (5 s, never cancelled) and both errors are returned. Codes:
  // "workbench_components_required" (no runner or no relay), the runner's or the relay's.
  Result<void> Start(const Context& ctx);
  // Stops the relay probe, then the runner; the first error, with the other in its detail.
  Result<void> Stop(const Context& ctx);

  // The current status. Blocks on the relay probe and two bridge requests; never fails.
  Status Refresh(const Context& ctx) const;

  // Whether the runner may be running: false without a runner; true when its status fails;
  // otherwise true unless its state is "stopped" or "failed".
  bool RunnerActive(const Context& ctx) const;

  // The legacy read-only status handler. `base` is the listener's base address
  // ("http://127.0.0.1:19090"): a request whose Host, Origin or Sec-Fetch-Site fails the origin
  // gate (http_gate.h) gets 403 {"error":"workbench_origin_rejected"}. GET
  // /api/workbench/v1/status answers the Status JSON of a Refresh limited to 5 s; everything
  // else 404. Every reply carries the security fields.
  platform::HttpHandler Handler(std::string base) const;

  // The workbench component as created (stamped with the creation time).
  const Component& WorkbenchComponent() const { return workbench_; }

 private:
  std::mutex mu_;  // serialises Start and Stop
  const Component workbench_;
  const std::shared_ptr<Process> runner_;
  const std::shared_ptr<Process> relay_;
  const std::shared_ptr<HalyraAdapter> bridge_;
};

// The manager of three given components.
std::shared_ptr<Manager> NewManager(std::shared_ptr<Process> runner, std::shared_ptr<Process> relay,
                                    std::shared_ptr<HalyraAdapter> bridge);

// What newManager builds from.
struct ManagerSettings {
  RunnerSettings Runner{};  // Runner.BridgeConfig is also the bridge adapter's credential file
  std::string RelayURL = "http://127.0.0.1:18766";
  // The environment the runner starts from; absent: the workbench's own (RunnerProcess).
  std::optional<std::vector<std::string>> Environment{};
};

// The manager of a RunnerProcess, its RelayProbe on RelayURL (2 s, no redirects) and an
// HTTPBridgeAdapter for Runner.BridgeConfig.
std::shared_ptr<Manager> newManager(const ManagerSettings& settings);

// The component record of `process`: its Status, or on failure `fixed` (the component's fixed
// parts) with state "degraded" and `fallback` as error code.
Component componentStatus(const Context& ctx, Process& process, Component fixed,
                          std::string_view fallback);

}  // namespace vantorra::workbench
