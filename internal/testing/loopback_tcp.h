// Raw TCP on 127.0.0.1 for tests that need a partner no HTTP fake can play: a port that
// refuses every connection, and a server that answers every connection with fixed bytes.
//
//   ClosedPort closed;                                     // held for the test's duration
//   client.Call(...base "http://127.0.0.1:" + closed.PortText() ...)   // "bridge_unavailable"
//   RawReplyServer garbage("not http at all");
//   HttpDo(ctx, {.method = "GET", .url = garbage.Url("/")}, ...);    // "http_reply_malformed"
//
// A port is never closed and reused by number: another test or process could take it in
// between. Both classes hold their socket from construction to destruction; a socket or
// thread that cannot be made aborts the test binary (no test is meaningful without it).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace vantorra::testing {

// A port on 127.0.0.1 on which nothing listens: it is bound by a socket that never listens, so
// every connection to it is refused at once (connection refused, "http_dial_failed"), and no
// one else can bind it while this object lives.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  std::uint16_t Port() const { return port_; }
  std::string PortText() const { return std::to_string(port_); }
  // "http://127.0.0.1:<port>".
  std::string Base() const { return "http://127.0.0.1:" + PortText(); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A TCP server on 127.0.0.1 (a kernel-chosen port) that reads each request's head and its
// Content-Length body, answers with `reply` byte for byte, whatever it is, and closes the
// connection. Connections are served one after another on one thread, which the destructor
// stops and joins.
class RawReplyServer {
 public:
  explicit RawReplyServer(std::string reply);
  ~RawReplyServer();
  RawReplyServer(const RawReplyServer&) = delete;
  RawReplyServer& operator=(const RawReplyServer&) = delete;

  std::uint16_t Port() const { return port_; }
  // "http://127.0.0.1:<port>" and the same followed by `path`.
  std::string Base() const;
  std::string Url(std::string_view path) const { return Base() + std::string(path); }
  // How many connections were answered.
  int Answered() const;

 private:
  void Serve();

  const std::string reply_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mu_;
  int answered_ = 0;  // guarded by mu_
  std::thread thread_;
};

}  // namespace vantorra::testing
