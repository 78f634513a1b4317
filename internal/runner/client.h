// The one JSON HTTP client, the transport under both partners: the control plane (HTTPS) and
// the browser bridge (plain HTTP on 127.0.0.1). The typed operations live in the clients built
// over it (control_plane_client.h, bridge_client.h); Call stays for generic requests.
//
//   Result<Client> cp = NewClient("https://cp.example.com", token, /*bridge=*/false);
//   json::Value reply;
//   if (auto r = cp->Call(ctx, "POST", "/api/runner/v1/acquire", &none, &reply); !r) return r;
//
// Every request carries "Authorization: Bearer <token>", "Content-Type: application/json" and
// "User-Agent: Vantorra-Runner/2.0", is bounded by 20 s (or its CallOptions) and by its
// Context, and refuses redirects. Error codes of Call:
//   "bridge_unavailable"    no reply from either service (refused, timed out, redirected, TLS,
//                           or the Context ended: callers that care check ctx themselves)
//   "result_size_exceeded"  a reply body over 8 MiB or one that could not be read to its end
//   the service's code, or "remote_status_" plus the status (Error::Status), for a non-2xx reply
//   "response_invalid"      a reply that does not fit the reply record
//   an encoding error of the request record, or "http_request_invalid" for an unusable path
//
// A Client is immutable after it is built and may be used from any number of threads at once;
// only the bridge client's credentials change, through its CredentialSource. Nothing here logs.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "internal/platform/context.h"
#include "internal/platform/error.h"
#include "internal/platform/http_client.h"
#include "internal/platform/json.h"
#include "internal/platform/json_binding.h"
#include "internal/platform/time.h"

namespace vantorra::runner {

namespace json = platform::json;
using platform::Context;
using platform::Error;
using platform::Result;

// The overall limit of one request, connection to the end of the reply body.
inline constexpr std::chrono::seconds kRequestTimeout{20};
// The limit a caller asks for when it launches a browser session.
inline constexpr std::chrono::seconds kLaunchRequestTimeout{90};
// The largest reply body Call accepts; exactly this many bytes are accepted.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{8} << 20;
inline constexpr std::string_view kUserAgent = "Vantorra-Runner/2.0";

// A base address and the bearer token that goes with it.
struct Credentials {
  std::string Base{};
  std::string Token{};

  friend bool operator==(const Credentials&, const Credentials&) = default;
};

// The bridge client's current credentials and the one way to renew them: re-reading the
// bridge's credential file after a dial failure or a 401, so that a bridge restarted on a new
// port or with a new token is picked up without restarting the runner. Thread-safe.
class CredentialSource {
 public:
  // Reads fresh credentials; called under the source's lock, from the thread of a failed call.
  using LoadFn = std::function<Result<Credentials>()>;

  CredentialSource(Credentials initial, LoadFn load)
      : current_(std::move(initial)), load_(std::move(load)) {}
  CredentialSource(const CredentialSource&) = delete;
  CredentialSource& operator=(const CredentialSource&) = delete;

  Credentials Current() const;

  // Called after a call with `used` failed. True when the caller should try once more with
  // Current(): another caller already replaced `used`, or a load gave different credentials.
  // False when the load failed or gave the credentials already held. Holds the lock across the
  // load, so callers that failed with the same old credentials cause at most one load.
  bool Refresh(const Credentials& used);

 private:
  mutable std::mutex mu_;
  Credentials current_;  // guarded by mu_
  const LoadFn load_;
};

// Per-call settings.
struct CallOptions {
  // The overall limit of this request; zero keeps the client's (20 s). A launch asks for
  // kLaunchRequestTimeout.
  platform::Clock::duration timeout = platform::Clock::duration::zero();
};

// The body "{}" of the operations that take no arguments (acquire, close, confirm).
struct EmptyRequest {
  friend bool operator==(const EmptyRequest&, const EmptyRequest&) = default;
};
constexpr auto jsonFields(json::Tag<EmptyRequest>) {
  return json::Fields();
}

class Client {
 public:
  std::string Base{};   // scheme, host and optional port; nothing else
  std::string Token{};  // the bearer token; may be empty
  platform::HttpClientOptions HTTP{.timeout = kRequestTimeout};
  // Present only on the runner's bridge client (NewBridgeClient); then it, not Base and Token,
  // holds the credentials in use.
  std::shared_ptr<CredentialSource> source{};

  // The base and token the next request uses.
  Credentials Current() const;

  // Sends one request and reads its reply: `request` (when given) is sent as its canonical
  // JSON, `reply` (when given) is filled by lenient reading of the reply body, which is
  // otherwise discarded. `path` is appended to the base as it is: escape variable segments
  // (paths.h). Blocks the calling thread for at most two exchanges (the second only after a
  // credential refresh of the bridge client). Codes: see the top of this file.
  template <class Req, class Rep>
  Result<void> Call(const Context& ctx, std::string_view method, std::string_view path,
                    const Req* request, Rep* reply, CallOptions options = {}) const {
    std::string body;
    if (request != nullptr) {
      Result<std::string> encoded = json::Canonical(*request);
      if (!encoded) return platform::Fail(std::move(encoded.error()));
      body = std::move(*encoded);
    }
    Result<std::string> got = Exchange(ctx, method, path, std::move(body), options);
    if (!got) return platform::Fail(std::move(got.error()));
    if (reply != nullptr) {
      Result<Rep> decoded = json::Read<Rep>(*got);
      if (!decoded) return platform::Fail("response_invalid", decoded.error().code());
      *reply = std::move(*decoded);
    }
    return {};
  }
  template <class Rep>
  Result<void> Call(const Context& ctx, std::string_view method, std::string_view path,
                    std::nullptr_t, Rep* reply, CallOptions options = {}) const {
    return Call(ctx, method, path, static_cast<const EmptyRequest*>(nullptr), reply, options);
  }
  template <class Req>
  Result<void> Call(const Context& ctx, std::string_view method, std::string_view path,
                    const Req* request, std::nullptr_t, CallOptions options = {}) const {
    return Call(ctx, method, path, request, static_cast<json::Value*>(nullptr), options);
  }
  Result<void> Call(const Context& ctx, std::string_view method, std::string_view path,
                    std::nullptr_t, std::nullptr_t, CallOptions options = {}) const {
    return Call(ctx, method, path, static_cast<const EmptyRequest*>(nullptr),
                static_cast<json::Value*>(nullptr), options);
  }

  // The core of Call: sends `body` (empty for none) and returns the reply body of a 2xx reply.
  // Same codes as Call, without "response_invalid".
  Result<std::string> Exchange(const Context& ctx, std::string_view method, std::string_view path,
                               std::string body, CallOptions options = {}) const;
};

// Builds a client for `base` after three checks, in this order:
//   "endpoint_invalid"            not a URL, or with user information, a query, a fragment or
//                                 any path (a lone "/" included)
//   "bridge_must_be_loopback"     a bridge address other than "http" on exactly 127.0.0.1
//   "control_plane_tls_required"  a control-plane address neither "https" nor "http" on
//                                 127.0.0.1
Result<Client> NewClient(std::string base, std::string token, bool bridge);

}  // namespace vantorra::runner
