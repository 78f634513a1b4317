// The local relay: the runner's page on 127.0.0.1:18766 through which a person helps a task
// that waits for a human. With an open "relay" handoff the page shows the live browser picture
// and forwards the person's input (screencast mode); otherwise it shows a screenshot and offers
// only the controls the current signed step allows, which the runner performs itself (controls
// mode). Access is a one-time relay token redeemed with the control plane and bound to an
// HttpOnly cookie; every later request is checked with the control plane again.
//
//   Result<std::unique_ptr<RelayServer>> relay = startRelay(engine);   // 127.0.0.1:18766
//   if (!relay) LogLine("relay unavailable; ...");                      // the runner goes on
//   ...
//   (*relay)->Stop();                                                   // or its destructor
//
// Every refusal is a plain-text code and a line feed; nothing of a request (bodies, typed
// values, tokens, cookies) is ever logged. Lock order: the relay lock, then browserMu, then mu
// for copies only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/operations/model.h"
#include "internal/platform/context.h"
#include "internal/platform/error.h"
#include "internal/platform/http_server.h"
#include "internal/platform/time.h"

namespace vantorra::runner {

using platform::Context;
using platform::Result;

class Engine;
struct Live;
struct RelayBody;  // a request body as read (relay_internal.h)

// The one address the relay serves in production; only tests listen elsewhere (on another port
// of 127.0.0.1: startRelay refuses any other host).
inline constexpr std::string_view kRelayAddress = "127.0.0.1:18766";
inline constexpr std::string_view kRelayHostName = "127.0.0.1";

// The codes of the relay's refusals, each sent as the code and a line feed.
inline constexpr std::string_view kRelayInvalidHost = "invalid_host";                // 403
inline constexpr std::string_view kRelayInvalidOrigin = "invalid_origin";            // 403
inline constexpr std::string_view kRelayInvalidRequest = "invalid_request";          // 400
inline constexpr std::string_view kRelayNoHumanSession = "no_human_session";         // 409
inline constexpr std::string_view kRelayInvalid = "relay_invalid";                   // 403
inline constexpr std::string_view kRelayExpired = "relay_expired";                   // 403
inline constexpr std::string_view kRelayLeaseLost = "lease_lost";                    // 409
inline constexpr std::string_view kRelayActionDenied = "action_denied";              // 403
inline constexpr std::string_view kRelaySessionLost = "session_lost";                // 409
inline constexpr std::string_view kRelayLocatorDenied = "locator_or_policy_denied";  // 409
inline constexpr std::string_view kRelayValueTooLarge = "value_too_large";           // 400
inline constexpr std::string_view kRelayActionUnconfirmed = "action_unconfirmed";    // 409
// The 404 reply of an unknown path (and of a probe that cannot be answered).
inline constexpr std::string_view kRelayNotFound = "not_found";
// The code of startRelay for an address whose host is not 127.0.0.1.
inline constexpr std::string_view kRelayAddressInvalid = "relay_address_invalid";

// Set on every reply of the relay, with Cache-Control "no-store", X-Content-Type-Options
// "nosniff" and X-Frame-Options "DENY".
inline constexpr std::string_view kRelayContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; img-src data:; "
    "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";

// The cookie of the relay session and its life (its Max-Age, and the longest a stored relay
// session lasts after its redeem).
inline constexpr std::string_view kRelaySessionCookie = "relay_session";
inline constexpr std::int64_t kRelaySessionSeconds = 120;
// A relay session token is used only when it is this long and made of cookie-safe characters
// (RelaySessionTokenValid).
inline constexpr std::size_t kMinRelaySessionToken = 16;
inline constexpr std::size_t kMaxRelaySessionToken = 512;

// The most bytes of a request body, of a value typed through a control, and of a request head.
inline constexpr std::size_t kMaxRelayBodyBytes = 16384;
inline constexpr std::size_t kMaxRelayValueBytes = 8192;
inline constexpr std::size_t kMaxRelayHeaderBytes = 8192;
// What the server reads of a body at most before refusing it on its own (413): beyond the
// relay's limit, so that a body just over 16384 bytes is still judged by the relay's checks in
// their order and gets "invalid_request".
inline constexpr std::size_t kRelayServerBodyBytes = 4 * kMaxRelayBodyBytes;

// The relay's settings; the defaults are the real ones, tests shorten them and listen on port 0.
struct RelayOptions {
  // "127.0.0.1:<port>"; the Host and Origin the relay accepts follow the bound port.
  std::string address = std::string(kRelayAddress);
  platform::Clock::duration header_timeout = std::chrono::seconds(5);
  platform::Clock::duration read_timeout = std::chrono::seconds(15);
  platform::Clock::duration write_timeout = std::chrono::seconds(30);
  // How often an open picture stream looks at the handoff while no frame arrives, so that a
  // stream ends soon after its handoff even on a still page.
  platform::Clock::duration stream_check = std::chrono::milliseconds(500);
};

class RelayServer;

// Listens at options.address (only "127.0.0.1:<port>": else kRelayAddressInvalid) with the
// relay's time-outs and limits (a 5 s head, a 15 s request, a 30 s reply, streams included,
// 8192 header bytes), every socket close-on-exec and no option that would let another process
// bind the port, calls SetRelayReady(true) and starts serving RelayHandler on a task of its own.
// When serving ends the task calls SetRelayReady(false), after logging "relay listener
// stopped" when serving ended by a failure rather than by Stop. Returns the listen error
// (kHttpListenFailed for a taken port) without changing relayReady. Called once by the entry.
Result<std::unique_ptr<RelayServer>> startRelay(Engine& engine, RelayOptions options = {});

// Whether `token` (the control plane's relay session) may be put in a cookie: 16 to 512 of
// the letters, digits and "._~-". Anything else could add header lines or cookie attributes.
bool RelaySessionTokenValid(std::string_view token);

// The controls the relay offers for the task's current step: none for a step index out of
// range, the native login step, a step with side effects or a "payment" or "identity"
// verification; a "click" step itself; a "type" or "verify" step itself when its verification
// is among the envelope's allowed verifications, a "verify" step with a submit locator also a
// click on it (id "<step id>-submit", the step's time-out); none for any other step. Pure.
std::vector<operations::Step> relayControls(const operations::Assignment& assignment);

// The relay's request handler, with the relay session it keeps (one per runner process). The
// server calls Handle on a thread per request; a test may call it directly.
class RelayHandler {
 public:
  // `host` is the exact Host every request must carry ("127.0.0.1:18766"); the Origin of every
  // POST must be "http://" followed by it. The engine must outlive the handler.
  RelayHandler(Engine& engine, std::string host, RelayOptions options = {});
  RelayHandler(const RelayHandler&) = delete;
  RelayHandler& operator=(const RelayHandler&) = delete;

  // Answers one request, in this order: the security fields; the Host ("invalid_host"); the
  // page and the script; the probe (a proof, or 404); a POST with the exact Origin, or for
  // GET /stream a Sec-Fetch-Site of "same-origin" or "none" when sent ("invalid_origin");
  // except for the stream, a JSON object body of at most 16384 bytes ("invalid_request"); a
  // copy of the live task, which must wait for a human ("no_human_session"); then, holding the
  // relay lock: the redeem, or the relay session ("relay_expired") and the "relay-check"
  // report ("lease_lost") before the stream (which releases the lock) or the view, input and
  // action requests (which hold browserMu). Blocks on the control plane and the bridge.
  void Handle(const Context& ctx, const platform::HttpRequest& req, platform::HttpResponder& res);

 private:
  struct RelaySession {
    std::string Token{};
    std::string TaskID{};
    platform::Time Expires{};
  };
  void probe(const platform::HttpRequest& req, platform::HttpResponder& res);
  void redeem(const Context& ctx, RelayBody& body, const Live& live, platform::HttpResponder& res);
  // The relay session against the request's cookie and the copied task, then "relay-check".
  // Holding the relay lock. The refusal code, or success.
  Result<void> checkSession(const Context& ctx, const platform::HttpRequest& req, const Live& live);
  Result<void> relayCheck(const Context& ctx, const Live& live);
  // GET /stream, without the relay lock.
  void stream(const Context& ctx, const Live& live, platform::HttpResponder& res);
  // POST /view, /input, /action (and any other path), holding browserMu.
  void drive(const Context& ctx, std::string_view path, RelayBody& body, const Live& live,
             platform::HttpResponder& res);
  void view(const Context& ctx, const Live& live, const std::vector<operations::Step>& controls,
            platform::HttpResponder& res);
  void act(const Context& ctx, RelayBody& body, const Live& live,
           const std::vector<operations::Step>& controls, platform::HttpResponder& res);

  Engine& engine_;
  const std::string host_;
  const std::string origin_;  // "http://" + host_
  const RelayOptions options_;

  std::mutex relayMu_;    // the relay lock; outer to browserMu
  RelaySession session_;  // guarded by relayMu_
};

// A listening relay: its server, its handler and the serving task. The engine must outlive it.
class RelayServer {
 public:
  ~RelayServer();  // Stop
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  // The stop operation: closes the server (open streams and running requests end at once) and
  // waits until the serving task has ended, which calls SetRelayReady(false) first.
  // Idempotent; not from a request of this relay.
  void Stop();

  // The bound address ("127.0.0.1:18766") and port.
  std::string Address() const;
  std::uint16_t Port() const;

 private:
  friend Result<std::unique_ptr<RelayServer>> startRelay(Engine& engine, RelayOptions options);
  RelayServer() = default;

  std::unique_ptr<RelayHandler> handler_;
  std::unique_ptr<platform::HttpServer> server_;  // declared after the handler: stopped first
  std::thread serving_;                           // the serving task; joined by Stop
  std::mutex stop_mu_;                            // serialises Stop
};

}  // namespace vantorra::runner
