// The development control plane's HTTP service on 127.0.0.1: the runner API under
// "/api/runner/v1/" and a read-only status page at "/".
//
//   Result<std::unique_ptr<Service>> s = Service::Start(store, {.listen = "127.0.0.1:0"});
//   std::string base = (*s)->BaseUrl();                 // "http://127.0.0.1:<port>"
//   ...
//   (*s)->Shutdown(ctx);                                // or its destructor
//
// Routes (every reply carries the security fields of the local pages: Cache-Control no-store,
// nosniff, X-Frame-Options DENY and a Content-Security-Policy that allows nothing but the page's
// own style):
//   POST /api/runner/v1/heartbeat                       the heartbeat document; {}
//   POST /api/runner/v1/acquire                         {} -> an Assignment (empty task: no work)
//   POST /api/runner/v1/tasks/{task}/{kind}             a RunnerRequest -> the reply of the kind
//                                                       (Store::Report)
//   POST /api/runner/v1/operator-sessions/{id}/confirm  {} -> {"operator_session": ...}
//   GET  /                                              the status page (page.h)
// Every request must name the exact Host "127.0.0.1:<port>" (else 403 "invalid_host"); a
// request with an Origin field must come from this address (else 403 "origin_denied"). The
// runner API needs "Authorization: Bearer <runner token>" (401 "unauthorized"), a JSON object
// body (400 "invalid_json") of at most 8 MiB (413). Refusals are {"error": code} with the
// status of ServiceStatus. Each refused runner request is logged with its route and code; no
// body, token or lease id is ever logged.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/devplane/store.h"
#include "internal/platform/context.h"
#include "internal/platform/http_server.h"
#include "internal/platform/router.h"

namespace vantorra::devplane {

struct ServiceOptions {
  std::string listen = "127.0.0.1:0";  // a loopback address; port 0 picks a free one
  std::size_t max_body_bytes = std::size_t{8} << 20;
  // How often the status page reloads itself.
  std::chrono::seconds page_refresh{2};
};

// The HTTP status a refusal code is answered with: 400 for bad input, 401, 404 for unknown
// tasks and routes, 409 for lease and collection conflicts, 503 for "storage_busy", 500 else.
int ServiceStatus(std::string_view code);

class Service {
 public:
  // Binds `listen` and starts serving `store`, which must outlive the service. Codes of
  // HttpServer::Listen and Serve.
  static Result<std::unique_ptr<Service>> Start(Store& store, ServiceOptions options = {});

  // Shutdown with an ended grace period.
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  std::string Address() const;  // "127.0.0.1:<port>"
  std::uint16_t Port() const;
  std::string BaseUrl() const;  // "http://127.0.0.1:<port>"

  // Stops accepting and lets running requests finish within `ctx`. Idempotent.
  Result<void> Shutdown(const platform::Context& ctx);

 private:
  Service(Store& store, ServiceOptions options);
  void handle(const platform::HttpRequest& req, platform::HttpResponder& res);

  Store& store_;
  const ServiceOptions options_;
  platform::Router router_;
  std::unique_ptr<platform::HttpServer> http_;
  std::string address_;  // set once listening, before serving
};

}  // namespace vantorra::devplane
