// Starting and stopping the relay: its listener with the relay's time-outs and limits, the
// serving task that keeps relayReady, and the stop operation.
#include <utility>

#include "internal/platform/local_service.h"
#include "internal/platform/log.h"
#include "internal/platform/thread.h"
#include "internal/runner/engine.h"
#include "internal/runner/relay.h"

namespace vantorra::runner {
namespace {

using platform::Fail;

// The host of "host:port", or "" when there is no colon.
std::string_view HostOf(std::string_view address) {
  const std::size_t colon = address.rfind(':');
  return colon == std::string_view::npos ? std::string_view() : address.substr(0, colon);
}

}  // namespace

Result<std::unique_ptr<RelayServer>> startRelay(Engine& engine, RelayOptions options) {
  if (HostOf(options.address) != kRelayHostName) return Fail(std::string(kRelayAddressInvalid));
  platform::HttpServerOptions http;
  http.header_timeout = options.header_timeout;
  http.read_timeout = options.read_timeout;
  http.write_timeout = options.write_timeout;
  http.max_header_bytes = kMaxRelayHeaderBytes;
  http.max_body_bytes = kRelayServerBodyBytes;
  // The server's own refusals (400, 413, 431) carry the relay's fields too.
  platform::SetSecurityHeaders(http.default_headers, kRelayContentSecurityPolicy);
  Result<std::unique_ptr<platform::HttpServer>> listening =
      platform::HttpServer::Listen(options.address, std::move(http));
  if (!listening) return Fail(listening.error());

  std::unique_ptr<RelayServer> relay(new RelayServer());
  relay->server_ = std::move(*listening);
  relay->handler_ = std::make_unique<RelayHandler>(
      engine, std::string(kRelayHostName) + ":" + std::to_string(relay->server_->Port()),
      std::move(options));
  RelayHandler& handler = *relay->handler_;
  Result<void> served = relay->server_->Serve(
      [&handler](const Context& ctx, const platform::HttpRequest& req,
                 platform::HttpResponder& res) { handler.Handle(ctx, req, res); });
  if (!served) return Fail(served.error());

  engine.SetRelayReady(true);
  platform::HttpServer& server = *relay->server_;
  Result<std::thread> serving = platform::StartThread([&engine, &server] {
    // Returns once Stop began (success) or the listener failed for good.
    Result<void> ended = server.Wait(Context::Background());
    if (!ended) platform::LogLine("relay listener stopped");
    engine.SetRelayReady(false);
  });
  if (!serving) {
    relay->Stop();
    engine.SetRelayReady(false);
    return Fail(std::move(serving.error()));
  }
  relay->serving_ = std::move(*serving);
  return relay;
}

RelayServer::~RelayServer() {
  Stop();
}

void RelayServer::Stop() {
  std::lock_guard lock(stop_mu_);
  if (!server_) return;
  platform::WithCancelResult closing = platform::WithCancel(Context::Background());
  closing.cancel();  // close at once: streams and running requests end now
  (void)server_->Shutdown(closing.ctx);
  if (serving_.joinable()) serving_.join();
}

std::string RelayServer::Address() const {
  return server_->Address();
}

std::uint16_t RelayServer::Port() const {
  return server_->Port();
}

}  // namespace vantorra::runner
