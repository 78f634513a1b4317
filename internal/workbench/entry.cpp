/*
 * Turns the command line into a running workbench and its outcome into an exit code. WorkbenchMain
 * parses the flags, settles the configuration path and the context that ends the program, then
 * hands over to run (headless status host) or runGUI (the page). Both bind the listener before
 * they build a manager or desktop, so a refused address starts no runner. Both finish in serve,
 * which works through LocalManager, serves until the context ends and then stops the runner.
 * Errors travel up as codes and are logged in WorkbenchMain.
 */
#include "internal/workbench/entry.h"

#include <filesystem>
#include <sstream>
#include <thread>
#include <utility>

#include "contract/credentials.h"
#include "internal/platform/log.h"
#include "internal/platform/process.h"
#include "internal/platform/signals.h"
#include "internal/platform/thread.h"
#include "internal/platform/version.h"
#include "internal/workbench/config.h"
#include "internal/workbench/http_gate.h"
#include "internal/workbench/manager.h"

namespace vantorra::workbench {

namespace {

constexpr std::string_view kServerFailed = "workbench_status_server_failed";
// "·", U+00B7.
constexpr std::string_view kMiddleDot = "\xc2\xb7";
constexpr std::string_view kOpenManually = "Open the Workbench URL above in your browser.";

#if defined(_WIN32)
constexpr std::string_view kRunnerExecutable = "vantorra-runner.exe";
#else
constexpr std::string_view kRunnerExecutable = "vantorra-runner";
#endif

// Uses a context of its own: at shutdown the caller's has usually ended already, and a stop under
// it would have no time to finish.
Result<void> stopWithin(LocalManager& manager, platform::Clock::duration limit) {
  auto [ctx, cancel] = platform::WithTimeout(Context::Background(), limit);
  Result<void> r = manager.Stop(ctx);
  cancel();
  return r;
}

std::string releaseVersion() {
  return std::string(platform::ReleaseVersion());
}

// The legacy mode's local manager: the manager with its status handler for one base address.
class statusHost : public LocalManager {
 public:
  statusHost(std::shared_ptr<Manager> manager, std::string base)
      : manager_(std::move(manager)), base_(std::move(base)) {}
  platform::HttpHandler Handler() override { return manager_->Handler(base_); }
  Result<void> Start(const Context& ctx) override { return manager_->Start(ctx); }
  Result<void> Stop(const Context& ctx) override { return manager_->Stop(ctx); }

 private:
  std::shared_ptr<Manager> manager_;
  std::string base_;
};

// The GUI mode's local manager: nothing to start (the desktop starts a configured runner
// itself), the desktop's Stop, the desktop's page handler.
class guiHost : public LocalManager {
 public:
  explicit guiHost(desktop& d) : desktop_(d) {}
  platform::HttpHandler Handler() override { return desktop_.Handler(); }
  // A failure here would make serve give up before the page is shown, so runGUI starts the runner
  // itself and records the error instead.
  Result<void> Start(const Context&) override { return {}; }
  Result<void> Stop(const Context& ctx) override { return desktop_.Stop(ctx); }

 private:
  // Not owned; the desktop must outlive this host, as it does in runGUI, where it is declared
  // first.
  desktop& desktop_;
};

// A boolean flag stands alone or takes its value after "="; the others may also take the next
// argument.
struct KnownFlag {
  std::string_view name;
  bool boolean;
};
// A name added here also needs an assignment in ParseFlags, or it is accepted and has no effect.
constexpr KnownFlag kFlags[] = {
    {"config", false}, {"listen", false}, {"no-open", true}, {"headless", true}, {"version", true},
};

// Accepts exactly these spellings. Others, such as "yes" or the empty value of "-headless=", are
// errors that name the flag.
Result<bool> parseBool(std::string_view flag, std::string_view v) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") {
    return false;
  }
  return platform::Fail("flag_value_invalid", "invalid boolean value \"" + std::string(v) +
                                                  "\" for -" + std::string(flag));
}

}  // namespace

// Walks the arguments once and stops at the first error, so a caller gets either complete flags or
// none. When a flag is repeated, the last one wins.
Result<Flags> ParseFlags(std::span<const std::string> args) {
  Flags flags;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // "--" ends the flags. There are no positional arguments, so anything after it is refused.
    if (arg == "--") {
      if (i + 1 < args.size()) {
        return platform::Fail("flag_unexpected_argument", "unexpected argument: " + args[i + 1]);
      }
      break;
    }
    // The size test comes first because front() on an empty argument is undefined; it also refuses
    // a lone "-".
    if (arg.size() < 2 || arg.front() != '-') {
      return platform::Fail("flag_unexpected_argument", "unexpected argument: " + args[i]);
    }
    // One dash and two dashes mean the same: "-listen" and "--listen" both give "listen".
    std::string_view name = arg.substr(arg.starts_with("--") ? 2 : 1);
    std::optional<std::string_view> value;
    // Splits at the first "=" only, so "-config=/a=b" gives the name "config" and the value
    // "/a=b". "-config=" gives an empty value, which still counts as given.
    if (std::size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "h" || name == "help") return platform::Fail("flag_help");
    const KnownFlag* known = nullptr;
    for (const KnownFlag& f : kFlags) {
      if (f.name == name) known = &f;
    }
    if (known == nullptr) {
      return platform::Fail("flag_unknown", "flag provided but not defined: " + args[i]);
    }
    // A boolean flag does not consume the next argument: "-headless false" fails on "false", while
    // "-headless=false" works.
    if (known->boolean) {
      bool on = true;
      if (value) {
        Result<bool> parsed = parseBool(name, *value);
        if (!parsed) return platform::Fail(std::move(parsed.error()));
        on = *parsed;
      }
      if (name == "no-open") flags.no_open = on;
      if (name == "headless") flags.headless = on;
      if (name == "version") flags.version = on;
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) {
        return platform::Fail("flag_value_missing",
                              "flag needs an argument: -" + std::string(name));
      }
      // Takes the next argument whatever it looks like, so "-config -headless" sets the path to
      // "-headless". Advancing i keeps it from being read as a flag.
      value = args[++i];
    }
    if (name == "config") flags.config = std::string(*value);
    if (name == "listen") flags.listen = std::string(*value);
  }
  return flags;
}

std::string UsageText() {
  return "Usage of workbench:\n"
         "  -config path\n"
         "    \tlocal Workbench configuration (default: user configuration directory)\n"
         "  -headless\n"
         "    \tlegacy read-only status host; requires an existing configuration\n"
         "  -listen address\n"
         "    \tloopback status address (default \"127.0.0.1:19090\")\n"
         "  -no-open\n"
         "    \tserve GUI without opening the default browser\n"
         "  -version\n"
         "    \tprint release version\n";
}

Result<std::unique_ptr<platform::HttpServer>> listenStatus(std::string_view address) {
  platform::HttpServerOptions options;
  options.header_timeout = kHeaderTimeout;
  options.read_timeout = kReadTimeout;
  options.write_timeout = kWriteTimeout;
  // The server's own refusals (a malformed request, a body or head too large) carry the same
  // security fields and policy as every reply of the handlers.
  SetWorkbenchHeaders(options.default_headers);
  Result<std::unique_ptr<platform::HttpServer>> server =
      platform::HttpServer::Listen(address, std::move(options));
  if (server) return server;
  const Error& e = server.error();
  // Both address errors become one code that tells the user what is required; other failures keep
  // their detail.
  if (e == platform::kHttpListenAddressInvalid || e == platform::kHttpListenNotLoopback) {
    return platform::Fail("workbench_loopback_address_required");
  }
  return platform::Fail("workbench_status_listen_failed", e.detail());
}

// Once Start has been called, each way out goes through stopWithin, and joinResults combines its
// outcome with the earlier one. The graceful shutdown and the stop each have their own
// kShutdownTimeout, so a slow exit can take about twice that.
Result<void> serve(const Context& ctx, platform::HttpServer& server, LocalManager& manager) {
  if (auto started = manager.Start(ctx); !started) {
    // Stop runs after a failed start too, in case the start got part of the way.
    return joinResults(std::move(started), stopWithin(manager, kShutdownTimeout));
  }
  Result<void> result;
  if (auto serving = server.Serve(manager.Handler()); !serving) {
    result = platform::Fail(std::string(kServerFailed), serving.error().code());
  } else {
    Result<void> waited = server.Wait(ctx);
    // Tested before `waited`, so that an ended context counts as a normal shutdown whatever Wait
    // returned. Only a server that stopped by itself is reported as failed.
    if (ctx.Done()) {
      // `ctx` has ended, so the grace period for open requests needs a new context.
      auto [grace, cancel] = platform::WithTimeout(Context::Background(), kShutdownTimeout);
      Result<void> shut = server.Shutdown(grace);
      cancel();
      if (!shut) result = platform::Fail(std::string(kServerFailed), shut.error().code());
    } else if (!waited) {
      result = platform::Fail(std::string(kServerFailed), waited.error().code());
    }
  }
  // Close at once whatever is left (a no-op after a finished graceful shutdown).
  auto [now, cancel_now] = platform::WithCancel(Context::Background());
  // A context that has already ended leaves Shutdown no time to wait for requests.
  cancel_now();
  (void)server.Shutdown(now);
  // The runner is stopped last, after the server has been shut down, so that requests being
  // finished still have their manager.
  return joinResults(std::move(result), stopWithin(manager, kShutdownTimeout));
}

// Needs an existing configuration, unlike runGUI, which can start without one and be set up from
// the page.
Result<void> run(const Context& ctx, const std::string& config_path, std::string_view listen,
                 const EntryOptions& options) {
  Result<std::string> text = readPrivate(config_path, "workbench_config");
  if (!text) return platform::Fail("workbench_config_unavailable");
  Result<Config> config = json::Read<Config>(*text);
  // Both paths are required. An empty bridge path is allowed and is replaced by the default below.
  if (!config || config->RunnerPath.empty() || config->RunnerConfig.empty()) {
    return platform::Fail("workbench_config_invalid");
  }
  Result<std::unique_ptr<platform::HttpServer>> server = listenStatus(listen);
  if (!server) return platform::Fail(std::move(server.error()));
  std::string bridge = config->BridgeConfig;
  if (bridge.empty()) {
    bridge = options.default_bridge_config.empty() ? contract::DefaultBridgeConfigPath()
                                                   : options.default_bridge_config;
  }
  std::shared_ptr<Manager> manager = newManager(ManagerSettings{
      .Runner = RunnerSettings{.Path = config->RunnerPath,
                               .Config = config->RunnerConfig,
                               .BridgeConfig = bridge,
                               .Version = releaseVersion()},
      .RelayURL = options.relay_url,
      .Environment = options.environment,
  });
  // The address is asked of the server, not copied from `listen`, so it is the one in use.
  const std::string base = "http://" + (*server)->Address();
  if (options.on_listening) options.on_listening(base);
  platform::LogLine("Workbench ", platform::ReleaseVersion(), " status on ", base);
  statusHost host(manager, base);
  return serve(ctx, **server, host);
}

Result<void> runGUI(const Context& ctx, const std::string& config_path, std::string_view listen,
                    bool open_browser, const EntryOptions& options) {
  // Derived from `ctx`, so it ends on a stop signal and also when Quit calls end_gui. serve
  // handles both in the same way.
  auto [gui_ctx, end_gui] = platform::WithCancel(ctx);
  Result<std::unique_ptr<platform::HttpServer>> server = listenStatus(listen);
  if (!server) return platform::Fail(std::move(server.error()));
  std::error_code ec;
  // The desktop needs an absolute path, so a relative one is resolved against the current
  // directory before it is handed over.
  std::filesystem::path absolute = std::filesystem::absolute(config_path, ec);
  if (ec || config_path.empty()) return platform::Fail("workbench_config_unavailable");
  std::string default_runner = options.default_runner;
  if (default_runner.empty()) {
    Result<std::string> self = platform::ExecutablePath();
    if (!self) return platform::Fail("runner_binary_unavailable");
    // The default runner is looked for beside this executable, not in PATH.
    default_runner =
        (std::filesystem::path(*self).parent_path() / std::string(kRunnerExecutable)).string();
  }
  std::unique_ptr<desktop> d = desktop::newDesktop(DesktopOptions{
      .ConfigPath = absolute.lexically_normal().string(),
      .DefaultRunner = default_runner,
      .DefaultBridgeConfig = options.default_bridge_config,
      .RelayURL = options.relay_url,
      .Environment = options.environment,
  });
  // Set before the page handler exists, so Quit can end the mode from the first request on.
  d->SetEnd(end_gui);
  const std::string base = "http://" + (*server)->Address();
  if (!options.gui_handler) return platform::Fail("workbench_page_unavailable");
  Result<platform::HttpHandler> handler = options.gui_handler(gui_ctx, base, *d);
  if (!handler) return platform::Fail(std::move(handler.error()));
  d->SetHandler(std::move(*handler));
  platform::LogLine("Workbench ", platform::ReleaseVersion(), " ", kMiddleDot, " ", base);
  if (d->CurrentSettings().Configured) {
    // A failed automatic start does not end the GUI mode: the code goes into the settings, where
    // the page can show it and the user can correct the configuration.
    if (auto started = d->Start(gui_ctx); !started) d->SetErrorCode(started.error().code());
  }
  if (options.on_listening) options.on_listening(base);
  std::thread opener;
  if (open_browser) {
    // Opening the browser may wait for a child process, so it gets its own thread while serve
    // begins to answer. `options` is captured by reference, which holds because the thread is
    // joined before this function returns.
    Result<std::thread> started = platform::StartThread([&options, base] {
      if (options.open_browser) {
        options.open_browser(base);
      } else {
        openBrowser(base);
      }
    });
    if (started) {
      opener = std::move(*started);
    } else {
      platform::Log(kOpenManually);
    }
  }
  guiHost host(*d);
  Result<void> result = serve(gui_ctx, **server, host);
  // Destroying a std::thread that is still joinable terminates the process.
  if (opener.joinable()) opener.join();
  // After a server failure the context may still be live; this ends it for whatever was given
  // gui_ctx.
  end_gui();
  return result;
}

void openBrowser(const std::string& base) {
  const std::string opener = platform::FindInPath("xdg-open");
  bool opened = false;
  if (!opener.empty()) {
    // The URL is passed as a single argument, with no shell in between.
    Result<std::unique_ptr<platform::ChildProcess>> child = platform::ChildProcess::Spawn(
        {.path = opener, .args = {base}, .environment = platform::CurrentEnvironment()});
    if (child) {
      auto [limit, cancel] = platform::WithTimeout(Context::Background(), kOpenBrowserTimeout);
      // When the time limit ends, the hook kills the child, which lets the Wait below return.
      platform::DoneHook kill = limit.OnDone([c = child->get()] { (void)c->Kill(); });
      platform::ExitStatus status = (*child)->Wait();
      // The hook must go before cancel(), because cancel also ends `limit` and would fire Kill on
      // a child that has already been waited for.
      kill.Reset();
      cancel();
      opened = status.Success();
    }
  }
  // Covers a missing opener, a failed spawn, a failure status and a child killed at the limit.
  if (!opened) platform::Log(kOpenManually);
}

int WorkbenchMain(std::span<const std::string> args, EntryOptions options) {
  Result<Flags> flags = ParseFlags(args);
  if (!flags) {
    // Help arrives as an error from ParseFlags but is a success for the caller, so it exits with
    // kExitOK.
    if (flags.error() == "flag_help") {
      *options.err << UsageText();
      return kExitOK;
    }
    *options.err << flags.error().detail() << '\n' << UsageText();
    return kExitUsage;
  }
  // Answered before the configuration path and signals are touched, so it works without either.
  if (flags->version) {
    *options.out << platform::ReleaseVersion() << '\n';
    return kExitOK;
  }
  std::string config_path = flags->config;
  if (config_path.empty()) {
    Result<std::string> found = options.default_config_path
                                    ? options.default_config_path()
                                    : defaultConfigPath(SystemConfigPathEnvironment());
    if (!found) {
      platform::LogLine(found.error());
      return kExitFailed;
    }
    config_path = *found;
  }
  // Declared out here so that the signal handling lives until the mode has returned, not just to
  // the end of the else block.
  std::unique_ptr<platform::StopSignals> signals;
  Context ctx = Context::Background();
  // A caller that supplies a context controls the end itself, and no signal handling is installed.
  if (options.context) {
    ctx = *options.context;
  } else {
    Result<std::unique_ptr<platform::StopSignals>> installed = platform::StopSignals::Install();
    if (!installed) {
      platform::LogLine(installed.error());
      return kExitFailed;
    }
    signals = std::move(*installed);
    ctx = signals->Ctx();
  }
  // no_open matters only to the GUI mode; headless opens no browser.
  Result<void> result = flags->headless
                            ? run(ctx, config_path, flags->listen, options)
                            : runGUI(ctx, config_path, flags->listen, !flags->no_open, options);
  if (!result) {
    platform::LogLine(result.error());
    return kExitFailed;
  }
  return kExitOK;
}

}  // namespace vantorra::workbench
