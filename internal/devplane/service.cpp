/*
 * Serves the runner API and the status page over HTTP on top of the store. Start binds the
 * listener, records its address and only then begins to serve; from there each request passes
 * through handle, which checks host, route and origin in that order. The status page is answered
 * at that point, while the runner routes go on to authenticate the bearer token, parse the body as
 * a JSON object and call the store method for their route. Errors travel as codes, which
 * ServiceStatus turns into HTTP statuses and SendError into a JSON body.
 */
#include "internal/devplane/service.h"

#include <utility>

#include "internal/devplane/collection_pages.h"
#include "internal/devplane/page.h"
#include "internal/platform/json.h"
#include "internal/platform/json_binding.h"
#include "internal/platform/local_service.h"
#include "internal/platform/log.h"

namespace vantorra::devplane {

namespace json = platform::json;
using platform::Fail;
using platform::HttpRequest;
using platform::HttpResponder;

namespace {

// Compared with the route index that the router reports, so the order must be that of the Add
// calls in the constructor. A route inserted in one place only would send requests to the wrong
// case.
enum Route : std::size_t { kHeartbeat, kAcquire, kReport, kConfirm, kPage };

constexpr std::string_view kJson = "application/json";

void SendError(HttpResponder& res, std::string_view code) {
  std::string body = "{\"error\":";
  // Writes the code as a JSON string with its quotes, which is why the literals around it have
  // none.
  json::AppendString(body, code);
  body += "}";
  (void)res.Send(ServiceStatus(code), kJson, body);
}

// The bearer token of the request, or "" when it has none (or more than one).
std::string_view BearerToken(const HttpRequest& req) {
  // A repeated header is treated like a missing one, so there is no question which token counts.
  if (req.headers.Count("Authorization") != 1) return {};
  std::string_view value = *req.headers.Get("Authorization");
  constexpr std::string_view kScheme = "Bearer ";
  // The scheme is matched exactly, case and blank included. substr cuts at the end of a short
  // value, so a header of fewer than seven characters simply fails the comparison.
  if (value.substr(0, kScheme.size()) != kScheme) return {};
  return value.substr(kScheme.size());
}

// The reply of a confirmation.
struct ConfirmReply {
  OperatorSession Session{};
};
constexpr auto jsonFields(json::Tag<ConfirmReply>) {
  return json::Fields(json::Field{"operator_session", &ConfirmReply::Session});
}

}  // namespace

// Any code not listed here ends as 500, so a new code that is the caller's doing has to be added
// to one of the groups. The 409 group holds requests that were well formed but clash with the
// state of the task or its lease.
int ServiceStatus(std::string_view code) {
  if (code == kUnauthorized) return 401;
  if (code == "invalid_host" || code == "origin_denied") return 403;
  if (code == kTaskNotFound || code == kOperatorSessionNotFound || code == kReportKindUnknown ||
      code == "not_found") {
    return 404;
  }
  if (code == "method_not_allowed") return 405;
  if (code == kLeaseStale || code == kLeaseExpired || code == kTaskFinished ||
      code == kTaskFailed || code == kPageChanged || code == kPageRepeated ||
      code == kRecordConflict || code == kLimitReached) {
    return 409;
  }
  if (code == "invalid_json" || code == kManifestInvalid || code == kExceptionCodeInvalid ||
      code == kStepIndexInvalid || code == kPageInvalid) {
    return 400;
  }
  if (code == kStorageBusy) return 503;
  return 500;
}

Service::Service(Store& store, ServiceOptions options)
    : store_(store), options_(std::move(options)) {
  // The patterns are fixed and distinct, so Add cannot fail.
  (void)router_.Add("POST", "/api/runner/v1/heartbeat");
  (void)router_.Add("POST", "/api/runner/v1/acquire");
  (void)router_.Add("POST", "/api/runner/v1/tasks/{task}/{kind}");
  (void)router_.Add("POST", "/api/runner/v1/operator-sessions/{session}/confirm");
  (void)router_.Add("GET", "/");
}

Result<std::unique_ptr<Service>> Service::Start(Store& store, ServiceOptions options) {
  // The options are copied here and not moved, because the body limit and the listen address are
  // still read from them below.
  std::unique_ptr<Service> service(new Service(store, options));
  platform::HttpServerOptions http;
  http.max_body_bytes = options.max_body_bytes;
  // The policy is computed once and sent by default with the responses; it suits every page, as
  // the style it hashes is a constant.
  platform::SetSecurityHeaders(http.default_headers, PageContentSecurityPolicy());
  Result<std::unique_ptr<platform::HttpServer>> server =
      platform::HttpServer::Listen(options.listen, std::move(http));
  if (!server) return Fail(std::move(server.error()));
  service->http_ = std::move(*server);
  // Must be set before Serve, since handle compares the request's host and origin with it from the
  // first request on.
  service->address_ = service->http_->Address();
  // The handler keeps a raw pointer. It stays valid when the unique_ptr is returned, as the
  // Service itself does not move.
  Service* self = service.get();
  if (Result<void> r =
          service->http_->Serve([self](const platform::Context&, const HttpRequest& req,
                                       HttpResponder& res) { self->handle(req, res); });
      !r) {
    return Fail(std::move(r.error()));
  }
  return service;
}

Service::~Service() {
  // http_ is still null when Listen failed in Start and the half-built service is destroyed.
  if (http_) {
    // The context is cancelled in advance, so the destructor does not grant open requests a
    // waiting time; call Shutdown with a live context first for that.
    auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
    cancel();
    (void)http_->Shutdown(ctx);
  }
}

std::string Service::Address() const {
  return address_;
}

std::uint16_t Service::Port() const {
  // Needs no null test, because Start hands out a service only after http_ is set.
  return http_->Port();
}

std::string Service::BaseUrl() const {
  return "http://" + address_;
}

Result<void> Service::Shutdown(const platform::Context& ctx) {
  return http_->Shutdown(ctx);
}

void Service::handle(const HttpRequest& req, HttpResponder& res) {
  if (!platform::HostAllowed(req, {address_})) return SendError(res, "invalid_host");
  platform::RouteMatch m = router_.Match(req.method, req.path);
  if (m.outcome == platform::RouteOutcome::kNotFound) return SendError(res, "not_found");
  if (m.outcome == platform::RouteOutcome::kMethodNotAllowed) {
    res.Header().Set("Allow", m.Allow());
    return SendError(res, "method_not_allowed");
  }
  // A request without an Origin header passes, as clients other than browsers usually send none;
  // one that carries the header must match BaseUrl.
  if (!platform::OriginAllowed(req, {BaseUrl()}, platform::AbsentOrigin::kAllow)) {
    return SendError(res, "origin_denied");
  }

  // Answered before the token check, so the page needs no bearer token, and its errors are plain
  // text instead of the JSON of the API.
  if (m.route == kPage) {
    Result<std::string> html =
        RenderPage(store_, {.refresh = options_.page_refresh, .now = Time::Now()});
    if (!html) {
      platform::LogLine("devplane: status page unavailable: ", html.error().code());
      (void)res.Send(500, "text/plain; charset=utf-8", "status page unavailable\n");
      return;
    }
    (void)res.Send(200, "text/html; charset=utf-8", *html);
    return;
  }

  // The pattern and not the actual path is logged, so the refusals of one route read alike
  // whatever task or session they name.
  const std::string route = router_.Pattern(m.route);
  auto refuse = [&](const platform::Error& e) {
    platform::LogLine("devplane: refused ", route, ": ", e.code());
    SendError(res, e.code());
  };
  // Comes before the body is parsed, so a caller with a wrong token learns nothing about its body.
  // A missing token arrives here as "".
  Result<std::string> runner_id = store_.AuthenticateRunner(BearerToken(req));
  if (!runner_id) return refuse(runner_id.error());
  Result<json::Value> body = json::Parse(req.body, {.max_bytes = options_.max_body_bytes});
  if (!body || !body->IsObject()) return refuse(platform::Error("invalid_json"));

  switch (m.route) {
    case kHeartbeat: {
      runner::Heartbeat doc;
      if (!json::Bind(*body, doc)) return refuse(platform::Error(std::string(kManifestInvalid)));
      if (Result<void> r = store_.Heartbeat(*runner_id, doc); !r) return refuse(r.error());
      (void)res.Send(200, kJson, "{}");
      return;
    }
    case kAcquire: {
      Result<Assignment> a = store_.Acquire(*runner_id);
      if (!a) return refuse(a.error());
      Result<std::string> text = json::Canonical(*a);
      if (!text) return refuse(text.error());
      // An empty task ID means that there is nothing to do; the reply is still 200 with the
      // assignment, and only the log line is left out.
      if (!a->Task.ID.empty()) {
        platform::LogLine("devplane: ", a->Task.ID, " leased to ", *runner_id, " at step ",
                          a->Task.Step, " (attempt ", a->Task.Attempts, ")");
      }
      (void)res.Send(200, kJson, *text);
      return;
    }
    case kReport: {
      RunnerRequest request;
      if (!json::Bind(*body, request)) return refuse(platform::Error("invalid_json"));
      const std::string task(m.Param("task"));
      const std::string kind(m.Param("kind"));
      Result<std::string> reply = store_.Report(*runner_id, task, kind, request);
      // Does not use refuse, because the log should name the kind and the task, which the route
      // pattern does not tell.
      if (!reply) {
        platform::LogLine("devplane: refused ", kind, " of ", task, ": ", reply.error().code());
        return SendError(res, reply.error().code());
      }
      // Logged only once the store has accepted the report, so a refused exception is not written
      // down as a failed task.
      if (kind == "exception") platform::LogLine("devplane: ", task, " failed: ", request.Code);
      (void)res.Send(200, kJson, *reply);
      return;
    }
    case kConfirm: {
      Result<OperatorSession> session =
          store_.ConfirmOperatorSession(*runner_id, m.Param("session"));
      if (!session) return refuse(session.error());
      Result<std::string> text = json::Canonical(ConfirmReply{.Session = std::move(*session)});
      if (!text) return refuse(text.error());
      (void)res.Send(200, kJson, *text);
      return;
    }
    default:
      return SendError(res, "not_found");
  }
}

}  // namespace vantorra::devplane
