// The GUI mode's state: the configuration in force, the component manager built for it, and the
// five operations the page drives (the Desktop interface). The desktop lock serialises
// Configure, Start, Stop and Quit; Snapshot holds it only to copy the settings and the manager,
// so a slow refresh never blocks a configuration change.
//
//   auto d = desktop::newDesktop({.ConfigPath = path, .DefaultRunner = exe_dir +
//   "/vantorra-runner"}); d->SetEnd(cancel_gui);                       // what Quit ends
//   Result<void> r = d->Configure("", "", "", pairing_text);   // import a pairing file
//   workbench::Snapshot s = d->Snapshot(ctx);    // status, settings, observed_at
//
// All members are thread-safe; each HTTP request may call them from its own thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/http_server.h"
#include "internal/workbench/component.h"
#include "internal/workbench/manager.h"

namespace vantorra::workbench {

// The configuration in force, as the page sees it.
struct Settings {
  bool Configured = false;
  std::string RunnerPath{};    // the default runner until configured
  std::string RunnerConfig{};  // the pairing file in force
  std::string BridgeConfig{};  // the default credential path when not configured
  std::string ControlPlane{};  // read from the pairing file; omitted when empty
  std::string ErrorCode{};     // why the configuration or the last automatic start failed

  friend bool operator==(const Settings&, const Settings&) = default;
};
constexpr auto jsonFields(json::Tag<Settings>) {
  using json::Field;
  using json::kOmit;
  using R = Settings;
  return json::Fields(
      Field{"configured", &R::Configured}, Field{"runner_path", &R::RunnerPath},
      Field{"runner_config", &R::RunnerConfig}, Field{"bridge_config", &R::BridgeConfig},
      Field{"control_plane", &R::ControlPlane, kOmit}, Field{"error_code", &R::ErrorCode, kOmit});
}

// What the page reads.
struct Snapshot {
  workbench::Status Status{};
  workbench::Settings Settings{};
  Time ObservedAt{};  // UTC

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};
constexpr auto jsonFields(json::Tag<Snapshot>) {
  using json::Field;
  using R = Snapshot;
  return json::Fields(Field{"status", &R::Status}, Field{"settings", &R::Settings},
                      Field{"observed_at", &R::ObservedAt});
}

// The operations the page's API calls. Every error is a code the page shows (409 replies).
class Desktop {
 public:
  virtual ~Desktop() = default;

  // Sets up the runner: its executable (empty: the default runner), its pairing file (a path,
  // or "" with `pairing_text` holding an imported pairing document, which is then written to a
  // new private "runner-<random>.json" beside the configuration file), and the bridge
  // credential file ("" for the default). Saves the configuration and puts it in force. Refused
  // while the runner is active. Codes: "workbench_shutting_down", "runner_must_stop",
  // "runner_absolute_paths_required", "runner_binary_unavailable",
  // "bridge_config_absolute_path_required", "pairing_source_conflict",
  // "pairing_config_invalid", "pairing_key_invalid", "pairing_url_invalid",
  // "pairing_config_unavailable", "workbench_config_save_failed",
  // "workbench_config_path_conflict".
  virtual Result<void> Configure(std::string runner_path, std::string pairing_path,
                                 std::string bridge_path, std::string pairing_text) = 0;
  // Starts the runner under `ctx` (the child ends when it ends). Codes:
  // "workbench_shutting_down", "workbench_setup_required", the validateConfig codes,
  // "runner_start_failed".
  virtual Result<void> Start(const Context& ctx) = 0;
  // Stops the runner. Code: "runner_stop_failed".
  virtual Result<void> Stop(const Context& ctx) = 0;
  // Stops the runner and ends the GUI mode. Code: "runner_stop_failed" (the workbench goes on).
  virtual Result<void> Quit(const Context& ctx) = 0;
  // The current status, settings and time. Blocks on the manager's Refresh; never fails.
  virtual workbench::Snapshot Snapshot(const Context& ctx) = 0;
};

// How a desktop is built.
struct DesktopOptions {
  std::string ConfigPath{};           // absolute
  std::string DefaultRunner{};        // the runner beside the workbench's executable
  std::string DefaultBridgeConfig{};  // "" : contract::DefaultBridgeConfigPath()
  std::string ReleaseVersion{};       // "" : platform::ReleaseVersion()
  std::string RelayURL = "http://127.0.0.1:18766";
  // The environment runners start from; absent: the workbench's own.
  std::optional<std::vector<std::string>> Environment{};
};

class desktop : public Desktop {
 public:
  // Reads the configuration file when it exists; a missing, unreadable or invalid one leaves
  // the desktop unconfigured (an invalid one with its code in error_code).
  static std::unique_ptr<desktop> newDesktop(DesktopOptions options);

  Result<void> Configure(std::string runner_path, std::string pairing_path, std::string bridge_path,
                         std::string pairing_text) override;
  Result<void> Start(const Context& ctx) override;
  Result<void> Stop(const Context& ctx) override;
  Result<void> Quit(const Context& ctx) override;
  workbench::Snapshot Snapshot(const Context& ctx) override;

  // The operation that ends the GUI mode (called by Quit, under the lock).
  void SetEnd(std::function<void()> end);
  // The page's handler, which the GUI mode serves.
  void SetHandler(platform::HttpHandler handler);
  platform::HttpHandler Handler() const;

  // A copy of the settings in force.
  workbench::Settings CurrentSettings() const;
  // Records why the automatic start failed (shown as the settings' error_code).
  void SetErrorCode(std::string code);

 private:
  explicit desktop(DesktopOptions options);
  // Puts a configuration in force with a new manager. Under mu_.
  void apply(const std::string& runner_path, const std::string& pairing_path,
             const std::string& bridge_path, const std::string& control_plane);
  std::shared_ptr<Manager> buildManager(const std::string& runner_path,
                                        const std::string& pairing_path,
                                        const std::string& bridge_path) const;
  Result<void> configureLocked(std::string runner_path, std::string pairing_path,
                               std::string bridge_path, const std::string& pairing_text,
                               std::string& written);

  const DesktopOptions options_;
  mutable std::mutex mu_;
  workbench::Settings settings_;      // guarded by mu_
  std::shared_ptr<Manager> manager_;  // guarded by mu_
  platform::HttpHandler handler_;     // guarded by mu_
  std::function<void()> end_;         // guarded by mu_
  bool quitting_ = false;             // guarded by mu_
};

}  // namespace vantorra::workbench
