/*
 * Holds the workbench's settings together with the manager that runs the runner, and replaces both
 * at once when a configuration is accepted. newDesktop starts from defaults and then tries the
 * saved file; a bad file leaves an error code in the settings instead of stopping construction.
 * Configure checks, saves and applies in that order, and Start checks the files again before it
 * uses the manager. The mutex mu_ guards the settings, the manager pointer, the quitting flag and
 * the callbacks.
 */
#include "internal/workbench/desktop.h"

#include <filesystem>
#include <utility>

#include "contract/credentials.h"
#include "internal/platform/ascii.h"
#include "internal/platform/crypto.h"
#include "internal/platform/version.h"
#include "internal/workbench/config.h"

namespace vantorra::workbench {

namespace {

std::string trimmed(std::string_view s) {
  return std::string(platform::TrimAsciiSpace(s));
}

// The lexically normal form of a path, for comparing paths that name one file.
std::string cleaned(const std::string& path) {
  // Works on the text alone, so the file need not exist: "/a/./b" and "/a/x/../b" both become
  // "/a/b".
  return std::filesystem::path(path).lexically_normal().string();
}

std::string folderOf(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

}  // namespace

desktop::desktop(DesktopOptions options) : options_(std::move(options)) {}

std::unique_ptr<desktop> desktop::newDesktop(DesktopOptions options) {
  if (options.DefaultBridgeConfig.empty()) {
    options.DefaultBridgeConfig = contract::DefaultBridgeConfigPath();
  }
  if (options.ReleaseVersion.empty()) options.ReleaseVersion = platform::ReleaseVersion();
  std::unique_ptr<desktop> d(new desktop(std::move(options)));
  const DesktopOptions& o = d->options_;
  // The default settings and manager are in place before any return, because the methods below use
  // manager_ without a null check.
  d->settings_ = Settings{.RunnerPath = o.DefaultRunner, .BridgeConfig = o.DefaultBridgeConfig};
  d->manager_ = d->buildManager(o.DefaultRunner, "", o.DefaultBridgeConfig);

  std::error_code ec;
  // A missing file is a normal first run and sets no error code. symlink_status does not follow
  // links, so a dangling link goes on to readPrivate and is reported.
  if (!std::filesystem::exists(std::filesystem::symlink_status(o.ConfigPath, ec))) return d;
  Result<Pairing> loaded = [&]() -> Result<Pairing> {
    Result<std::string> text = readPrivate(o.ConfigPath, "workbench_config");
    if (!text) return platform::Fail(std::move(text.error()));
    Result<Config> config = json::Read<Config>(*text);
    if (!config || config->RunnerPath.empty() || config->RunnerConfig.empty()) {
      return platform::Fail("workbench_config_invalid");
    }
    Result<Pairing> pairing =
        validateConfig(config->RunnerPath, config->RunnerConfig, config->BridgeConfig);
    if (!pairing) return pairing;
    // apply writes the guarded members, so it is called with mu_ held here as in Configure.
    std::lock_guard lock(d->mu_);
    d->apply(config->RunnerPath, config->RunnerConfig, config->BridgeConfig, pairing->ControlPlane);
    return pairing;
  }();
  // Only the code is recorded; the default settings and manager set above stay in force.
  if (!loaded) d->settings_.ErrorCode = loaded.error().code();
  return d;
}

std::shared_ptr<Manager> desktop::buildManager(const std::string& runner_path,
                                               const std::string& pairing_path,
                                               const std::string& bridge_path) const {
  // The release version is claimed only for the default runner. The paths are compared as exact
  // text, and another path gets kUnknownVersion.
  const bool default_runner = runner_path == options_.DefaultRunner;
  return newManager(ManagerSettings{
      .Runner = RunnerSettings{.Path = runner_path,
                               .Config = pairing_path,
                               .BridgeConfig = bridge_path,
                               .Version = default_runner ? options_.ReleaseVersion
                                                         : std::string(kUnknownVersion)},
      .RelayURL = options_.RelayURL,
      .Environment = options_.Environment,
  });
}

void desktop::apply(const std::string& runner_path, const std::string& pairing_path,
                    const std::string& bridge_path, const std::string& control_plane) {
  // The default is filled in here and not in the saved file, so an empty bridge path picks up
  // whatever default applies at the next load.
  const std::string bridge = bridge_path.empty() ? options_.DefaultBridgeConfig : bridge_path;
  // The whole struct is replaced, so an ErrorCode from an earlier failure does not carry over.
  settings_ = Settings{.Configured = true,
                       .RunnerPath = runner_path,
                       .RunnerConfig = pairing_path,
                       .BridgeConfig = bridge,
                       .ControlPlane = control_plane};
  // The previous manager is not stopped: Configure refuses to run while the runner is active.
  manager_ = buildManager(runner_path, pairing_path, bridge);
}

Result<void> desktop::Configure(std::string runner_path, std::string pairing_path,
                                std::string bridge_path, std::string pairing_text) {
  std::lock_guard lock(mu_);
  // Carries the path of a newly written pairing copy out of configureLocked, so that it can be
  // deleted when a later step fails.
  std::string written;
  Result<void> r = configureLocked(std::move(runner_path), std::move(pairing_path),
                                   std::move(bridge_path), pairing_text, written);
  if (!r && !written.empty()) {
    std::error_code ignored;
    std::filesystem::remove(written, ignored);
  }
  // The text was passed by value, so this clears the method's own copy, after success and failure
  // alike.
  platform::Cleanse(pairing_text);
  return r;
}

// Needs mu_ held by the caller. A path left in written on failure tells the caller which file to
// remove.
Result<void> desktop::configureLocked(std::string runner_path, std::string pairing_path,
                                      std::string bridge_path, const std::string& pairing_text,
                                      std::string& written) {
  if (quitting_) return platform::Fail("workbench_shutting_down");
  // apply drops the old manager without stopping it, so an active runner has to be stopped first.
  if (manager_->RunnerActive(Context::Background())) return platform::Fail("runner_must_stop");
  runner_path = trimmed(runner_path);
  pairing_path = trimmed(pairing_path);
  bridge_path = trimmed(bridge_path);
  if (runner_path.empty()) runner_path = options_.DefaultRunner;
  // validateConfig repeats this check and the bridge check; making them here first means a bad
  // path is found before a pairing copy is written.
  if (auto r = validateBinary(runner_path); !r) return r;
  if (!bridge_path.empty() && bridge_path.front() != '/') {
    return platform::Fail("bridge_config_absolute_path_required");
  }
  if (!pairing_text.empty()) {
    // Pasted text and a file path are two sources for one pairing, and neither is silently
    // preferred.
    if (!pairing_path.empty()) return platform::Fail("pairing_source_conflict");
    Result<Pairing> pairing = parsePairing(pairing_text);
    if (!pairing) return platform::Fail(std::move(pairing.error()));
    Result<std::string> copy = writePairingCopy(folderOf(options_.ConfigPath), *pairing);
    // Comes before the test of copy so that the token is cleared whether or not the write
    // succeeded.
    platform::Cleanse(pairing->Token);
    if (!copy) return platform::Fail(std::move(copy.error()));
    written = *copy;
    pairing_path = *copy;
  }
  // Saving to ConfigPath would overwrite the runner, pairing or bridge file if one of them had
  // that same path. Normal forms are compared, so a spelling with "./" in it is caught too.
  const std::string config_path = cleaned(options_.ConfigPath);
  if ((!pairing_path.empty() && cleaned(pairing_path) == config_path) ||
      cleaned(runner_path) == config_path ||
      (!bridge_path.empty() && cleaned(bridge_path) == config_path)) {
    return platform::Fail("workbench_config_path_conflict");
  }
  // A fresh copy is read back from disk as well. With neither text nor path given, the empty
  // pairing path fails here as "runner_absolute_paths_required".
  Result<Pairing> pairing = validateConfig(runner_path, pairing_path, bridge_path);
  if (!pairing) return platform::Fail(std::move(pairing.error()));
  Config config{
      .RunnerPath = runner_path, .RunnerConfig = pairing_path, .BridgeConfig = bridge_path};
  // Saving comes before apply, so a failed save leaves the current settings and manager as they
  // were.
  if (auto r = saveConfig(options_.ConfigPath, encodeConfig(config)); !r) return r;
  apply(runner_path, pairing_path, bridge_path, pairing->ControlPlane);
  platform::Cleanse(pairing->Token);
  written.clear();  // kept: it is the pairing file in force
  return {};
}

Result<void> desktop::Start(const Context& ctx) {
  std::lock_guard lock(mu_);
  if (quitting_) return platform::Fail("workbench_shutting_down");
  if (!settings_.Configured) return platform::Fail("workbench_setup_required");
  if (ctx.Done()) return platform::Fail("workbench_shutting_down");
  // The files may have changed since they were configured, so they are read again and the control
  // plane shown is refreshed from them.
  Result<Pairing> pairing =
      validateConfig(settings_.RunnerPath, settings_.RunnerConfig, settings_.BridgeConfig);
  if (!pairing) return platform::Fail(std::move(pairing.error()));
  settings_.ControlPlane = pairing->ControlPlane;
  platform::Cleanse(pairing->Token);
  if (auto r = manager_->Start(ctx); !r)
    return platform::Fail("runner_start_failed", r.error().code());
  // A successful start also clears a code left over from loading or set through SetErrorCode.
  settings_.ErrorCode.clear();
  return {};
}

Result<void> desktop::Stop(const Context& ctx) {
  std::lock_guard lock(mu_);
  if (auto r = manager_->Stop(ctx); !r)
    return platform::Fail("runner_stop_failed", r.error().code());
  return {};
}

Result<void> desktop::Quit(const Context& ctx) {
  std::lock_guard lock(mu_);
  if (auto r = manager_->Stop(ctx); !r)
    return platform::Fail("runner_stop_failed", r.error().code());
  // Set only once the stop has succeeded, so after a failed Quit the workbench can still be used
  // and Quit called again.
  quitting_ = true;
  // Runs with mu_ held, so other threads calling in wait until the callback returns.
  if (end_) end_();
  return {};
}

workbench::Snapshot desktop::Snapshot(const Context& ctx) {
  workbench::Snapshot s;
  std::shared_ptr<Manager> manager;
  {
    std::lock_guard lock(mu_);
    s.Settings = settings_;
    // The shared pointer keeps this manager alive if Configure replaces it during the refresh.
    // Refresh runs outside the lock, so a slow one does not hold up the other methods.
    manager = manager_;
  }
  s.Status = manager->Refresh(ctx);
  s.Status.Workbench.Version = options_.ReleaseVersion;
  s.ObservedAt = Time::Now();
  return s;
}

void desktop::SetEnd(std::function<void()> end) {
  std::lock_guard lock(mu_);
  end_ = std::move(end);
}

void desktop::SetHandler(platform::HttpHandler handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

platform::HttpHandler desktop::Handler() const {
  std::lock_guard lock(mu_);
  // Returns a copy, so a later SetHandler does not affect a handler already handed out.
  return handler_;
}

workbench::Settings desktop::CurrentSettings() const {
  std::lock_guard lock(mu_);
  return settings_;
}

void desktop::SetErrorCode(std::string code) {
  std::lock_guard lock(mu_);
  settings_.ErrorCode = std::move(code);
}

}  // namespace vantorra::workbench
