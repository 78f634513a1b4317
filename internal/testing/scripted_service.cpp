/*
 * Runs a loopback HTTP server whose answers come from per-route state that a test can change while
 * it serves. HandleRequest records a request, checks token, route and body, asks the route's guard
 * and then picks a script; guards, callbacks, delays and sending run with mu_ released. mu_ guards
 * the routes, the recorded requests and the counters, and changed_ wakes the waiting methods when
 * those move. stop_mu_ serialises Start and Stop, while stop_ ends the request contexts so that
 * handlers can leave.
 */
#include "internal/testing/scripted_service.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "internal/platform/ascii.h"
#include "internal/platform/encoding.h"

namespace vantorra::testing {

using platform::Fail;

namespace {

constexpr std::string_view kParam = "{}";

// "/a/b/c" → {"a", "b", "c"}; "/" → {""}.
std::vector<std::string> SplitPath(std::string_view path) {
  // A trailing slash yields a last empty segment: "/a/" → {"a", ""}. The result has at least one
  // element, even for an empty path.
  std::vector<std::string> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  for (;;) {
    std::size_t slash = path.find('/');
    out.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// "{}" counts as a parameter too, so a route that is already canonical maps to itself.
bool IsParam(std::string_view segment) {
  return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

// Both views point into `route`, which must outlive them. Text without a space is taken as the
// method, with an empty path.
std::pair<std::string_view, std::string_view> SplitRoute(std::string_view route) {
  std::size_t space = route.find(' ');
  if (space == std::string_view::npos) return {route, {}};
  return {route.substr(0, space), route.substr(space + 1)};
}

}  // namespace

std::string OnePixelPng() {
  // Decoded on the first call only; initialisation of a local static is thread-safe, so concurrent
  // handlers may call this.
  static const std::string png = [] {
    Result<std::string> bytes = platform::Base64Decode(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5Er"
        "kJggg==");
    return bytes ? *bytes : std::string();
  }();
  return png;
}

// --- Reply -----------------------------------------------------------------------------------

Reply Reply::Json(const json::Value& body, int status) {
  std::string text;
  json::AppendValue(text, body);
  return JsonText(std::move(text), status);
}

Reply Reply::JsonText(std::string body, int status) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::Raw(std::string body, std::string content_type, int status) {
  Reply r;
  r.status = status;
  r.content_type = std::move(content_type);
  r.body = std::move(body);
  return r;
}

Reply Reply::Error(int status, std::string_view code) {
  std::string text = "{\"error\":";
  json::AppendString(text, code);
  text += '}';
  return JsonText(std::move(text), status);
}

Reply Reply::Stall() {
  Reply r;
  r.stall = true;
  return r;
}

// The setters come in pairs so that chaining works on a named reply and on a temporary alike:
// Reply::Error(503, "busy").After(d) stays an rvalue and can be moved into a script.
Reply& Reply::WithHeader(std::string_view name, std::string_view value) & {
  headers.Add(name, value);
  return *this;
}

Reply&& Reply::WithHeader(std::string_view name, std::string_view value) && {
  headers.Add(name, value);
  return std::move(*this);
}

Reply& Reply::After(Clock::duration d) & {
  delay = d;
  return *this;
}

Reply&& Reply::After(Clock::duration d) && {
  delay = d;
  return std::move(*this);
}

// --- RecordedRequest -------------------------------------------------------------------------

std::string RecordedRequest::Param(std::string_view name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

std::string RecordedRequest::Header(std::string_view name) const {
  auto value = headers.Get(name);
  return value ? std::string(*value) : std::string();
}

// Keys are decoded before they are compared, so "a+b=1" and "a%20b=1" both answer to the name "a
// b". A key without "=" gives an empty string, which differs from an absent key: for "x&y=a+b",
// "x" gives "", "y" gives "a b" and "z" gives nullopt.
std::optional<std::string> RecordedRequest::Query(std::string_view name) const {
  std::string_view rest = raw_query;
  while (!rest.empty()) {
    std::size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    std::size_t eq = pair.find('=');
    std::string key =
        platform::PercentDecodeLenient(pair.substr(0, eq), platform::PlusSign::kSpace);
    if (key != name) continue;
    return eq == std::string_view::npos
               ? std::string()
               : platform::PercentDecodeLenient(pair.substr(eq + 1), platform::PlusSign::kSpace);
  }
  return std::nullopt;
}

// --- Routes ----------------------------------------------------------------------------------

std::string CanonicalRoute(std::string_view route) {
  // The path is rebuilt from its segments with a slash before each, so "GET a/{id}" and "GET
  // /a/{x}" both become "GET /a/{}". Recorded requests carry this same form, which lets filters
  // compare plain strings.
  auto [method, path] = SplitRoute(route);
  std::string out(method);
  out += ' ';
  for (const std::string& segment : SplitPath(path)) {
    out += '/';
    out += IsParam(segment) ? std::string(kParam) : segment;
  }
  return out;
}

struct ScriptedService::Route {
  std::string key;  // canonical

  Responder builtin;
  StreamResponder stream;  // set for streamed built-in routes instead of `builtin`
  Guard guard;             // the fake's own check before the scripts; may be empty

  std::optional<Reply> reply;
  std::deque<Reply> once;
  // An entry is erased once its request has taken it.
  std::map<std::uint64_t, Reply> nth;  // keyed by the route's request number
  Responder handler;
  Clock::duration delay{};
  // Refusals by the token, route or body checks or by the guard do not advance it.
  std::uint64_t count = 0;  // requests that reached the scripts
};

// The pointer refers to a Route owned by routes_; the parameters belong to the one request.
struct ScriptedService::Match {
  Route* route = nullptr;
  std::map<std::string, std::string, std::less<>> params;
};

platform::HttpServerOptions ScriptedService::DefaultHttpOptions() {
  platform::HttpServerOptions o;
  // Zero means no write time-out, so a long delay or an open stream is not cut off by the server.
  o.write_timeout = Clock::duration::zero();
  o.max_body_bytes = std::size_t{16} << 20;
  return o;
}

// The token is copied from options_, not from the parameter, which has been moved from by then;
// this relies on options_ being declared before token_. The copy is needed because options_ is
// const while SetToken changes the token.
ScriptedService::ScriptedService(Options options)
    : options_(std::move(options)),
      stop_(platform::WithCancel(Context::Background())),
      token_(options_.token) {}

ScriptedService::~ScriptedService() {
  Stop();
}

// server_ is set only once serving has begun, so a Start that failed may be tried again, whereas
// one after Stop is refused because stop_ has ended.
Result<void> ScriptedService::Start() {
  std::lock_guard stop_lock(stop_mu_);
  if (server_ || stop_.ctx.Done()) return Fail("fake_already_started");
  Result<std::unique_ptr<platform::HttpServer>> server =
      platform::HttpServer::Listen("127.0.0.1:0", options_.http);
  if (!server) return Fail(server.error());
  Result<void> served =
      (*server)->Serve([this](const Context& ctx, const platform::HttpRequest& req,
                              platform::HttpResponder& res) { HandleRequest(ctx, req, res); });
  if (!served) return served;
  {
    // BaseUrl and Port may be read from other threads, so both values are published together under
    // mu_.
    std::lock_guard lock(mu_);
    port_ = (*server)->Port();
    base_url_ = "http://" + (*server)->Address();
  }
  server_ = std::move(*server);
  return {};
}

// Cancelling comes first: it wakes delayed, stalled and streaming handlers, which Shutdown would
// otherwise wait for. mu_ is not held here, because each leaving handler needs it to lower
// in_flight_. Stop before Start still cancels, so a later Start fails.
void ScriptedService::Stop() {
  std::lock_guard stop_lock(stop_mu_);
  stop_.cancel();
  if (!server_) return;
  platform::WithCancelResult grace =
      platform::WithTimeout(Context::Background(), std::chrono::seconds(5));
  (void)server_->Shutdown(grace.ctx);
  grace.cancel();
}

std::string ScriptedService::BaseUrl() const {
  std::lock_guard lock(mu_);
  return base_url_;
}

std::uint16_t ScriptedService::Port() const {
  std::lock_guard lock(mu_);
  return port_;
}

void ScriptedService::SetToken(std::string token) {
  std::lock_guard lock(mu_);
  token_ = std::move(token);
}

std::string ScriptedService::Token() const {
  std::lock_guard lock(mu_);
  return token_;
}

void ScriptedService::AddRoute(std::string_view route, Responder builtin) {
  std::lock_guard lock(mu_);
  RouteLocked(route).builtin = std::move(builtin);
}

void ScriptedService::AddStreamRoute(std::string_view route, StreamResponder builtin) {
  std::lock_guard lock(mu_);
  RouteLocked(route).stream = std::move(builtin);
}

void ScriptedService::AddGuard(std::string_view route, Guard guard) {
  std::lock_guard lock(mu_);
  RouteLocked(route).guard = std::move(guard);
}

// Routes are held by pointer, so the returned reference and the pointers in by_router_index_ stay
// valid when the vector grows. The caller must hold mu_ for as long as it uses the reference.
ScriptedService::Route& ScriptedService::RouteLocked(std::string_view route) {
  std::string key = CanonicalRoute(route);
  for (auto& r : routes_) {
    if (r->key == key) return *r;
  }
  auto r = std::make_unique<Route>();
  r->key = key;
  auto [method, path] = SplitRoute(route);
  // Routes of one canonical key are one route, so the router never refuses a duplicate here;
  // a route it refuses as malformed keeps its scripts but matches no request.
  if (router_.Add(method, path)) by_router_index_.push_back(r.get());
  std::string code = options_.not_found_code;
  // The code is captured by value, so the responder does not depend on the service. AddRoute
  // replaces this default on the same entry.
  r->builtin = [code](const RecordedRequest&) { return Reply::Error(404, code); };
  routes_.push_back(std::move(r));
  return *routes_.back();
}

std::optional<ScriptedService::Match> ScriptedService::FindLocked(std::string_view method,
                                                                  std::string_view path) const {
  // A path that routes take with other methods only is not found either.
  platform::RouteMatch m = router_.Match(method, path);
  if (m.outcome != platform::RouteOutcome::kMatched) return std::nullopt;
  // An entry joins by_router_index_ only when the router accepts the route, which keeps the two
  // numberings in step. If the second of three routes is refused, the third has index 1 here but 2
  // in routes_.
  Match found{.route = by_router_index_[m.route], .params = {}};
  for (auto& [name, value] : m.params)
    found.params[name] = std::move(value);
  return found;
}

// Relies on body_is_json and json_body having been filled in already. A body of "null" shows the
// difference between the rules: it is JSON, so kJsonOrEmpty takes it, but it is no object, so
// kJsonObject refuses it.
bool ScriptedService::BodyAllowed(const RecordedRequest& rec) const {
  switch (options_.body_rule) {
    case BodyRule::kAny:
      return true;
    case BodyRule::kJsonOrEmpty:
      return rec.body.empty() || rec.body_is_json;
    case BodyRule::kJsonObject:
      return rec.body_is_json && rec.json_body.IsObject();
  }
  return false;
}

void ScriptedService::Script(std::string_view route, Reply reply) {
  std::lock_guard lock(mu_);
  RouteLocked(route).reply = std::move(reply);
}

void ScriptedService::ScriptOnce(std::string_view route, Reply reply) {
  std::lock_guard lock(mu_);
  RouteLocked(route).once.push_back(std::move(reply));
}

void ScriptedService::RefuseNth(std::string_view route, int n, Reply reply) {
  std::lock_guard lock(mu_);
  Route& r = RouteLocked(route);
  // The key is an absolute request number. With 4 requests counted so far, n = 2 stores the reply
  // under 6, which the second request from now reaches. An n below 1 is treated as 1, and a second
  // reply for the same number replaces the first.
  r.nth[r.count + static_cast<std::uint64_t>(std::max(n, 1))] = std::move(reply);
}

void ScriptedService::Delay(std::string_view route, Clock::duration d) {
  std::lock_guard lock(mu_);
  RouteLocked(route).delay = d;
}

void ScriptedService::Handle(std::string_view route, Responder fn) {
  std::lock_guard lock(mu_);
  RouteLocked(route).handler = std::move(fn);
}

void ScriptedService::Unscript(std::string_view route) {
  // Destroying a callback can run destructors of whatever it captured; if one of them called back
  // into the service under the lock, it would block on mu_, which is not recursive.
  Responder dropped;  // destroyed after the lock is released
  std::lock_guard lock(mu_);
  Route& r = RouteLocked(route);
  r.reply.reset();
  r.once.clear();
  r.nth.clear();
  dropped = std::move(r.handler);
  // A moved-from std::function is in an unspecified state, so it is emptied explicitly;
  // HandleRequest tests it to decide whether a callback applies. The request count is kept, so
  // numbering goes on from where it was.
  r.handler = nullptr;
}

// --- Recording -------------------------------------------------------------------------------

std::vector<RecordedRequest> ScriptedService::RequestsLocked(std::string_view canonical) const {
  // Returns copies, which the caller can read after the lock is gone. Requests that matched no
  // route have an empty route and therefore appear only in the unfiltered list.
  std::vector<RecordedRequest> out;
  for (const RecordedRequest& r : requests_) {
    if (canonical.empty() || r.route == canonical) out.push_back(r);
  }
  return out;
}

std::vector<RecordedRequest> ScriptedService::Requests() const {
  std::lock_guard lock(mu_);
  return RequestsLocked("");
}

std::vector<RecordedRequest> ScriptedService::Requests(std::string_view route) const {
  // The empty filter must bypass CanonicalRoute, which would turn "" into " /" and so match
  // nothing instead of everything.
  std::string key = route.empty() ? std::string() : CanonicalRoute(route);
  std::lock_guard lock(mu_);
  return RequestsLocked(key);
}

std::size_t ScriptedService::Count(std::string_view route) const {
  std::string key = route.empty() ? std::string() : CanonicalRoute(route);
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(
      std::count_if(requests_.begin(), requests_.end(),
                    [&](const RecordedRequest& r) { return key.empty() || r.route == key; }));
}

Result<std::vector<RecordedRequest>> ScriptedService::WaitForRequests(std::string_view route,
                                                                      std::size_t n,
                                                                      const Context& ctx) const {
  std::string key = route.empty() ? std::string() : CanonicalRoute(route);
  // Declared before the lock, so destroyed after it is released: the callback takes mu_.
  platform::DoneHook wake = ctx.OnDone([this] {
    { std::lock_guard lock(mu_); }
    // Passing through mu_ first means a waiter has either not yet checked its context or is
    // already asleep. Otherwise the context could end between the check and the wait, and this
    // wake-up would be lost.
    changed_.notify_all();
  });
  std::unique_lock lock(mu_);
  // The count is tested before the context, so a condition already met succeeds even when ctx has
  // ended, and n = 0 returns at once. Requests dropped by ClearRequests no longer count towards n.
  for (;;) {
    std::size_t seen = static_cast<std::size_t>(
        std::count_if(requests_.begin(), requests_.end(),
                      [&](const RecordedRequest& r) { return key.empty() || r.route == key; }));
    if (seen >= n) return RequestsLocked(key);
    if (Result<void> alive = ctx.Err(); !alive) return Fail(alive.error());
    changed_.wait(lock);
  }
}

std::size_t ScriptedService::InFlight() const {
  std::lock_guard lock(mu_);
  return in_flight_;
}

Result<void> ScriptedService::WaitIdle(const Context& ctx) const {
  platform::DoneHook wake = ctx.OnDone([this] {
    { std::lock_guard lock(mu_); }
    changed_.notify_all();
  });
  // Idle is a momentary state: a new request may arrive as soon as the lock is released, so the
  // caller must know that no more are coming.
  std::unique_lock lock(mu_);
  for (;;) {
    if (in_flight_ == 0) return {};
    if (Result<void> alive = ctx.Err(); !alive) return alive;
    changed_.wait(lock);
  }
}

Result<void> ScriptedService::WaitIdle(Clock::duration timeout) const {
  platform::WithCancelResult limit = platform::WithTimeout(Context::Background(), timeout);
  Result<void> idle = WaitIdle(limit.ctx);
  limit.cancel();
  return idle;
}

Result<std::vector<RecordedRequest>> ScriptedService::WaitForRequests(
    std::string_view route, std::size_t n, Clock::duration timeout) const {
  platform::WithCancelResult limit = platform::WithTimeout(Context::Background(), timeout);
  Result<std::vector<RecordedRequest>> got = WaitForRequests(route, n, limit.ctx);
  limit.cancel();
  return got;
}

void ScriptedService::ClearRequests() {
  std::lock_guard lock(mu_);
  // Sequence numbers continue: after three requests and a clear, the next one has seq 4.
  requests_.clear();
}

// --- Serving ---------------------------------------------------------------------------------

void ScriptedService::HandleRequest(const Context& server_ctx, const platform::HttpRequest& req,
                                    platform::HttpResponder& res) {
  // The request's context also ends when the service stops, so that delays, stalls and streams
  // never hold Stop up.
  platform::WithCancelResult request = platform::WithCancel(server_ctx);
  // Ends the request's context on each return path, so nothing started under it outlives the
  // handler.
  struct CancelOnExit {
    platform::CancelFunc cancel;
    ~CancelOnExit() { cancel(); }
  } cancel_on_exit{request.cancel};
  // The context derives from the server's alone; this hook is what ties it to stop_ as well.
  platform::DoneHook on_stop = stop_.ctx.OnDone([cancel = request.cancel] { cancel(); });
  const Context& ctx = request.ctx;
  // Runs on the early returns too, after a reply was sent or abandoned, so WaitIdle cannot miss a
  // handler that gave up.
  struct LeaveOnExit {
    ScriptedService* service;
    ~LeaveOnExit() {
      {
        std::lock_guard lock(service->mu_);
        --service->in_flight_;
      }
      service->changed_.notify_all();
    }
  };
  {
    std::lock_guard lock(mu_);
    ++in_flight_;
  }
  LeaveOnExit leave_on_exit{this};

  RecordedRequest rec;
  rec.method = req.method;
  rec.path = req.path;
  rec.raw_query = req.raw_query;
  rec.headers = req.headers;
  rec.body = req.body;
  rec.at = Clock::now();
  // Parsing happens before mu_ is taken, so a large body does not hold up other requests or the
  // test.
  if (!rec.body.empty()) {
    if (Result<json::Value> parsed = json::Parse(rec.body); parsed) {
      rec.body_is_json = true;
      rec.json_body = std::move(*parsed);
    }
  }

  Reply reply;
  Responder call;
  StreamResponder stream;
  Clock::duration delay{};
  Route* route = nullptr;  // set when the request may reach the route's guard and scripts
  Guard guard;
  {
    std::lock_guard lock(mu_);
    // The number is taken under the same lock as the push below, so the order in requests_ matches
    // seq.
    rec.seq = next_seq_++;
    auto auth = rec.headers.Get("Authorization");
    // Exactly one Authorization field is accepted: a repeated field is refused even if one of its
    // values is right. The comparison is exact, including the case of "Bearer".
    rec.authorized = rec.headers.Count("Authorization") == 1 && auth && *auth == "Bearer " + token_;
    std::optional<Match> match = FindLocked(rec.method, rec.path);
    if (match) {
      // Filled in before the token is judged, so a request refused with 401 still counts for its
      // route in Count and WaitForRequests.
      rec.route = match->route->key;
      rec.params = std::move(match->params);
    }
    // A copy is stored; the handler goes on using its own, which ClearRequests cannot take away.
    requests_.push_back(rec);

    // In the refusing branches `route` and `guard` stay empty, which makes the code below skip the
    // scripts and send the reply as it is.
    if (!rec.authorized) {
      reply = Reply::Error(401, "unauthorized");
    } else if (!match) {
      reply = Reply::Error(404, options_.not_found_code);
    } else if (!BodyAllowed(rec)) {
      reply = Reply::Error(400, options_.invalid_body_code);
    } else {
      route = match->route;  // routes live as long as the service
      guard = route->guard;
    }
  }
  // Waiters are woken before the answer is worked out, so a test can wait for a request that it
  // has scripted to stall.
  changed_.notify_all();

  std::optional<Reply> refused;
  // A refusal here leaves the route's count alone, so such a request does not use up a RefuseNth
  // number or a one-shot reply.
  if (guard) refused = guard(rec);
  if (refused) {
    reply = std::move(*refused);
  } else if (route) {
    std::lock_guard lock(mu_);
    Route& r = *route;
    // Counting and choosing share one lock, so concurrent requests get different numbers and
    // cannot take the same one-shot reply. With A and B queued and X set for number 2, the
    // requests get A, X and B in turn: a numbered reply leaves the queue untouched.
    std::uint64_t number = ++r.count;
    delay = r.delay;
    if (auto it = r.nth.find(number); it != r.nth.end()) {
      reply = std::move(it->second);
      r.nth.erase(it);
    } else if (!r.once.empty()) {
      reply = std::move(r.once.front());
      r.once.pop_front();
    } else if (r.handler) {
      // Copied, so that Handle or Unscript may replace the callback while this request is still
      // running it.
      call = r.handler;
    } else if (r.reply) {
      reply = *r.reply;
    } else if (r.stream) {
      stream = r.stream;
    } else {
      call = r.builtin;
    }
  }

  // Called without mu_, so the callback may use the service's own methods.
  if (call) reply = call(rec);
  // A callback's own delay is known only now, so it is added after the call: a route delay of 200
  // ms and a reply delay of 50 ms wait 250 ms. Refused requests skip the route's part, and a
  // stream has only that part.
  if (!stream) delay += reply.delay;
  // A true result means the context ended during the wait, and the handler leaves without
  // answering.
  if (delay > Clock::duration::zero() && ctx.WaitFor(delay)) return;
  if (stream) {
    stream(ctx, rec, res);
    return;
  }
  // Tested after the delay, so a stalled reply first waits out its delay and then holds the
  // request until the context ends.
  if (reply.stall) {
    ctx.Wait();
    return;
  }
  // Added before Send, since header fields precede the body on the wire; Add keeps repeated names
  // as separate fields.
  for (const auto& [name, value] : reply.headers.Fields())
    res.Header().Add(name, value);
  (void)res.Send(reply.status, reply.content_type, reply.body);
}

}  // namespace vantorra::testing
