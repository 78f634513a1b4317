// Private to the HTTP server's two sources: http_server.cpp (the listener: binding, accepting,
// shutting down) and http_connection.cpp (one connection: reading requests, running the handler,
// writing replies). Nothing else includes it; it is where Boost.Beast and Boost.Asio meet the
// server's own types.
//
// Threads: one I/O thread runs the io_context (accepting, every socket operation and every
// timer); each connection has a thread of its own that reads its requests, runs the handler and
// writes the replies. A connection thread never touches its socket directly: it posts each
// operation to the connection's strand and blocks until the operation completes, so the I/O
// thread never blocks on a handler and every time-out is a timer on the strand that closes the
// socket. Connection threads are joined by the I/O thread once they end (and by Shutdown for
// the rest), so none is ever detached.
//
// Locking: HttpServerImpl::mu_ guards the server's state and each connection's state, flags
// and request canceller; it is a leaf lock (no socket operation, callback or join runs under
// it). Context callbacks and cancellers always run with no lock held.
#pragma once

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "internal/platform/http_server.h"

#ifndef _WIN32
#include <fcntl.h>
#endif
#if defined(__linux__)
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace vantorra::platform::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Marks a socket so that child processes (the runner started by the workbench, a secret broker)
// never inherit it. Windows handles are not inherited unless asked for.
template <class Handle>
void KeepFromChildren(Handle fd) {
#ifndef _WIN32
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
#else
  (void)fd;
#endif
}

// How long a connection that was refused mid-request (400, 413, 431) keeps reading and
// discarding what the client still sends, so that closing it does not reset the connection
// before the client has read the reply.
inline constexpr Clock::duration kLingerTime = std::chrono::milliseconds(250);
inline constexpr std::size_t kLingerMaxBytes = std::size_t{1} << 20;
// The size of each read into a connection's buffer.
inline constexpr std::size_t kReadChunk = 16 * 1024;
// Each connection's send buffer, fixed instead of grown by the kernel (to megabytes). A full
// buffer lets a blocked write go on only once a good part of it has drained, so with megabytes
// a client that reads slowly but steadily would hold single writes for a long while; with this
// it lets every write through in small steps, and only a client that stops reading leaves a
// write blocked until stall_timeout. Loopback needs no more for full speed.
inline constexpr int kSendBufferBytes = 128 * 1024;

// The server whose thread this is (its I/O thread or a connection thread), else nullptr.
extern thread_local const void* current_server;

// start + d; time_point::max() ("never") for d <= 0 or when the sum would overflow.
inline Clock::time_point After(Clock::time_point start, Clock::duration d) {
  if (d <= Clock::duration::zero()) return Clock::time_point::max();
  if (start > Clock::time_point::max() - d) return Clock::time_point::max();
  return start + d;
}

// True when every field has a valid name and value (ascii.h).
bool FieldsValid(const HttpHeaders& headers);

struct OpResult {
  error_code ec;
  std::size_t bytes = 0;
};

// One completion, handed from the I/O thread to the connection thread that waits for it.
class OpWaiter {
 public:
  void Finish(error_code ec, std::size_t bytes) {
    {
      std::lock_guard lock(mu_);
      if (done_) return;
      result_ = {ec, bytes};
      done_ = true;
    }
    cv_.notify_all();
  }

  OpResult Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return done_; });
    return result_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;  // guarded by mu_
  OpResult result_;    // guarded by mu_
};

struct ListenAddress {
  asio::ip::address ip;
  std::uint16_t port = 0;
};

// One time-out of a connection: when its wait ends, it marks itself fired and closes the socket.
// Used on the connection's strand; `fired` is also read by the connection thread. Each arming
// or disarming bumps `gen`, which voids a wait still pending from before.
struct ConnTimer {
  explicit ConnTimer(const tcp::socket::executor_type& executor) : timer(executor) {}
  asio::steady_timer timer;
  std::uint64_t gen = 0;
  std::atomic<bool> fired{false};
};

// The server's own reply to a request it could not read, or nullopt to close without one.
struct ServerReply {
  unsigned status;
  std::string_view code;
};

class Conn;

class HttpServerImpl {
 public:
  explicit HttpServerImpl(HttpServerOptions options)
      : options_(std::move(options)), acceptor_(ioc_), accept_retry_(ioc_) {}

  Result<void> Bind(const ListenAddress& address);
  Result<void> Serve(HttpHandler handler);
  Result<void> Wait(const Context& ctx);
  Result<void> Shutdown(const Context& ctx);
  std::size_t Threads() const {
    std::lock_guard lock(mu_);
    return threads_.size();
  }

  const tcp::endpoint& local() const { return local_; }

 private:
  friend class Conn;
  friend class ConnResponder;

  // Opens the listening socket, close-on-exec (atomically where the system allows it).
  void OpenListener(const tcp& protocol, error_code& ec);
  void DoAccept();
  void OnAccept(error_code ec, tcp::socket socket);
  void EndAccept(std::optional<Error> failure);
  // Called by a connection thread as its last act.
  void ConnectionFinished(std::uint64_t id);
  // On the I/O thread: joins a finished connection thread and resumes a paused accept.
  void Reap(std::uint64_t id);
  // Waits until no connection is left or `ctx` ends; true when none is left.
  bool WaitForConnections(const Context& ctx);

  // The connection cap (see HttpServerOptions::max_connections). All with mu_ held.
  std::size_t CapLocked() const { return std::max<std::size_t>(options_.max_connections, 1); }
  std::size_t IdleShareLocked() const { return std::max<std::size_t>(CapLocked() / 2, 1); }
  // Running connections not yet closed by the server.
  std::size_t LiveLocked() const;
  // The connection to close to make room, other than `except`: a kept-alive one waiting for its
  // next request, else a new one waiting for its first, else (when `idle_only` is false) one
  // reading a request's head; the one waiting longest of the first kind there is. nullptr when
  // there is none.
  Conn* VictimLocked(const Conn* except, bool idle_only) const;
  // Called for a connection that now waits for a request: closes idle connections beyond the
  // idle share (possibly `conn` itself, when it was kept alive), and lets a paused accept go on
  // now that there is one to close for room.
  void BecameIdleLocked(const Conn* conn);
  bool Stopping() const {
    std::lock_guard lock(mu_);
    return stopping_;
  }

  const HttpServerOptions options_;
  asio::io_context ioc_;
  tcp::acceptor acceptor_;           // I/O thread only once serving
  asio::steady_timer accept_retry_;  // I/O thread only
  tcp::endpoint local_;              // set by Bind, then immutable
  HttpHandler handler_;              // set by Serve before the I/O thread starts, then immutable
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread io_thread_;  // started by Serve, joined by Shutdown

  // Parent of every handler's Context; ended when Shutdown's grace period ends or at its end.
  const WithCancelResult root_ = WithCancel(Context::Background());

  mutable std::mutex mu_;
  std::condition_variable cv_;           // signalled when a connection ends or accepting ends
  bool serving_ = false;                 // guarded by mu_
  bool stopping_ = false;                // guarded by mu_
  bool accept_ended_ = false;            // guarded by mu_
  bool accept_paused_ = false;           // guarded by mu_; at max_connections, no accept is pending
  std::optional<Error> accept_failure_;  // guarded by mu_
  std::map<std::uint64_t, std::shared_ptr<Conn>> conns_;  // guarded by mu_; running ones
  std::map<std::uint64_t, std::thread> threads_;          // guarded by mu_; not yet joined
  std::uint64_t next_id_ = 1;                             // guarded by mu_

  std::mutex shutdown_mu_;        // serialises Shutdown callers
  bool shut_down_ = false;        // guarded by shutdown_mu_
  Result<void> shutdown_result_;  // guarded by shutdown_mu_
};

// One accepted connection. Its thread runs Run(); its socket, timers and buffer are used only on
// its strand, by operations the thread posts there and waits for.
class Conn : public std::enable_shared_from_this<Conn> {
 public:
  enum class State { kReading, kHandling, kStreaming };

  Conn(HttpServerImpl& server, std::uint64_t id, tcp::socket socket, std::string remote)
      : server_(server),
        id_(id),
        accepted_(Clock::now()),
        remote_(std::move(remote)),
        socket_(std::move(socket)),
        read_timer_(socket_.get_executor()),
        write_timer_(socket_.get_executor()),
        stall_timer_(socket_.get_executor()),
        buffer_(SaturatingBufferLimit(server.options_.max_header_bytes)),
        since_(accepted_) {}

  void Run();

  // With server_.mu_ held: marks the connection closed by the server and closes its socket.
  void CloseFromServerLocked() {
    closed_by_server_ = true;
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->CloseSocket(); });
  }
  State StateLocked() const { return state_; }
  bool ClosedByServerLocked() const { return closed_by_server_; }
  // Whether it waits for the first byte of a request, or is still reading a request's head,
  // and since when.
  bool IdleLocked() const { return state_ == State::kReading && !request_started_; }
  bool KeptAliveLocked() const { return kept_alive_; }
  bool ReadingHeadLocked() const { return state_ == State::kReading && !head_done_; }
  Clock::time_point SinceLocked() const { return since_; }
  const CancelFunc& RequestCancelLocked() const { return request_cancel_locked_; }

  // The code of a failed write: who ended the connection.
  Error WriteFailure() const {
    {
      std::lock_guard lock(server_.mu_);
      if (closed_by_server_) return Error(std::string(kHttpServerClosed));
    }
    if (write_timer_.fired.load()) return Error(std::string(kHttpWriteTimeout));
    if (stall_timer_.fired.load()) return Error(std::string(kHttpWriteStalled));
    return Error(std::string(kHttpClientGone));
  }

  // Connection-thread writes; each blocks until it completes on the strand, and each is cut
  // (the socket closed) when it stays blocked for stall_timeout.
  OpResult WriteResponse(http::response<http::string_body>& res, bool head_only);
  OpResult WriteStreamHead(http::response<http::empty_body>& res);
  template <class Buffers>
  OpResult WriteBuffers(const Buffers& buffers) {
    return AwaitWrite(
        [this, &buffers](auto done) { asio::async_write(socket_, buffers, std::move(done)); });
  }

 private:
  friend class ConnResponder;

  static std::size_t SaturatingBufferLimit(std::size_t max_header) {
    std::size_t extra = 4 * kReadChunk;
    return max_header > std::numeric_limits<std::size_t>::max() - extra
               ? std::numeric_limits<std::size_t>::max()
               : max_header + extra;
  }

  // Posts `init(done)` to the strand and blocks until `done(ec, bytes)` is called there.
  template <class Init>
  OpResult Await(Init init) {
    auto waiter = std::make_shared<OpWaiter>();
    asio::post(socket_.get_executor(), [self = shared_from_this(), waiter, init]() mutable {
      init([waiter](error_code ec, std::size_t bytes) { waiter->Finish(ec, bytes); });
    });
    return waiter->Wait();
  }

  // Await for one operation under a time-out: `t` runs until `deadline` or the completion.
  template <class Init>
  OpResult AwaitUnder(ConnTimer& t, Clock::time_point deadline, Init init) {
    return Await([this, &t, deadline, init](auto done) mutable {
      Arm(t, deadline);
      init([this, &t, done](error_code ec, std::size_t bytes) {
        Disarm(t);
        done(ec, bytes);
      });
    });
  }
  // A read runs under its deadline; a write under stall_timeout from its start.
  template <class Init>
  OpResult AwaitRead(Clock::time_point deadline, Init init) {
    return AwaitUnder(read_timer_, deadline, std::move(init));
  }
  template <class Init>
  OpResult AwaitWrite(Init init) {
    return AwaitUnder(stall_timer_, After(Clock::now(), server_.options_.stall_timeout),
                      std::move(init));
  }

  // Strand only: closing, the time-outs (a deadline of time_point::max() never fires) and the
  // watch read.
  void CloseSocket();
  void Arm(ConnTimer& t, Clock::time_point deadline);
  void Disarm(ConnTimer& t);
  // Reads whatever arrives next, for the peer's going away or a next request sent early.
  void ArmWatch();

  // Connection-thread steps.
  OpResult ReadSome(Clock::time_point deadline);
  OpResult ReadHeader(Clock::time_point deadline);
  OpResult ReadBody(Clock::time_point deadline);
  std::optional<ServerReply> ReplyForReadError(const error_code& ec) const;
  void SendServerReply(const ServerReply& reply, unsigned version);
  // Runs the handler for the request just read; true when the connection may serve another.
  bool Handle(Clock::time_point read_end);
  void StartWatch(const CancelFunc& cancel, Clock::time_point write_deadline);
  void StopWatch();
  void Close(bool linger);

  HttpServerImpl& server_;
  const std::uint64_t id_;
  const Clock::time_point accepted_;
  const std::string remote_;

  // Strand only (or the connection thread while it waits for nothing on the strand).
  tcp::socket socket_;
  ConnTimer read_timer_;   // header_timeout, read_timeout, idle_timeout, lingering
  ConnTimer write_timer_;  // write_timeout: the whole reply
  ConnTimer stall_timer_;  // stall_timeout: one write
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool watching_ = false;
  std::shared_ptr<OpWaiter> watch_done_;
  CancelFunc watch_cancel_;

  std::atomic<bool> peer_gone_{false};

  // Guarded by server_.mu_.
  State state_ = State::kReading;
  bool request_started_ = false;  // a byte of the current request has arrived
  bool head_done_ = false;        // the current request's head was read
  bool kept_alive_ = false;       // it has served a request already
  Clock::time_point since_;       // the start of the current idle wait or request
  bool closed_by_server_ = false;
  CancelFunc request_cancel_locked_;
};

}  // namespace vantorra::platform::detail
