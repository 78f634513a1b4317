// Outgoing HTTP and HTTPS requests, bounded by a Context and an overall time limit.
//
//   HttpClientRequest req{.method = "GET", .url = base + "/v1/manifest", .headers = {...}};
//   Result<HttpClientReply> reply = HttpDo(ctx, req, HttpClientOptions{}, 8 << 20);
//   if (!reply && reply.error() == "http_dial_failed") ...  // nothing listens there
//
// Redirects are never followed; no proxy is ever used; TLS peers are verified. Every function here
// may be called from any number of threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/error.h"

namespace vantorra::platform {

struct HttpClientRequest {
  std::string method{};  // an HTTP token such as "GET" or "POST"
  std::string url{};     // absolute "http://" or "https://" URL
  // Sent in this order; an empty value is sent as an empty header. Nothing else is added but
  // Host and, for a body, Content-Length.
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};  // sent with Content-Length when non-empty or when the method is not GET/HEAD
};

struct HttpClientOptions {
  // Bounds the whole exchange: connecting, sending, the reply head and the whole reply body
  // (for HttpStream, the whole stream). Zero or less: only the Context bounds it.
  Clock::duration timeout = std::chrono::seconds(20);
  // Verify the server's certificate chain and name for https. Turn off only in tests.
  bool verify_tls = true;
  // When non-empty, a PEM file of CA certificates trusted instead of the system's store.
  std::string ca_file{};
};

// Reply header fields in arrival order, names as the server wrote them.
struct HttpClientHeaders {
  std::vector<std::pair<std::string, std::string>> fields{};

  // The value of the first field named `name` (compared case-insensitively), or nullopt.
  std::optional<std::string_view> Get(std::string_view name) const;
};

struct HttpClientReply {
  int status = 0;
  HttpClientHeaders headers{};
  std::string body{};
};

// Sends `request` and reads the whole reply, on the calling thread. Blocks until the reply has
// been read, the options' timeout passes or `ctx` ends; when `ctx` ends, returns within
// milliseconds. Every status is returned as a reply, except a 301/302/303/307/308 reply with a
// Location header.
// Codes: "http_request_invalid" (bad method, URL or header; not sent), "http_dial_failed" (no
// connection: refused, unreachable, name not resolved), "http_tls_failed",
// "http_reply_malformed" (sent, but what came back is not an HTTP/1.x reply head: garbage
// bytes, a bad status line or header line), "http_timeout" (the options' timeout passed before
// the reply head), "redirect_denied", "http_body_too_large" (more than `max_body_bytes` bytes;
// exactly that many are accepted), "http_body_failed" (the reply head arrived but its body
// could not be read to its end, the options' timeout included), "http_failed" (any other
// transport failure), or ctx.Err()'s code when `ctx` ended first.
Result<HttpClientReply> HttpDo(const Context& ctx, const HttpClientRequest& request,
                               const HttpClientOptions& options, std::size_t max_body_bytes);

// Called once with the final reply head; return false to end the exchange at once.
using HttpHeadersFn = std::function<bool(int status, const HttpClientHeaders& headers)>;
// Called with each piece of the reply body as it arrives; return false to end the exchange.
using HttpDataFn = std::function<bool(std::string_view chunk)>;

// Sends `request` and hands the reply to the callbacks as it arrives, for long replies such as
// server-sent events. The callbacks run on the calling thread and must not block for long, or
// cancellation waits for them. Returns the reply status when the body ended or a callback
// returned false. The options' timeout bounds the whole stream ("http_timeout" even after data
// has arrived). Other codes as for HttpDo, without the body ones.
Result<int> HttpStream(const Context& ctx, const HttpClientRequest& request,
                       const HttpClientOptions& options, const HttpHeadersFn& on_headers,
                       const HttpDataFn& on_data);

}  // namespace vantorra::platform
