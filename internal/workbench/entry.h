// The workbench program's entry: the command line, the two modes and their shared serving loop.
// cmd/workbench's main only wires the page handler in and calls WorkbenchMain.
//
//   workbench [-config FILE] [-listen 127.0.0.1:19090] [-no-open] [-headless] [-version]
//
// GUI mode (the default) serves the page (the handler made by EntryOptions::gui_handler) for the
// desktop and starts a configured runner; -headless is the legacy read-only status mode, which
// needs an existing configuration and serves GET /api/workbench/v1/status only. Both serve until
// an interrupt, a termination request or (GUI) Quit, then stop the runner. Exit status 0 after
// -version or an orderly stop, 1 after an error (its code logged), 2 for a bad command line.
#pragma once

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/error.h"
#include "internal/platform/http_server.h"
#include "internal/workbench/desktop.h"

namespace vantorra::workbench {

inline constexpr int kExitOK = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

inline constexpr std::string_view kDefaultListen = "127.0.0.1:19090";
// The limits of the serving loop.
inline constexpr std::chrono::seconds kHeaderTimeout{5};
inline constexpr std::chrono::seconds kReadTimeout{10};
inline constexpr std::chrono::seconds kWriteTimeout{10};
inline constexpr std::chrono::seconds kShutdownTimeout{5};
// How long opening the browser may take.
inline constexpr std::chrono::seconds kOpenBrowserTimeout{10};

struct Flags {
  std::string config{};                              // -config; "" : defaultConfigPath
  std::string listen = std::string(kDefaultListen);  // -listen
  bool no_open = false;                              // -no-open
  bool headless = false;                             // -headless
  bool version = false;                              // -version

  friend bool operator==(const Flags&, const Flags&) = default;
};

// Parses the arguments after the program name: one or two dashes, "-flag value" or
// "-flag=value", a boolean flag alone meaning true ("-flag=false" to turn it off). Codes (the
// detail is a one-line message): "flag_help", "flag_unknown", "flag_value_missing",
// "flag_value_invalid", "flag_unexpected_argument".
Result<Flags> ParseFlags(std::span<const std::string> args);
std::string UsageText();

// Binds the loopback listener of both modes (header 5 s, read 10 s, write 10 s). Codes:
// "workbench_loopback_address_required" (the host is not a literal loopback IP address:
// localhost and 0.0.0.0 are refused without binding), "workbench_status_listen_failed".
Result<std::unique_ptr<platform::HttpServer>> listenStatus(std::string_view address);

// What serve runs: the legacy mode's manager, or the GUI mode's guiHost.
class LocalManager {
 public:
  virtual ~LocalManager() = default;
  virtual platform::HttpHandler Handler() = 0;
  virtual Result<void> Start(const Context& ctx) = 0;
  virtual Result<void> Stop(const Context& ctx) = 0;
};

// Starts `manager` (on failure: its error joined with Stop's, 5 s, never cancelled), serves its
// handler on `server` until `ctx` ends or serving fails, shuts the server down (5 s, then at
// once), and stops the manager (5 s). Codes: the manager's, "workbench_status_server_failed".
Result<void> serve(const Context& ctx, platform::HttpServer& server, LocalManager& manager);

// Makes the page's handler for the desktop: `gui_ctx` is the GUI mode's context (a runner
// started from the page lives as long as it), `base` the page's address ("http://" plus the
// listener's address). The page server plugs in here.
using GUIHandlerFactory = std::function<Result<platform::HttpHandler>(
    const Context& gui_ctx, const std::string& base, Desktop& desktop)>;

// What the modes work with besides their flags; the defaults are the real program's.
struct EntryOptions {
  std::ostream* out = &std::cout;  // -version and the usage
  std::ostream* err = &std::cerr;  // a bad command line
  // The process context. Absent: one that ends on an interrupt or a termination request.
  std::optional<Context> context{};
  // The page handler of GUI mode. Required for GUI mode.
  GUIHandlerFactory gui_handler{};
  // The default runner; "" : "vantorra-runner" beside the workbench's own executable.
  std::string default_runner{};
  // The bridge credential file's default; "" : contract::DefaultBridgeConfigPath().
  std::string default_bridge_config{};
  std::string relay_url = "http://127.0.0.1:18766";
  // The environment runners start from; absent: the workbench's own.
  std::optional<std::vector<std::string>> environment{};
  // Called with the base address once the listener is bound (tests learn the port here).
  std::function<void(const std::string& base)> on_listening{};
  // Opens the browser on the base address (GUI mode without -no-open); absent: openBrowser.
  std::function<void(const std::string& base)> open_browser{};
  // The default configuration path's environment; absent: SystemConfigPathEnvironment().
  std::function<Result<std::string>()> default_config_path{};
};

// The legacy read-only status mode on `config_path`. Codes: "workbench_config_unavailable",
// "workbench_config_invalid", listenStatus's, serve's.
Result<void> run(const Context& ctx, const std::string& config_path, std::string_view listen,
                 const EntryOptions& options);

// The GUI mode. Codes: listenStatus's, "workbench_config_unavailable",
// "runner_binary_unavailable", the page handler's, serve's.
Result<void> runGUI(const Context& ctx, const std::string& config_path, std::string_view listen,
                    bool open_browser, const EntryOptions& options);

// Runs `xdg-open` on `base` (10 s) where it exists (rundll32's url handler on Windows); when
// it is missing or fails, logs "Open the Workbench URL above in your browser.".
void openBrowser(const std::string& base);

int WorkbenchMain(std::span<const std::string> args, EntryOptions options = {});

}  // namespace vantorra::workbench
