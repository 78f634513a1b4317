// The HTTP server on Boost.Beast and Boost.Asio.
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
#include "internal/platform/http_server.h"

#include <algorithm>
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
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#endif

namespace vantorra::platform {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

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
constexpr Clock::duration kLingerTime = std::chrono::milliseconds(250);
constexpr std::size_t kLingerMaxBytes = std::size_t{1} << 20;
// The size of each read into a connection's buffer.
constexpr std::size_t kReadChunk = 16 * 1024;
// Pause before accepting again after a transient accept failure (out of descriptors).
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);

// The server whose thread this is (its I/O thread or a connection thread), else nullptr.
thread_local const void* current_server = nullptr;

Clock::time_point After(Clock::time_point start, Clock::duration d) {
  if (d <= Clock::duration::zero()) return Clock::time_point::max();
  if (start > Clock::time_point::max() - d) return Clock::time_point::max();
  return start + d;
}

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

Result<ListenAddress> ParseListenAddress(std::string_view text) {
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return Fail(std::string(kHttpListenAddressInvalid));
  std::string_view host = text.substr(0, colon);
  std::string_view port = text.substr(colon + 1);
  bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return Fail(std::string(kHttpListenAddressInvalid), "IPv6 hosts need brackets");
  }
  if (port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return Fail(std::string(kHttpListenAddressInvalid), "bad port");
  }
  unsigned long number = std::stoul(std::string(port));
  if (number > 65535) return Fail(std::string(kHttpListenAddressInvalid), "bad port");
  error_code ec;
  asio::ip::address ip = asio::ip::make_address(std::string(host), ec);
  if (ec || ip.is_v6() != bracketed) {
    return Fail(std::string(kHttpListenAddressInvalid), "host is not an IP address");
  }
  return ListenAddress{ip, static_cast<std::uint16_t>(number)};
}

std::string FormatEndpoint(const tcp::endpoint& endpoint) {
  std::string host = endpoint.address().to_string();
  if (endpoint.address().is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(endpoint.port());
}

bool FieldsValid(const HttpHeaders& headers) {
  return std::all_of(headers.Fields().begin(), headers.Fields().end(),
                     [](const HttpHeaders::Field& f) {
                       return ValidHeaderName(f.first) && ValidHeaderValue(f.second);
                     });
}

bool TransientAcceptError(const error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::no_descriptors ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == asio::error::interrupted || ec == asio::error::try_again ||
         ec == boost::system::errc::too_many_files_open_in_system;
}

// The server's own reply to a request it could not read, or nullopt to close without one.
struct ServerReply {
  unsigned status;
  std::string_view code;
};

}  // namespace

namespace detail {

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

  void DoAccept();
  void OnAccept(error_code ec, tcp::socket socket);
  void EndAccept(std::optional<Error> failure);
  // Called by a connection thread as its last act.
  void ConnectionFinished(std::uint64_t id);
  // On the I/O thread: joins a finished connection thread and resumes a paused accept.
  void Reap(std::uint64_t id);
  // Waits until no connection is left or `ctx` ends; true when none is left.
  bool WaitForConnections(const Context& ctx);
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
        buffer_(SaturatingBufferLimit(server.options_.max_header_bytes)) {}

  void Run();

  // With server_.mu_ held: marks the connection closed by the server and closes its socket.
  void CloseFromServerLocked() {
    closed_by_server_ = true;
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->CloseSocket(); });
  }
  State StateLocked() const { return state_; }
  const CancelFunc& RequestCancelLocked() const { return request_cancel_locked_; }

  // The code of a failed write: who ended the connection.
  Error WriteFailure() const {
    {
      std::lock_guard lock(server_.mu_);
      if (closed_by_server_) return Error(std::string(kHttpServerClosed));
    }
    if (write_timed_out_.load()) return Error(std::string(kHttpWriteTimeout));
    return Error(std::string(kHttpClientGone));
  }

  // Connection-thread operations; each blocks until its operation completes on the strand.
  OpResult WriteResponse(http::response<http::string_body>& res, bool head_only);
  OpResult WriteStreamHead(http::response<http::empty_body>& res);
  template <class Buffers>
  OpResult WriteBuffers(const Buffers& buffers) {
    return Await([this, &buffers](auto done) { asio::async_write(socket_, buffers, done); });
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

  // Strand only.
  void CloseSocket() {
    error_code ignored;
    socket_.close(ignored);
    ++read_gen_;
    ++write_gen_;
    read_timer_.cancel();
    write_timer_.cancel();
  }
  void ArmReadTimer(Clock::time_point deadline) {
    ++read_gen_;
    if (deadline == Clock::time_point::max()) {
      read_timer_.cancel();
      return;
    }
    read_timer_.expires_at(deadline);
    read_timer_.async_wait([self = shared_from_this(), gen = read_gen_](error_code ec) {
      if (ec || gen != self->read_gen_) return;
      self->read_timed_out_.store(true);
      self->CloseSocket();
    });
  }
  void DisarmReadTimer() {
    ++read_gen_;
    read_timer_.cancel();
  }
  void ArmWriteTimer(Clock::time_point deadline) {
    ++write_gen_;
    if (deadline == Clock::time_point::max()) {
      write_timer_.cancel();
      return;
    }
    write_timer_.expires_at(deadline);
    write_timer_.async_wait([self = shared_from_this(), gen = write_gen_](error_code ec) {
      if (ec || gen != self->write_gen_) return;
      self->write_timed_out_.store(true);
      self->CloseSocket();
    });
  }
  void DisarmWriteTimer() {
    ++write_gen_;
    write_timer_.cancel();
  }
  // Reads whatever arrives next, for the peer's going away or a next request sent early.
  void ArmWatch() {
    std::size_t room = buffer_.max_size() - buffer_.size();
    if (!watching_ || room == 0) {
      watch_done_->Finish({}, 0);
      return;
    }
    socket_.async_read_some(buffer_.prepare(std::min(room, kReadChunk)),
                            [self = shared_from_this()](error_code ec, std::size_t n) {
                              self->buffer_.commit(n);
                              if (ec) {
                                if (self->watching_) {
                                  self->peer_gone_.store(true);
                                  self->watch_cancel_();
                                }
                                self->watch_done_->Finish(ec, 0);
                                return;
                              }
                              self->ArmWatch();
                            });
  }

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
  asio::steady_timer read_timer_;
  asio::steady_timer write_timer_;
  std::uint64_t read_gen_ = 0;
  std::uint64_t write_gen_ = 0;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool watching_ = false;
  std::shared_ptr<OpWaiter> watch_done_;
  CancelFunc watch_cancel_;

  std::atomic<bool> read_timed_out_{false};
  std::atomic<bool> write_timed_out_{false};
  std::atomic<bool> peer_gone_{false};

  // Guarded by server_.mu_.
  State state_ = State::kReading;
  bool closed_by_server_ = false;
  CancelFunc request_cancel_locked_;
};

// The responder a connection hands to its handler.
class ConnResponder final : public HttpResponder {
 public:
  ConnResponder(Conn& conn, const HttpRequest& req, bool keep_alive)
      : conn_(conn),
        version_(req.version == 10 ? 10 : 11),
        head_only_(req.method == "HEAD"),
        keep_alive_(keep_alive),
        headers_(conn.server_.options_.default_headers) {}

  HttpHeaders& Header() override { return headers_; }

  Result<void> Send(int status, std::string_view content_type, std::string_view body) override {
    if (failure_) return Fail(*failure_);
    if (state_ != State::kNone) return Fail(std::string(kHttpReplyAlreadySent));
    bool bodiless = status == 204 || status == 304;
    if (status < 200 || status > 599 || (bodiless && !body.empty())) {
      return Fail(std::string(kHttpReplyInvalid), "status");
    }
    if (!content_type.empty()) headers_.Set("Content-Type", content_type);
    if (!FieldsValid(headers_)) return Fail(std::string(kHttpReplyInvalid), "header field");
    bool keep = TakeConnectionFields() && !conn_.server_.Stopping();

    http::response<http::string_body> res;
    if (auto built = Build(res, status, keep); !built) return built;
    if (!bodiless) res.content_length(body.size());
    if (!head_only_) res.body() = std::string(body);
    state_ = State::kSent;
    keep_after_ = keep;
    return Check(conn_.WriteResponse(res, head_only_));
  }

  Result<void> StartStream(int status, std::string_view content_type) override {
    if (failure_) return Fail(*failure_);
    if (state_ != State::kNone) return Fail(std::string(kHttpReplyAlreadySent));
    if (status < 200 || status > 599 || status == 204 || status == 304) {
      return Fail(std::string(kHttpReplyInvalid), "status");
    }
    if (!content_type.empty()) headers_.Set("Content-Type", content_type);
    if (!FieldsValid(headers_)) return Fail(std::string(kHttpReplyInvalid), "header field");
    bool keep = TakeConnectionFields();
    chunked_ = version_ == 11 && !head_only_;
    keep = keep && chunked_;
    {
      std::lock_guard lock(conn_.server_.mu_);
      if (conn_.server_.stopping_ || conn_.closed_by_server_) {
        failure_ = Error(std::string(kHttpServerClosed));
      } else {
        conn_.state_ = Conn::State::kStreaming;
      }
    }
    if (failure_) return Fail(*failure_);

    http::response<http::empty_body> res;
    if (auto built = Build(res, status, keep); !built) return built;
    if (chunked_) res.chunked(true);
    state_ = State::kStreaming;
    keep_after_ = keep;
    return Check(conn_.WriteStreamHead(res));
  }

  Result<void> Write(std::string_view chunk) override {
    if (failure_) return Fail(*failure_);
    if (state_ != State::kStreaming) return Fail(std::string(kHttpStreamNotStarted));
    if (chunk.empty() || head_only_) return {};
    if (chunked_) return Check(conn_.WriteBuffers(http::make_chunk(asio::buffer(chunk))));
    return Check(conn_.WriteBuffers(asio::buffer(chunk)));
  }

  // After the handler returned: ends a stream, or replies 500 when the handler did not reply.
  // True when the connection may serve another request.
  bool Finish() {
    if (failure_) return false;
    bool ok = false;
    switch (state_) {
      case State::kNone:
        headers_ = conn_.server_.options_.default_headers;
        if (abandoned_) headers_.Set("Connection", "close");
        ok = Send(500, "", "").has_value();
        break;
      case State::kSent:
        ok = true;
        break;
      case State::kStreaming:
        ok = chunked_ && Check(conn_.WriteBuffers(http::make_chunk_last())).has_value();
        break;
    }
    return ok && keep_after_ && !abandoned_;
  }

  // The handler threw: a 500 if it had not replied yet, then the connection closes.
  void Abandon() { abandoned_ = true; }

 private:
  enum class State { kNone, kSent, kStreaming };

  // Drops the fields the server manages; false when the handler asked to close.
  bool TakeConnectionFields() {
    bool keep = keep_alive_;
    for (const auto& [name, value] : headers_.Fields()) {
      if (EqualsIgnoreAsciiCase(name, "Connection") && EqualsIgnoreAsciiCase(value, "close")) {
        keep = false;
      }
    }
    headers_.Remove("Connection");
    headers_.Remove("Content-Length");
    headers_.Remove("Transfer-Encoding");
    return keep;
  }

  template <class Body>
  Result<void> Build(http::response<Body>& res, int status, bool keep) {
    try {
      res.version(version_);
      res.result(static_cast<unsigned>(status));
      for (const auto& [name, value] : headers_.Fields())
        res.insert(name, value);
      res.keep_alive(keep);
    } catch (const std::exception& e) {
      return Fail(std::string(kHttpReplyInvalid), e.what());
    }
    return {};
  }

  Result<void> Check(const OpResult& r) {
    if (!r.ec) return {};
    failure_ = conn_.WriteFailure();
    return Fail(*failure_);
  }

  Conn& conn_;
  const unsigned version_;
  const bool head_only_;
  const bool keep_alive_;
  HttpHeaders headers_;
  State state_ = State::kNone;
  bool chunked_ = false;
  bool keep_after_ = false;
  bool abandoned_ = false;
  std::optional<Error> failure_;
};

OpResult Conn::WriteResponse(http::response<http::string_body>& res, bool head_only) {
  return Await([this, &res, head_only](auto done) {
    if (!head_only) {
      http::async_write(socket_, res, done);
      return;
    }
    auto sr = std::make_shared<http::response_serializer<http::string_body>>(res);
    http::async_write_header(socket_, *sr,
                             [sr, done](error_code ec, std::size_t n) { done(ec, n); });
  });
}

OpResult Conn::WriteStreamHead(http::response<http::empty_body>& res) {
  return Await([this, &res](auto done) {
    auto sr = std::make_shared<http::response_serializer<http::empty_body>>(res);
    http::async_write_header(socket_, *sr,
                             [sr, done](error_code ec, std::size_t n) { done(ec, n); });
  });
}

OpResult Conn::ReadSome(Clock::time_point deadline) {
  return Await([this, deadline](auto done) {
    std::size_t room = buffer_.max_size() - buffer_.size();
    if (room == 0) {
      done(http::error::buffer_overflow, 0);
      return;
    }
    ArmReadTimer(deadline);
    socket_.async_read_some(buffer_.prepare(std::min(room, kReadChunk)),
                            [this, done](error_code ec, std::size_t n) {
                              DisarmReadTimer();
                              buffer_.commit(n);
                              done(ec, n);
                            });
  });
}

OpResult Conn::ReadHeader(Clock::time_point deadline) {
  return Await([this, deadline](auto done) {
    ArmReadTimer(deadline);
    http::async_read_header(socket_, buffer_, *parser_, [this, done](error_code ec, std::size_t n) {
      DisarmReadTimer();
      done(ec, n);
    });
  });
}

OpResult Conn::ReadBody(Clock::time_point deadline) {
  return Await([this, deadline](auto done) {
    ArmReadTimer(deadline);
    http::async_read(socket_, buffer_, *parser_, [this, done](error_code ec, std::size_t n) {
      DisarmReadTimer();
      done(ec, n);
    });
  });
}

std::optional<ServerReply> Conn::ReplyForReadError(const error_code& ec) const {
  if (read_timed_out_.load()) return std::nullopt;
  {
    std::lock_guard lock(server_.mu_);
    if (closed_by_server_) return std::nullopt;
  }
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
    return ServerReply{431, "http_header_too_large"};
  }
  if (ec == http::error::body_limit) return ServerReply{413, "http_body_too_large"};
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return std::nullopt;
  if (ec.category() == http::make_error_code(http::error::bad_method).category()) {
    return ServerReply{400, "http_request_invalid"};
  }
  return std::nullopt;  // a transport error: the client is gone
}

void Conn::SendServerReply(const ServerReply& reply, unsigned version) {
  http::response<http::string_body> res;
  try {
    res.version(version == 10 ? 10 : 11);
    res.result(reply.status);
    for (const auto& [name, value] : server_.options_.default_headers.Fields()) {
      res.insert(name, value);
    }
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.keep_alive(false);
    res.body() = std::string(reply.code) + "\n";
    res.content_length(res.body().size());
  } catch (const std::exception&) {
    return;
  }
  Clock::time_point deadline = After(Clock::now(), server_.options_.write_timeout);
  Await([this, deadline](auto done) {
    ArmWriteTimer(deadline);
    done({}, 0);
  });
  WriteResponse(res, false);
  Await([this](auto done) {
    DisarmWriteTimer();
    done({}, 0);
  });
}

void Conn::StartWatch(const CancelFunc& cancel, Clock::time_point write_deadline) {
  Await([this, cancel, write_deadline](auto done) {
    ArmWriteTimer(write_deadline);
    watching_ = true;
    watch_cancel_ = cancel;
    watch_done_ = std::make_shared<OpWaiter>();
    ArmWatch();
    done({}, 0);
  });
}

void Conn::StopWatch() {
  Await([this](auto done) {
    watching_ = false;
    error_code ignored;
    socket_.cancel(ignored);
    done({}, 0);
  });
  watch_done_->Wait();
}

bool Conn::Handle(Clock::time_point read_end) {
  auto& message = parser_->get();
  HttpRequest req;
  req.method = std::string(message.method_string());
  req.target = std::string(message.target());
  std::size_t question = req.target.find('?');
  req.path = req.target.substr(0, question);
  if (question != std::string::npos) req.raw_query = req.target.substr(question + 1);
  req.version = message.version() == 10 ? 10 : 11;
  for (const auto& field : message)
    req.headers.Add(field.name_string(), field.value());
  req.body = std::move(message.body());
  req.remote_address = remote_;
  bool keep_alive = message.keep_alive();
  parser_.reset();

  Clock::time_point write_deadline = After(read_end, server_.options_.write_timeout);
  WithCancelResult request = write_deadline == Clock::time_point::max()
                                 ? WithCancel(server_.root_.ctx)
                                 : WithDeadline(server_.root_.ctx, write_deadline);
  {
    std::lock_guard lock(server_.mu_);
    if (closed_by_server_) return false;
    state_ = State::kHandling;
    request_cancel_locked_ = request.cancel;
  }
  StartWatch(request.cancel, write_deadline);
  ConnResponder responder(*this, req, keep_alive);
  try {
    server_.handler_(request.ctx, req, responder);
  } catch (...) {
    responder.Abandon();
  }
  StopWatch();
  request.cancel();
  bool keep = !peer_gone_.load() && responder.Finish();
  Await([this](auto done) {
    DisarmWriteTimer();
    done({}, 0);
  });
  {
    std::lock_guard lock(server_.mu_);
    request_cancel_locked_ = CancelFunc();
  }
  return keep;
}

void Conn::Close(bool linger) {
  if (linger) {
    Await([this](auto done) {
      error_code ignored;
      socket_.shutdown(tcp::socket::shutdown_send, ignored);
      done({}, 0);
    });
    Clock::time_point until = Clock::now() + kLingerTime;
    std::size_t drained = 0;
    while (drained < kLingerMaxBytes) {
      buffer_.consume(buffer_.size());
      OpResult r = ReadSome(until);
      if (r.ec) break;
      drained += r.bytes;
    }
  }
  Await([this](auto done) {
    CloseSocket();
    done({}, 0);
  });
}

void Conn::Run() {
  current_server = &server_;
  const HttpServerOptions& options = server_.options_;
  bool first = true;
  bool linger = false;
  try {
    for (;;) {
      {
        std::lock_guard lock(server_.mu_);
        if (server_.stopping_ || closed_by_server_) break;
        state_ = State::kReading;
      }
      Clock::time_point start = first ? accepted_ : Clock::now();
      if (buffer_.size() == 0) {
        Clock::time_point first_byte = first ? std::min(After(start, options.header_timeout),
                                                        After(start, options.read_timeout))
                                             : After(start, options.idle_timeout);
        if (ReadSome(first_byte).ec) break;
        if (!first) start = Clock::now();
      }
      Clock::time_point read_deadline = After(start, options.read_timeout);
      Clock::time_point header_deadline =
          std::min(After(start, options.header_timeout), read_deadline);

      parser_.emplace();
      parser_->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(
          options.max_header_bytes, std::numeric_limits<std::uint32_t>::max())));
      parser_->body_limit(static_cast<std::uint64_t>(options.max_body_bytes));
      OpResult r = ReadHeader(header_deadline);
      if (r.ec) {
        if (auto reply = ReplyForReadError(r.ec)) {
          SendServerReply(*reply, 11);
          linger = true;
        }
        break;
      }
      auto& message = parser_->get();
      unsigned version = message.version() == 10 ? 10 : 11;
      if (message.target().empty() || message.target().front() != '/') {
        SendServerReply({400, "http_request_invalid"}, version);
        linger = true;
        break;
      }
      if (!parser_->is_done()) {
        if (version == 11 && EqualsIgnoreAsciiCase(message[http::field::expect], "100-continue")) {
          static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
          if (WriteBuffers(asio::buffer(kContinue)).ec) break;
        }
        r = ReadBody(read_deadline);
        if (r.ec) {
          if (auto reply = ReplyForReadError(r.ec)) {
            SendServerReply(*reply, version);
            linger = true;
          }
          break;
        }
      }
      if (!Handle(Clock::now())) break;
      first = false;
    }
  } catch (...) {
    // An allocation failed; the connection is simply closed.
  }
  try {
    Close(linger);
  } catch (...) {
  }
  server_.ConnectionFinished(id_);
}

Result<void> HttpServerImpl::Bind(const ListenAddress& address) {
  tcp::endpoint endpoint(address.ip, address.port);
  error_code ec;
  acceptor_.open(endpoint.protocol(), ec);
#ifndef _WIN32
  // On Windows this option would let another process take over the port.
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
#endif
  if (!ec) KeepFromChildren(acceptor_.native_handle());
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) local_ = acceptor_.local_endpoint(ec);
  if (ec) {
    error_code ignored;
    acceptor_.close(ignored);
    return Fail(std::string(kHttpListenFailed), ec.message());
  }
  return {};
}

Result<void> HttpServerImpl::Serve(HttpHandler handler) {
  std::lock_guard lock(mu_);
  if (stopping_) return Fail(std::string(kHttpServerClosed));
  if (serving_) return Fail(std::string(kHttpServerStarted));
  handler_ = std::move(handler);
  work_.emplace(asio::make_work_guard(ioc_));
  try {
    io_thread_ = std::thread([this] {
      current_server = this;
      for (;;) {
        try {
          ioc_.run();
          return;
        } catch (...) {
          // A completion threw (allocation failure); keep serving.
        }
      }
    });
  } catch (const std::system_error& e) {
    work_.reset();
    return Fail(std::string(kHttpListenerFailed), e.what());
  }
  serving_ = true;
  asio::post(ioc_, [this] { DoAccept(); });
  return {};
}

void HttpServerImpl::DoAccept() {
  acceptor_.async_accept(asio::make_strand(ioc_), [this](error_code ec, tcp::socket socket) {
    OnAccept(ec, std::move(socket));
  });
}

void HttpServerImpl::OnAccept(error_code ec, tcp::socket socket) {
  if (ec) {
    if (Stopping() || ec == asio::error::operation_aborted) {
      EndAccept(std::nullopt);
    } else if (TransientAcceptError(ec)) {
      accept_retry_.expires_after(kAcceptRetry);
      accept_retry_.async_wait([this](error_code wait_ec) {
        if (wait_ec || Stopping()) {
          EndAccept(std::nullopt);
          return;
        }
        DoAccept();
      });
    } else {
      EndAccept(Error(std::string(kHttpListenerFailed), ec.message()));
    }
    return;
  }
  KeepFromChildren(socket.native_handle());
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  error_code remote_ec;
  tcp::endpoint remote = socket.remote_endpoint(remote_ec);
  std::unique_lock lock(mu_);
  if (stopping_) {
    lock.unlock();
    socket.close(ignored);
    EndAccept(std::nullopt);
    return;
  }
  if (!remote_ec) {
    std::uint64_t id = next_id_++;
    auto conn = std::make_shared<Conn>(*this, id, std::move(socket), FormatEndpoint(remote));
    try {
      std::thread thread([conn] { conn->Run(); });
      threads_.emplace(id, std::move(thread));
      conns_.emplace(id, std::move(conn));
    } catch (const std::exception&) {
      // No thread: the connection is dropped (its socket closes with it).
    }
  }
  if (conns_.size() >= std::max<std::size_t>(options_.max_connections, 1)) {
    accept_paused_ = true;
    return;
  }
  lock.unlock();
  DoAccept();
}

void HttpServerImpl::EndAccept(std::optional<Error> failure) {
  {
    std::lock_guard lock(mu_);
    if (accept_ended_) return;
    accept_ended_ = true;
    accept_failure_ = std::move(failure);
  }
  cv_.notify_all();
}

void HttpServerImpl::ConnectionFinished(std::uint64_t id) {
  std::shared_ptr<Conn> conn;
  {
    std::lock_guard lock(mu_);
    auto it = conns_.find(id);
    if (it != conns_.end()) {
      conn = std::move(it->second);
      conns_.erase(it);
    }
  }
  cv_.notify_all();
  asio::post(ioc_, [this, id] { Reap(id); });
  // `conn` is released here or with the thread's own reference, after the lock.
}

void HttpServerImpl::Reap(std::uint64_t id) {
  std::thread thread;
  bool resume = false;
  {
    std::lock_guard lock(mu_);
    auto it = threads_.find(id);
    if (it != threads_.end()) {
      thread = std::move(it->second);
      threads_.erase(it);
    }
    if (accept_paused_ && !stopping_ && conns_.size() < options_.max_connections) {
      accept_paused_ = false;
      resume = true;
    }
  }
  if (thread.joinable()) thread.join();
  if (resume) DoAccept();
}

bool HttpServerImpl::WaitForConnections(const Context& ctx) {
  DoneHook wake = ctx.OnDone([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return conns_.empty() || ctx.Done(); });
  return conns_.empty();
}

Result<void> HttpServerImpl::Wait(const Context& ctx) {
  DoneHook wake = ctx.OnDone([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return accept_ended_ || ctx.Done(); });
  if (accept_ended_) {
    if (accept_failure_) return Fail(*accept_failure_);
    return {};
  }
  lock.unlock();
  return ctx.Err();
}

Result<void> HttpServerImpl::Shutdown(const Context& ctx) {
  if (current_server == this) return Fail(std::string(kHttpShutdownFromHandler));
  std::lock_guard once(shutdown_mu_);
  if (shut_down_) return shutdown_result_;

  bool was_serving = false;
  std::vector<CancelFunc> streams;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    was_serving = serving_;
    for (auto& [id, conn] : conns_) {
      Conn::State state = conn->StateLocked();
      if (state == Conn::State::kHandling) continue;
      conn->CloseFromServerLocked();
      if (state == Conn::State::kStreaming) streams.push_back(conn->RequestCancelLocked());
    }
  }
  for (const CancelFunc& cancel : streams)
    cancel();
  if (was_serving) {
    asio::post(ioc_, [this] {
      error_code ignored;
      acceptor_.close(ignored);
      accept_retry_.cancel();
      bool paused = false;
      {
        std::lock_guard lock(mu_);
        paused = accept_paused_;
      }
      if (paused) EndAccept(std::nullopt);
    });
  } else {
    error_code ignored;
    acceptor_.close(ignored);
  }

  Result<void> result;
  if (!WaitForConnections(ctx)) {
    result = ctx.Err();
    {
      std::lock_guard lock(mu_);
      for (auto& [id, conn] : conns_)
        conn->CloseFromServerLocked();
    }
    root_.cancel();
    WaitForConnections(Context::Background());
  }
  root_.cancel();

  if (was_serving) {
    work_.reset();
    ioc_.stop();
    if (io_thread_.joinable()) io_thread_.join();
    // The posted close may not have run before the loop stopped; nothing else runs now.
    error_code ignored;
    acceptor_.close(ignored);
  }
  std::map<std::uint64_t, std::thread> rest;
  {
    std::lock_guard lock(mu_);
    rest.swap(threads_);
  }
  for (auto& [id, thread] : rest) {
    if (thread.joinable()) thread.join();
  }
  EndAccept(std::nullopt);
  shut_down_ = true;
  shutdown_result_ = result;
  return result;
}

}  // namespace detail

// --- HttpServer ---------------------------------------------------------------------------------

HttpServer::HttpServer(std::unique_ptr<detail::HttpServerImpl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<HttpServer>> HttpServer::Listen(std::string_view address,
                                                       HttpServerOptions options) {
  Result<ListenAddress> parsed = ParseListenAddress(address);
  if (!parsed) return Fail(parsed.error());
  if (!parsed->ip.is_loopback() && !options.allow_non_loopback) {
    return Fail(std::string(kHttpListenNotLoopback));
  }
  if (options.max_connections == 0 || !FieldsValid(options.default_headers)) {
    return Fail(std::string(kHttpOptionsInvalid));
  }
  try {
    auto impl = std::make_unique<detail::HttpServerImpl>(std::move(options));
    if (auto bound = impl->Bind(*parsed); !bound) return Fail(bound.error());
    return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
  } catch (const std::exception& e) {
    return Fail(std::string(kHttpListenFailed), e.what());
  }
}

HttpServer::~HttpServer() {
  if (!impl_) return;
  WithCancelResult ended = WithCancel(Context::Background());
  ended.cancel();
  (void)impl_->Shutdown(ended.ctx);
}

std::string HttpServer::Address() const {
  return FormatEndpoint(impl_->local());
}

std::uint16_t HttpServer::Port() const {
  return impl_->local().port();
}

Result<void> HttpServer::Serve(HttpHandler handler) {
  return impl_->Serve(std::move(handler));
}

Result<void> HttpServer::Wait(const Context& ctx) const {
  return impl_->Wait(ctx);
}

Result<void> HttpServer::Shutdown(const Context& ctx) {
  return impl_->Shutdown(ctx);
}

std::size_t HttpServer::ThreadsForTesting() const {
  return impl_->Threads();
}

// --- Conventions --------------------------------------------------------------------------------

bool HostAllowed(const HttpRequest& req, const std::vector<std::string>& hosts) {
  if (req.headers.Count("Host") != 1) return false;
  std::string_view host = *req.headers.Get("Host");
  return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
}

bool IsStateChanging(std::string_view method) {
  return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

bool OriginAllowed(const HttpRequest& req, const std::vector<std::string>& origins,
                   AbsentOrigin absent) {
  if (!IsStateChanging(req.method)) return true;
  std::size_t count = req.headers.Count("Origin");
  if (count == 0) return absent == AbsentOrigin::kAllow;
  if (count != 1) return false;
  std::string_view origin = *req.headers.Get("Origin");
  return std::find(origins.begin(), origins.end(), origin) != origins.end();
}

void SetSecurityHeaders(HttpHeaders& headers, std::string_view csp) {
  headers.Set("Cache-Control", "no-store");
  headers.Set("X-Content-Type-Options", "nosniff");
  headers.Set("X-Frame-Options", "DENY");
  headers.Set("Content-Security-Policy", csp);
}

}  // namespace vantorra::platform
