// The workbench's page and JSON API on its loopback listener: the embedded page, the open reads
// (status, session token, diagnostics), and the token-protected snapshot and four writes.
//
//   Result<std::unique_ptr<GUIHandler>> gui = GUIHandler::Create(gui_ctx, base, desktop);
//   if (!gui) return gui.error();                       // "workbench_session_unavailable"
//   server->Serve([&](const Context& c, const HttpRequest& q, HttpResponder& r) {
//     (*gui)->Handle(c, q, r);
//   });
//
// Every reply carries the security fields and the page's Content-Security-Policy. A request
// whose Host or Origin is not the base address, or that a browser marks as cross-site or
// same-site, gets 403 "workbench_origin_rejected"; every other refusal is a JSON object whose
// only key is `error`, except the plain 404 of an unknown route. Requests are served
// concurrently; the handler's only state, the session token, never changes.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/platform/context.h"
#include "internal/platform/error.h"
#include "internal/platform/http_server.h"
#include "internal/platform/json_binding.h"
#include "internal/workbench/desktop.h"
#include "internal/workbench/gui_desktop.h"
#include "internal/workbench/http_gate.h"

namespace vantorra::workbench {

using platform::Context;
using platform::Result;

// The codes of the handler's own refusals.
inline constexpr std::string_view kSessionExpired = "workbench_session_expired";  // 403
inline constexpr std::string_view kJSONRequired = "workbench_json_required";      // 415
inline constexpr std::string_view kRequestInvalid = "workbench_request_invalid";  // 400
inline constexpr std::string_view kSessionUnavailable = "workbench_session_unavailable";

// The header that carries the session token on every protected request.
inline constexpr std::string_view kTokenHeader = "X-Workbench-Token";
// The most bytes of a write's body.
inline constexpr std::size_t kMaxGUIBodyBytes = 32768;
// What the server should read of a body at most before refusing it on its own (413): beyond the
// handler's limit, so that a body just over it still gets "workbench_request_invalid".
inline constexpr std::size_t kGUIServerBodyBytes = 4 * kMaxGUIBodyBytes;

// The name the diagnostics download is saved under.
inline constexpr std::string_view kDiagnosticsFileName = "workbench-diagnostics.json";

// The body of POST /api/workbench/v1/setup, read strictly (unknown keys refused).
struct Setup {
  std::string RunnerPath{};
  std::string RunnerConfig{};
  std::string BridgeConfig{};
  std::string PairingJSON{};  // the raw text of an imported pairing file, or ""
};
constexpr auto jsonFields(platform::json::Tag<Setup>) {
  using platform::json::Field;
  return platform::json::Fields(
      Field{"runner_path", &Setup::RunnerPath}, Field{"runner_config", &Setup::RunnerConfig},
      Field{"bridge_config", &Setup::BridgeConfig}, Field{"pairing_json", &Setup::PairingJSON});
}

// The body of every other write: an empty object.
struct EmptyRequest {};
constexpr auto jsonFields(platform::json::Tag<EmptyRequest>) {
  return platform::json::Fields();
}

// The handler's limits; the defaults are the real ones. `random` draws the token's bytes (the
// operating system's source unless a test replaces it).
struct GUIHandlerOptions {
  platform::Clock::duration snapshot_limit = std::chrono::seconds(5);
  platform::Clock::duration stop_limit = std::chrono::seconds(5);
  platform::Clock::duration quit_limit = std::chrono::seconds(5);
  std::function<Result<std::string>(std::size_t)> random{};
};

class GUIHandler {
 public:
  // A handler for the page at `base` ("http://127.0.0.1:19090"), over `desktop`, which must
  // outlive it. `ctx` is the GUI mode's context: a runner started through the page runs under
  // it. Draws the 32-byte session token; "workbench_session_unavailable" when no random bytes
  // can be had.
  static Result<std::unique_ptr<GUIHandler>> Create(const Context& ctx, std::string base,
                                                    GUIDesktop& desktop,
                                                    GUIHandlerOptions options = {});
  GUIHandler(const GUIHandler&) = delete;
  GUIHandler& operator=(const GUIHandler&) = delete;

  // Answers one request on the server's thread: the security fields, the origin gate, the open
  // reads, the token, the snapshot, then the writes with their Origin, media type and body
  // checks. Blocks on the desktop (a snapshot at most snapshot_limit; a stop or quit at most
  // its limit; a start as long as the desktop takes to start the child).
  void Handle(const Context& ctx, const platform::HttpRequest& req,
              platform::HttpResponder& res) const;

  // The session token, 64 lower-case hexadecimal digits.
  const std::string& Token() const { return token_; }
  const std::string& Base() const { return base_; }

 private:
  GUIHandler(const Context& ctx, std::string base, GUIDesktop& desktop, GUIHandlerOptions options,
             std::string token);
  void openRead(const Context& ctx, const platform::HttpRequest& req,
                platform::HttpResponder& res) const;
  void write(const platform::HttpRequest& req, platform::HttpResponder& res) const;

  const Context gui_ctx_;
  const std::string base_;  // "http://" + host
  GUIDesktop& desktop_;
  const GUIHandlerOptions options_;
  const std::string token_;
};

// The GUI mode's page handler for `desktop` (EntryOptions::gui_handler): a GUIHandler over it,
// each snapshot written canonically (the diagnostics as redactedDiagnostics of it). Codes:
// "workbench_session_unavailable".
Result<platform::HttpHandler> PageHandler(const Context& gui_ctx, const std::string& base,
                                          Desktop& desktop);

}  // namespace vantorra::workbench
