// The runner as a child process of the workbench: started with "-config" (and "-bridge-config"),
// a fresh 32-byte relay probe key in VANTORRA_RELAY_PROBE_KEY, its standard streams on the null
// device; watched by a thread that records how it ended; killed at once on Stop.
//
//   RunnerProcess runner({.Path = exe, .Config = pairing, .Version = "unknown"});
//   runner.Start(gui_ctx);         // the child is killed when gui_ctx ends
//   Result<Component> c = runner.Status(ctx);   // "ready" while the child runs
//   runner.Stop(ctx);              // kill, then wait for the watcher to record the end
//
// Thread-safe: every member may be called from any thread. One lock guards the state; the exit
// watcher takes it only after the child has ended, and Stop waits without holding it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/platform/channel.h"
#include "internal/platform/context.h"
#include "internal/platform/process.h"
#include "internal/workbench/component.h"

namespace vantorra::workbench {

// The variable that carries the relay probe key to the child.
inline constexpr std::string_view kRelayProbeKeyVariable = "VANTORRA_RELAY_PROBE_KEY";

// What a RunnerProcess starts.
struct RunnerSettings {
  std::string Path{};          // the runner executable (absolute)
  std::string Config{};        // the pairing file (absolute)
  std::string BridgeConfig{};  // the bridge credential file (absolute), or "" for the runner's
                               // own default
  std::string Version = std::string(kUnknownVersion);
};

class RunnerProcess : public Process {
 public:
  const std::string Path;
  const std::string Config;
  const std::string BridgeConfig;
  const std::string Version;

  // `environment` is the environment the child starts from ("NAME=value" entries); empty means
  // the workbench's own, read at each start. Any VANTORRA_RELAY_PROBE_KEY in it is dropped
  // before the fresh key is added.
  explicit RunnerProcess(RunnerSettings settings,
                         std::optional<std::vector<std::string>> environment = std::nullopt);
  // Kills a running child and joins the exit watcher.
  ~RunnerProcess() override;
  RunnerProcess(const RunnerProcess&) = delete;
  RunnerProcess& operator=(const RunnerProcess&) = delete;

  // Starts a child unless one is recorded (then success at once, or "runner_stopping" while a
  // stop is in progress). The child is killed when `ctx` ends. Codes: ctx's error when it has
  // ended, "runner_absolute_paths_required", "bridge_config_absolute_path_required",
  // "relay_probe_key_unavailable", "runner_start_failed" (the state then shows "failed").
  Result<void> Start(const Context& ctx) override;

  // The runner component: the recorded state ("ready" while a started child runs), the
  // version, the start time as last_seen, the error code ("runner_exited" after the child died
  // on its own) and the capabilities. Never fails.
  Result<Component> Status(const Context& ctx) override;

  // Kills a running child and waits until the watcher has recorded its end (state "stopped").
  // Codes: "runner_stop_failed" (the kill was refused), ctx's error when it ends first.
  // Success at once without a child.
  Result<void> Stop(const Context& ctx) override;

  // The 32-byte key of the recorded child, or nullopt without one.
  std::optional<std::string> relayProbeKey() const;

  // Test-only: the process id of the recorded child, or 0.
  int ChildIDForTesting() const;

 private:
  void watch(std::shared_ptr<platform::ChildProcess> child, Context ctx,
             std::shared_ptr<platform::Channel<int>> done);

  const std::optional<std::vector<std::string>> environment_;

  mutable std::mutex mu_;
  std::shared_ptr<platform::ChildProcess> child_;  // guarded by mu_; null without a child
  std::string state_;                              // guarded by mu_; "" until the first start
  Time started_{};                                 // guarded by mu_
  std::string error_code_;                         // guarded by mu_
  std::shared_ptr<platform::Channel<int>> done_;   // guarded by mu_; closed when the child ended
  bool stopping_ = false;                          // guarded by mu_
  std::string key_;                                // guarded by mu_; the running child's key
  platform::DoneHook kill_on_done_;                // guarded by mu_; kills the child when the
                                                   // start's Context ends
  std::thread watcher_;                            // guarded by mu_; joined by the next Start
                                                   // and by the destructor
};

}  // namespace vantorra::workbench
