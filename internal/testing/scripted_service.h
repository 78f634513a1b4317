// The scripting core shared by the test doubles of the runner's partners (FakeControlPlane,
// FakeBridge): a loopback HTTP service whose routes answer from per-route scripts that a test can
// change at any time, and which records every request it receives.
//
//   bridge.Script("GET /v1/manifest", Reply::JsonText(R"({"connected":false})"));  // from now on
//   cp.ScriptOnce(FakeControlPlane::kAcquire, Reply::Of(assignment));              // next only
//   cp.RefuseNth(FakeControlPlane::kHeartbeat, 1,
//                Reply::Error(422, "runner_manifest_invalid"));
//   auto seen = cp.WaitForRequests(FakeControlPlane::kHeartbeat, 6, ctx);  // never sleep
//
// Routes are written "METHOD /path/{param}/more" and matched by the platform's router
// (router.h): a segment in braces matches any one segment, and its unescaped value is in
// RecordedRequest::params under that name; literals compare with the unescaped segment; a path
// with an empty, dot or malformed segment matches nothing. The names only document:
// "POST /v1/sessions/{id}/evaluate" and "POST /v1/sessions/{session}/evaluate" are one route.
// When several routes match a request, the one with more literal segments wins, then the one
// whose first literal comes earlier. A route the router refuses as malformed matches nothing.
//
// How a request is answered, in this order:
//   1. It is recorded (always, refused ones included).
//   2. A wrong or missing bearer token gets 401 {"error":"unauthorized"}; no script is consulted.
//   3. A path that matches no route, or matches routes of other methods only, gets 404
//      {"error":<not_found_code>}.
//   4. A body the service's body rule refuses gets 400 {"error":<invalid_body_code>}.
//   5. The fake's own guard of the route, if it has one (FakeBridge: the bridge's evaluate
//      checks), may refuse the request; its refusal is the answer and no script is consulted.
//   6. The route's scripts, first that applies: the RefuseNth reply for this request's number,
//      the oldest ScriptOnce reply, the Handle callback, the Script reply, else the fake's own
//      built-in behaviour ("unscripted"). Scripts replace the built-in behaviour entirely,
//      including its side effects on the fake's state.
//   7. The route's Delay plus the reply's own delay pass, then the reply is sent. A stalled
//      reply is never sent: the handler waits until the client gives up or the service stops.
//
// Thread-safety: every member may be called from any thread, including from a Handle callback
// (which runs on the request's own server thread with no lock of the service held).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/error.h"
#include "internal/platform/http_headers.h"
#include "internal/platform/http_server.h"
#include "internal/platform/json.h"
#include "internal/platform/json_binding.h"
#include "internal/platform/router.h"

namespace vantorra::testing {

namespace json = platform::json;
using platform::Clock;
using platform::Context;
using platform::Result;

// One scripted answer. Plain value; the factories cover the common shapes.
struct Reply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body = "{}";
  platform::HttpHeaders headers{};  // extra reply fields (ETag, Retry-After, ...)
  Clock::duration delay{};          // waited before answering (the client may give up meanwhile)
  bool stall = false;               // never answered: held until the client gives up or Stop

  // A JSON value, written with sorted object keys.
  static Reply Json(const json::Value& body, int status = 200);
  // JSON text as given, byte for byte (also for deliberately broken JSON).
  static Reply JsonText(std::string body, int status = 200);
  // The canonical encoding of a record (operations::Assignment, CollectionSummary, ...). A record
  // that cannot be encoded gives 500 {"error":"fake_encoding_failed"}.
  template <json::Record R>
  static Reply Of(const R& record, int status = 200) {
    Result<std::string> text = json::Canonical(record);
    if (!text) return Error(500, "fake_encoding_failed");
    return JsonText(std::move(*text), status);
  }
  // Any body with its media type (binary bodies included).
  static Reply Raw(std::string body, std::string content_type, int status = 200);
  // A refusal in the services' error shape: {"error":"<code>"}.
  static Reply Error(int status, std::string_view code);
  // A request that is never answered (see `stall`).
  static Reply Stall();

  Reply& WithHeader(std::string_view name, std::string_view value) &;
  Reply&& WithHeader(std::string_view name, std::string_view value) &&;
  Reply& After(Clock::duration d) &;
  Reply&& After(Clock::duration d) &&;
};

// One request as the service received it.
struct RecordedRequest {
  std::uint64_t seq = 0;  // arrival order, from 1, over the service's lifetime
  std::string route;      // the canonical route that matched ("GET /v1/sessions/{}"), or ""
  std::string method;     // "POST"
  std::string path;       // as sent, not unescaped
  std::string raw_query;  // after '?', without it
  platform::HttpHeaders headers{};
  std::string body;  // the body text as sent
  bool body_is_json = false;
  json::Value json_body{};  // the parsed body; null when empty or not JSON
  std::map<std::string, std::string, std::less<>> params{};  // path parameters, unescaped
  Clock::time_point at{};                                    // arrival (steady clock)
  bool authorized = false;                                   // the bearer token matched

  // The path parameter `name`, or "" when the route has none of that name.
  std::string Param(std::string_view name) const;
  // The first header field `name` (case-insensitive), or "" when absent.
  std::string Header(std::string_view name) const;
  // The first query parameter `name` of raw_query, unescaped; nullopt when absent.
  std::optional<std::string> Query(std::string_view name) const;
};

// Full control over a route's answer. Runs on the request's server thread.
using Responder = std::function<Reply(const RecordedRequest&)>;

// A fake's check that runs before a route's scripts: a refusal, or nullopt to go on. Runs on the
// request's server thread with no lock of the service held.
using Guard = std::function<std::optional<Reply>(const RecordedRequest&)>;

// A built-in streamed answer (server-sent events). `ctx` ends when the client goes away, when
// the server's write time-out passes, or when the service stops; the handler returns then.
using StreamResponder =
    std::function<void(const Context& ctx, const RecordedRequest&, platform::HttpResponder&)>;

// The canonical form of a route: parameter names dropped ("POST /a/{id}/b" → "POST /a/{}/b").
std::string CanonicalRoute(std::string_view route);

// A valid 1×1 PNG image: the fakes' default screenshot and channel blob.
std::string OnePixelPng();

class ScriptedService {
 public:
  // Generous limits (16 MiB bodies, no write time-out) so that the fake is never the limit
  // a test runs into by accident.
  static platform::HttpServerOptions DefaultHttpOptions();

  // What the service requires of every request body before any script runs.
  enum class BodyRule {
    kAny,          // anything
    kJsonOrEmpty,  // empty, or one JSON document
    kJsonObject,   // one JSON object (an empty body is refused)
  };

  struct Options {
    std::string token;  // the expected bearer token ("Authorization: Bearer <token>")
    std::string not_found_code = "route_not_found";
    BodyRule body_rule = BodyRule::kAny;
    std::string invalid_body_code = "invalid_request";
    platform::HttpServerOptions http = DefaultHttpOptions();
  };

  explicit ScriptedService(Options options);
  // Stops the service (see Stop). A derived fake must call Stop() in its own destructor, before
  // the state its built-in routes use is destroyed.
  virtual ~ScriptedService();

  ScriptedService(const ScriptedService&) = delete;
  ScriptedService& operator=(const ScriptedService&) = delete;

  // Binds 127.0.0.1:0 and starts serving. Codes of HttpServer::Listen and Serve, or
  // "fake_already_started" (a second Start, also after Stop).
  Result<void> Start();
  // Ends every delay, stall and open stream, then shuts the server down (waiting up to 5 s for
  // handlers). Afterwards connections are refused. Idempotent; not from a Handle callback.
  void Stop();

  // "http://127.0.0.1:<port>"; "" before Start.
  std::string BaseUrl() const;
  std::uint16_t Port() const;

  // The expected bearer token; may be changed while requests are in flight (a request is
  // checked against the token current at its arrival).
  void SetToken(std::string token);
  std::string Token() const;

  // --- Scripts (each takes effect for requests arriving after the call) --------------------
  // A route that the fake does not know is added by any of these, with a 404 built-in answer.
  // Only requests that pass the token and body checks reach the scripts and are counted.

  // Every later request of the route gets `reply`.
  void Script(std::string_view route, Reply reply);
  // The next request of the route gets `reply` (queued behind earlier one-shot replies).
  void ScriptOnce(std::string_view route, Reply reply);
  // The n-th request of the route from now on (n ≥ 1) gets `reply`, whatever else is scripted.
  void RefuseNth(std::string_view route, int n, Reply reply);
  // Every later request of the route waits `d` before it is answered; zero removes the delay.
  void Delay(std::string_view route, Clock::duration d);
  // Every later request of the route is answered by `fn` (unless RefuseNth or ScriptOnce apply).
  void Handle(std::string_view route, Responder fn);
  // Drops every script of the route (not its delay): the built-in behaviour answers again.
  void Unscript(std::string_view route);

  // --- Recording ---------------------------------------------------------------------------

  // Every recorded request, in arrival order.
  std::vector<RecordedRequest> Requests() const;
  // The recorded requests of one route ("" for all), in arrival order.
  std::vector<RecordedRequest> Requests(std::string_view route) const;
  // How many requests of the route ("" for all) were recorded.
  std::size_t Count(std::string_view route) const;
  // Blocks until at least `n` requests of the route ("" for all) have arrived, then returns
  // them all. Arrival is recorded before the request is answered. Returns ctx's error when it
  // ends first.
  Result<std::vector<RecordedRequest>> WaitForRequests(std::string_view route, std::size_t n,
                                                       const Context& ctx) const;
  Result<std::vector<RecordedRequest>> WaitForRequests(std::string_view route, std::size_t n,
                                                       Clock::duration timeout) const;
  // Forgets the recorded requests (scripts and RefuseNth numbering are kept).
  void ClearRequests();

  // Requests whose handlers are still running (delayed, stalled, streaming or being answered).
  std::size_t InFlight() const;
  // Blocks until no handler is running, for instance until a stalled request has noticed that
  // its client gave up. Returns ctx's error when it ends first.
  Result<void> WaitIdle(const Context& ctx) const;
  Result<void> WaitIdle(Clock::duration timeout) const;

 protected:
  // Registers a built-in route of the fake; call from the derived constructor, before Start.
  void AddRoute(std::string_view route, Responder builtin);
  void AddStreamRoute(std::string_view route, StreamResponder builtin);
  // Registers the guard of a route (step 5 above); call from the derived constructor, before
  // Start.
  void AddGuard(std::string_view route, Guard guard);

 private:
  struct Route;
  struct Match;

  void HandleRequest(const Context& server_ctx, const platform::HttpRequest& req,
                     platform::HttpResponder& res);
  // Under mu_: the route matching method and path, with its parameters.
  std::optional<Match> FindLocked(std::string_view method, std::string_view path) const;
  // Under mu_: the route with this canonical key, added (with a 404 built-in) when absent.
  Route& RouteLocked(std::string_view route);
  std::vector<RecordedRequest> RequestsLocked(std::string_view canonical) const;
  bool BodyAllowed(const RecordedRequest& rec) const;

  const Options options_;
  platform::WithCancelResult stop_;  // ends with Stop; every request's context follows it
  std::unique_ptr<platform::HttpServer> server_;  // set by Start, kept after Stop (stop_mu_)
  std::mutex stop_mu_;                            // serialises Start and Stop

  mutable std::mutex mu_;
  // Notified on each arrival, at each handler's end, and when a waiter's ctx ends.
  mutable std::condition_variable changed_;
  std::string token_;                           // guarded by mu_
  std::vector<std::unique_ptr<Route>> routes_;  // guarded by mu_; registration order
  platform::Router router_;                     // guarded by mu_; the routes it accepted
  std::vector<Route*> by_router_index_;         // guarded by mu_; router index → route
  std::deque<RecordedRequest> requests_;        // guarded by mu_
  std::uint64_t next_seq_ = 1;                  // guarded by mu_
  std::size_t in_flight_ = 0;                   // guarded by mu_
  std::string base_url_;                        // guarded by mu_
  std::uint16_t port_ = 0;                      // guarded by mu_
};

}  // namespace vantorra::testing
