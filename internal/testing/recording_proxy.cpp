#include "internal/testing/recording_proxy.h"

#include <optional>
#include <string_view>

#include "internal/platform/http_client.h"
#include "internal/platform/http_headers.h"

namespace vantorra::testing {

using platform::Clock;
using platform::Context;
using platform::Result;

namespace {

// The largest reply relayed: the runner's own reply limit, and some.
constexpr std::size_t kMaxReplyBytes = std::size_t{16} << 20;
// A launch may take the runner's 90 seconds.
constexpr std::chrono::seconds kUpstreamTimeout{120};

}  // namespace

Result<std::unique_ptr<RecordingProxy>> RecordingProxy::Start(std::string upstream) {
  platform::HttpServerOptions o;
  o.write_timeout = Clock::duration::zero();
  o.read_timeout = kUpstreamTimeout;
  o.max_body_bytes = kMaxReplyBytes;
  Result<std::unique_ptr<platform::HttpServer>> server =
      platform::HttpServer::Listen("127.0.0.1:0", std::move(o));
  if (!server) return platform::Fail(server.error());
  std::unique_ptr<RecordingProxy> proxy(new RecordingProxy(std::move(upstream)));
  RecordingProxy* self = proxy.get();
  proxy->server_ = std::move(*server);
  Result<void> served =
      proxy->server_->Serve([self](const Context& ctx, const platform::HttpRequest& req,
                                   platform::HttpResponder& res) { self->relay(ctx, req, res); });
  if (!served) return platform::Fail(served.error());
  return proxy;
}

RecordingProxy::~RecordingProxy() {
  server_.reset();
}

std::string RecordingProxy::BaseUrl() const {
  return "http://" + server_->Address();
}

std::vector<RecordingProxy::Request> RecordingProxy::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::size_t RecordingProxy::Count() const {
  std::lock_guard lock(mu_);
  return requests_.size();
}

Clock::duration RecordingProxy::UpstreamTime() const {
  std::lock_guard lock(mu_);
  return upstream_time_;
}

void RecordingProxy::Clear() {
  std::lock_guard lock(mu_);
  requests_.clear();
  upstream_time_ = Clock::duration::zero();
  ++clears_;
}

void RecordingProxy::relay(const Context& ctx, const platform::HttpRequest& req,
                           platform::HttpResponder& res) {
  std::size_t index = 0;
  std::uint64_t clears = 0;
  {
    std::lock_guard lock(mu_);
    index = requests_.size();
    clears = clears_;
    requests_.push_back(Request{.method = req.method, .target = req.target, .body = req.body});
  }
  platform::HttpClientRequest out{.method = req.method, .url = upstream_ + req.target};
  for (std::string_view name : {"Authorization", "Content-Type", "User-Agent"}) {
    if (std::optional<std::string_view> value = req.headers.Get(name); value) {
      out.headers.emplace_back(std::string(name), std::string(*value));
    }
  }
  out.body = req.body;
  const Clock::time_point start = Clock::now();
  // A server-sent event stream is passed on as it comes; any other reply once it is whole.
  int status = 0;
  std::string type;
  std::string body;
  bool streaming = false;
  bool too_large = false;
  Result<int> relayed = platform::HttpStream(
      ctx, out, platform::HttpClientOptions{.timeout = kUpstreamTimeout},
      [&](int upstream_status, const platform::HttpClientHeaders& headers) {
        status = upstream_status;
        type = std::string(headers.Get("Content-Type").value_or("application/json"));
        if (platform::MediaType(type) != "text/event-stream") return true;
        streaming = res.StartStream(status, type).has_value();
        return streaming;
      },
      [&](std::string_view chunk) {
        if (streaming) return res.Write(chunk).has_value();
        body.append(chunk);
        too_large = body.size() > kMaxReplyBytes;
        return !too_large;
      });
  {
    const Clock::duration took = Clock::now() - start;
    std::lock_guard lock(mu_);
    if (clears == clears_) {  // not dropped by a Clear meanwhile
      upstream_time_ += took;
      requests_[index].upstream = took;
    }
  }
  if (streaming) return;  // ended by the service, the client or the time limit
  if (!relayed || too_large) {
    (void)res.Send(502, "application/json", R"({"error":"bridge_unavailable"})");
    return;
  }
  (void)res.Send(status, type, body);
}

}  // namespace vantorra::testing
