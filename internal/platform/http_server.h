// An HTTP/1.1 server for the loopback web services (the runner's relay, the workbench, test
// doubles and tools). Each connection is served on a thread of its own, so a handler may block
// (long polls, event streams) without stalling other requests.
//
//   auto server = HttpServer::Listen("127.0.0.1:0", options);         // bound, not serving yet
//   if (!server) return Fail(server.error());
//   (*server)->Serve([](const Context& ctx, const HttpRequest& req, HttpResponder& res) {
//     res.Send(200, "text/plain; charset=utf-8", "ok\n");
//   });
//   ...
//   (*server)->Shutdown(grace_ctx);                                    // or let it go out of scope
//
// The server itself applies no access policy: the local services compose HostAllowed,
// OriginAllowed and SetSecurityHeaders (local_service.h) in their handlers, and route with
// Router (router.h). It never logs requests, headers or bodies.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/context.h"
#include "internal/platform/error.h"
#include "internal/platform/http_headers.h"

namespace vantorra::platform {

namespace detail {
class HttpServerImpl;
}

// Codes of HttpServer::Listen.
inline constexpr std::string_view kHttpListenAddressInvalid = "http_listen_address_invalid";
inline constexpr std::string_view kHttpListenNotLoopback = "http_listen_not_loopback";
inline constexpr std::string_view kHttpListenFailed = "http_listen_failed";
inline constexpr std::string_view kHttpOptionsInvalid = "http_options_invalid";

// Codes of HttpResponder. A write that fails leaves the connection unusable; it is closed once
// the handler returns.
inline constexpr std::string_view kHttpClientGone = "http_client_gone";      // peer closed or reset
inline constexpr std::string_view kHttpWriteTimeout = "http_write_timeout";  // write_timeout passed
inline constexpr std::string_view kHttpWriteStalled = "http_write_stalled";  // stall_timeout passed
inline constexpr std::string_view kHttpServerClosed = "http_server_closed";  // Shutdown began
inline constexpr std::string_view kHttpReplyInvalid = "http_reply_invalid";  // bad status or field
inline constexpr std::string_view kHttpReplyAlreadySent = "http_reply_already_sent";
inline constexpr std::string_view kHttpStreamNotStarted = "http_stream_not_started";

// Codes of HttpServer::Serve, Wait and Shutdown.
inline constexpr std::string_view kHttpServerStarted = "http_server_started";  // Serve twice
inline constexpr std::string_view kHttpListenerFailed = "http_listener_failed";
inline constexpr std::string_view kHttpShutdownFromHandler = "http_shutdown_from_handler";

struct HttpServerOptions {
  // Each time-out of zero means "no limit".
  //
  // From the start of a request to the end of its header. The start is the connection's
  // acceptance for its first request and the request's first byte for later ones. A client that
  // is slower is disconnected without a reply.
  Clock::duration header_timeout = std::chrono::seconds(5);
  // From the same start to the end of the request's body (the whole request).
  Clock::duration read_timeout = std::chrono::seconds(15);
  // From the end of the request to the end of its reply, streams included: a stream is cut when
  // it passes, however well it flows. The handler's Context carries this deadline. Zero lets a
  // stream that keeps flowing last as long as its handler writes.
  Clock::duration write_timeout = std::chrono::seconds(30);
  // How long one write of a reply (a Send, a stream's head, one Write) may stay blocked because
  // the client does not read what was sent: then the connection is dropped, the write fails with
  // kHttpWriteStalled and the handler's Context ends. A write blocks only while the connection's
  // send buffer (128 KiB) and the client's receive buffer are full, and goes on as soon as the
  // client has read a part, so a stream whose client keeps reading is not cut by this, however
  // long it lasts: write_timeout alone bounds it. This frees the thread of a stream whose client
  // stopped reading without closing (a frozen page, a suspended machine) long before a long
  // write_timeout would, or at all when write_timeout is zero. 10 s: far beyond any pause of a
  // reading client on the loopback interface, and a third of the default write_timeout.
  Clock::duration stall_timeout = std::chrono::seconds(10);
  // How long a kept-alive connection may wait for the first byte of its next request.
  Clock::duration idle_timeout = std::chrono::seconds(60);
  // A larger request header (request line included) gets 431 and the connection is closed.
  std::size_t max_header_bytes = std::size_t{1} << 20;
  // A larger request body gets 413 and the connection is closed. Bodies are read whole before
  // the handler runs.
  std::size_t max_body_bytes = std::size_t{1} << 20;
  // Connections served at once (each has a thread). At least 1. Connections waiting for a
  // request (just accepted, or kept alive between requests) may hold at most half of them (at
  // least one): beyond that one is closed. At the cap a new client still gets in at once while
  // any connection has not sent the whole head of a request: one is closed to make room. The
  // one closed is a kept-alive one waiting longest, else a new one waiting longest, else (for
  // room at the cap) the one reading a head longest; never one whose request is being read,
  // handled or streamed. So idle or slow clients that never authenticate cannot keep an
  // authorised request waiting. Only when every connection is past its request's head do
  // further clients wait in the listen backlog.
  std::size_t max_connections = 64;
  // Tests and tools use 127.0.0.1 only; binding anything but a loopback address needs this.
  bool allow_non_loopback = false;
  // Copied into every reply the server writes, its own 400/413/431/500 replies included, before
  // the handler runs (see HttpResponder::Header). Use SetSecurityHeaders (local_service.h) to fill
  // it.
  HttpHeaders default_headers;
};

struct HttpRequest {
  std::string method;          // as sent, for example "GET"; methods are case-sensitive
  std::string target;          // as sent: "/path?query" (always starts with '/')
  std::string path;            // the target before '?', not unescaped
  std::string raw_query;       // the target after '?', without it; "" when absent
  int version = 11;            // 10 for HTTP/1.0, 11 for HTTP/1.1
  HttpHeaders headers;         // as received, in order
  std::string body;            // the whole body (chunked bodies are decoded)
  std::string remote_address;  // "127.0.0.1:54321"
};

// Writes the one reply of a request: either a whole reply (Send) or a stream (StartStream, then
// Write as often as needed; the server ends the stream when the handler returns). Called from
// the handler's thread, one call at a time, and only until the handler returns. When the handler
// returns without replying, the server replies 500 with no body.
//
// Every call blocks until its bytes were handed to the operating system, so a stream is flushed
// after each Write. Writes fail with kHttpClientGone, kHttpWriteTimeout, kHttpWriteStalled or
// kHttpServerClosed; after the first failure every later call fails with the same code.
class HttpResponder {
 public:
  virtual ~HttpResponder() = default;

  // The fields of the reply; filled with the server's default_headers before the handler runs.
  // Content-Length, Transfer-Encoding and Connection are managed by the server (a handler may
  // still set "Connection: close" to end the connection after this reply).
  virtual HttpHeaders& Header() = 0;

  // Sends status, fields and `body` (Content-Length set). A non-empty `content_type` replaces any
  // Content-Type field. Refuses a status outside 200..599, a body with 204 or 304, or an invalid
  // field with kHttpReplyInvalid (nothing is sent); a second reply with kHttpReplyAlreadySent.
  // To a HEAD request only the head is sent.
  virtual Result<void> Send(int status, std::string_view content_type, std::string_view body) = 0;

  // Sends the head of a streamed reply (chunked; for HTTP/1.0 clients, unframed and the
  // connection closes at its end). Fails as Send, or with kHttpServerClosed once Shutdown began:
  // streams are the one kind of reply Shutdown does not wait for.
  virtual Result<void> StartStream(int status, std::string_view content_type) = 0;

  // Sends one piece of the stream. An empty piece sends nothing. kHttpStreamNotStarted before
  // StartStream.
  virtual Result<void> Write(std::string_view chunk) = 0;
};

// The request handler. It runs on the connection's thread and may block. Its `ctx` ends when the
// client closes the connection (noticed while the handler runs), when write_timeout passes, when
// one write stalls for stall_timeout, when a stream is open and Shutdown begins, and for every
// handler when Shutdown's grace period ends.
using HttpHandler =
    std::function<void(const Context& ctx, const HttpRequest& req, HttpResponder& res)>;

class HttpServer {
 public:
  // Binds `address`, "host:port" with a literal IP host ("127.0.0.1:0", "[::1]:8080"); port 0
  // picks a free port. Codes: kHttpListenAddressInvalid (not host:port, or the host is a name such
  // as localhost), kHttpListenNotLoopback (unless options.allow_non_loopback),
  // kHttpOptionsInvalid (an invalid default header, max_connections 0), kHttpListenFailed (the
  // port is taken or the bind was refused; the detail says why). Accepting starts with Serve;
  // until then clients wait in the backlog.
  static Result<std::unique_ptr<HttpServer>> Listen(std::string_view address,
                                                    HttpServerOptions options = {});

  // Shuts down at once (as Shutdown with an ended Context): every handler's Context ends, every
  // connection is closed, and every thread is joined; waits for running handlers to return. Must
  // not run on one of the server's threads (inside a handler).
  ~HttpServer();

  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The bound address, "127.0.0.1:54321" ("[::1]:54321" for IPv6), with the chosen port.
  std::string Address() const;
  std::uint16_t Port() const;

  // Starts accepting and returns at once. kHttpServerStarted when called twice,
  // kHttpServerClosed after Shutdown, kHttpListenerFailed when the I/O thread cannot start.
  Result<void> Serve(HttpHandler handler);

  // Blocks until the server stops accepting: after Shutdown began (success) or when the listener
  // failed for good (kHttpListenerFailed). Returns ctx's error when ctx ends first. Success at
  // once when Serve was never called and Shutdown was.
  Result<void> Wait(const Context& ctx) const;

  // Graceful shutdown: stops accepting, closes idle connections and connections still reading a
  // request, ends open streams (their Contexts end and their writes fail with kHttpServerClosed),
  // and lets the other running handlers finish and send their replies (then their connections
  // close). When `ctx` ends first, every handler's Context ends and every connection is closed
  // at once, and the result is ctx's error. Either way it then waits for every handler to return
  // and joins every thread. Idempotent: later and concurrent calls wait for the first to finish
  // and return its result. kHttpShutdownFromHandler when called from one of the server's
  // threads (nothing is done then; cancel a context that a serving thread waits on instead).
  Result<void> Shutdown(const Context& ctx);

  // Test-only: connection threads started and not yet joined.
  std::size_t ThreadsForTesting() const;

 private:
  explicit HttpServer(std::unique_ptr<detail::HttpServerImpl> impl);
  std::unique_ptr<detail::HttpServerImpl> impl_;
};

}  // namespace vantorra::platform
