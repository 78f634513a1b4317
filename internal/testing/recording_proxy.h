// A loopback HTTP relay in front of one real service (the development bridge), for tests and
// benchmarks that must see what a client sent: every request is recorded, passed on unchanged
// (method, path and query, body, Authorization, Content-Type and User-Agent) and its reply
// (status, Content-Type, body) handed back, a server-sent event stream piece by piece as it
// comes; the time spent waiting for the service is summed.
//
//   auto proxy = RecordingProxy::Start("http://127.0.0.1:" + std::to_string(bridge_port));
//   Result<Client> c = NewClient((*proxy)->BaseUrl(), token, /*bridge=*/true);
//   ... drive the service through c ...
//   for (const RecordingProxy::Request& r : (*proxy)->Requests()) ...  // "POST", "/v1/..."
//
// A service that cannot be reached is answered 502 {"error":"bridge_unavailable"}. Every member
// may be called from any thread; requests are served each on a thread of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/error.h"
#include "internal/platform/http_server.h"

namespace vantorra::testing {

class RecordingProxy {
 public:
  struct Request {
    std::string method;  // "POST"
    std::string target;  // "/v1/sessions/dev-1/navigate", query included
    std::string body;    // as sent
    // How long the service took to answer it (zero while it is in flight).
    platform::Clock::duration upstream{};
  };

  // Listens on 127.0.0.1:0 and relays to `upstream`, "http://127.0.0.1:<port>" (no path).
  // Codes of HttpServer::Listen and Serve.
  static platform::Result<std::unique_ptr<RecordingProxy>> Start(std::string upstream);

  // Stops serving at once; requests in flight end with their clients' errors.
  ~RecordingProxy();
  RecordingProxy(const RecordingProxy&) = delete;
  RecordingProxy& operator=(const RecordingProxy&) = delete;

  // "http://127.0.0.1:<port>".
  std::string BaseUrl() const;

  // The requests received since the start or the last Clear, in arrival order.
  std::vector<Request> Requests() const;
  std::size_t Count() const;
  // The time spent waiting for the service's replies since the start or the last Clear, summed
  // over the requests (overlapping requests count twice).
  platform::Clock::duration UpstreamTime() const;
  void Clear();

 private:
  explicit RecordingProxy(std::string upstream) : upstream_(std::move(upstream)) {}
  void relay(const platform::Context& ctx, const platform::HttpRequest& req,
             platform::HttpResponder& res);

  const std::string upstream_;
  std::unique_ptr<platform::HttpServer> server_;
  mutable std::mutex mu_;
  std::vector<Request> requests_;              // guarded by mu_
  platform::Clock::duration upstream_time_{};  // guarded by mu_
  std::uint64_t clears_ = 0;                   // guarded by mu_; Clear calls so far
};

}  // namespace vantorra::testing
