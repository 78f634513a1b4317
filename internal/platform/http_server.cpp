// The HTTP server's listener: binding, accepting connections (each served by a Conn on a
// thread of its own, http_connection.cpp), and shutting down. See http_server_internal.h for
// the threads and the locking.
#include "internal/platform/http_server.h"

#include <algorithm>
#include <array>
#include <exception>
#include <system_error>
#include <utility>

#include "internal/platform/http_server_internal.h"
#include "internal/platform/thread.h"

namespace vantorra::platform {

namespace detail {

thread_local const void* current_server = nullptr;

namespace {

// Pause before accepting again after a transient accept failure (out of descriptors).
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);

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

bool TransientAcceptError(const error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::no_descriptors ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == asio::error::interrupted || ec == asio::error::try_again ||
         ec == boost::system::errc::too_many_files_open_in_system;
}

}  // namespace

Result<void> HttpServerImpl::Bind(const ListenAddress& address) {
  tcp::endpoint endpoint(address.ip, address.port);
  error_code ec;
  OpenListener(endpoint.protocol(), ec);
#ifndef _WIN32
  // Lets a restarted server bind while connections of its predecessor linger in TIME_WAIT. On
  // Linux and macOS it never lets a second socket bind a port that one listens on (only
  // SO_REUSEPORT would, and it is never set); on Windows it would, so it is left out there.
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
#endif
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
  Result<std::thread> io = StartThread([this] {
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
  if (!io) {
    work_.reset();
    return Fail(std::string(kHttpListenerFailed), io.error().ToString());
  }
  io_thread_ = std::move(*io);
  serving_ = true;
  asio::post(ioc_, [this] { DoAccept(); });
  return {};
}

void HttpServerImpl::OpenListener(const tcp& protocol, error_code& ec) {
#if defined(__linux__)
  // Close-on-exec from the start: no child process started by another thread meanwhile can
  // inherit the socket.
  int fd = ::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    ec = error_code(errno, boost::system::system_category());
    return;
  }
  acceptor_.assign(protocol, fd, ec);
  if (ec) {
    ::close(fd);
    return;
  }
  // accept4 after a readiness wait must never block (the peer may have gone meanwhile).
  acceptor_.native_non_blocking(true, ec);
#else
  acceptor_.open(protocol, ec);
  if (!ec) KeepFromChildren(acceptor_.native_handle());
#endif
}

void HttpServerImpl::DoAccept() {
#if defined(__linux__)
  // Asio's accept does not ask for SOCK_CLOEXEC, so the connection would be inheritable until
  // marked: wait for a client instead and accept it with accept4.
  acceptor_.async_wait(tcp::acceptor::wait_read, [this](error_code ec) {
    if (ec) {
      OnAccept(ec, tcp::socket(ioc_));
      return;
    }
    int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) {
        DoAccept();  // the client went away before it was accepted
        return;
      }
      OnAccept(error_code(err, boost::system::system_category()), tcp::socket(ioc_));
      return;
    }
    tcp::socket socket(asio::make_strand(ioc_));
    error_code assigned;
    socket.assign(local_.protocol(), fd, assigned);
    if (assigned) {
      ::close(fd);
      DoAccept();
      return;
    }
    OnAccept({}, std::move(socket));
  });
#else
  acceptor_.async_accept(asio::make_strand(ioc_), [this](error_code ec, tcp::socket socket) {
    OnAccept(ec, std::move(socket));
  });
#endif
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
#if !defined(__linux__)
  KeepFromChildren(socket.native_handle());
#endif
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  socket.set_option(asio::socket_base::send_buffer_size(kSendBufferBytes), ignored);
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
    // Without a thread the connection is dropped (its socket closes with it).
    if (Result<std::thread> thread = StartThread([conn] { conn->Run(); })) {
      threads_.emplace(id, std::move(*thread));
      const Conn* added = conn.get();
      conns_.emplace(id, std::move(conn));
      // Room for the newcomer at the cap, made by closing a connection without a request.
      if (LiveLocked() > CapLocked()) {
        if (Conn* victim = VictimLocked(added, /*idle_only=*/false)) {
          victim->CloseFromServerLocked();
        }
      }
      BecameIdleLocked(added);
    }
  }
  // Accepting goes on while a connection could be closed for the next newcomer.
  if (LiveLocked() >= CapLocked() && VictimLocked(nullptr, /*idle_only=*/false) == nullptr) {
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
    if (accept_paused_ && !stopping_ && LiveLocked() < CapLocked()) {
      accept_paused_ = false;
      resume = true;
    }
  }
  if (thread.joinable()) thread.join();
  if (resume) DoAccept();
}

std::size_t HttpServerImpl::LiveLocked() const {
  return static_cast<std::size_t>(std::count_if(conns_.begin(), conns_.end(), [](const auto& c) {
    return !c.second->ClosedByServerLocked();
  }));
}

Conn* HttpServerImpl::VictimLocked(const Conn* except, bool idle_only) const {
  // 0: kept alive and idle, 1: new and idle, 2: reading a head.
  std::array<Conn*, 3> oldest{};
  for (const auto& [id, conn] : conns_) {
    Conn* c = conn.get();
    if (c == except || c->ClosedByServerLocked()) continue;
    std::size_t kind = 3;
    if (c->IdleLocked()) {
      kind = c->KeptAliveLocked() ? 0 : 1;
    } else if (c->ReadingHeadLocked() && !idle_only) {
      kind = 2;
    }
    if (kind < oldest.size() && (!oldest[kind] || c->SinceLocked() < oldest[kind]->SinceLocked())) {
      oldest[kind] = c;
    }
  }
  for (Conn* c : oldest) {
    if (c) return c;
  }
  return nullptr;
}

void HttpServerImpl::BecameIdleLocked(const Conn* conn) {
  if (stopping_) return;
  std::size_t idle =
      static_cast<std::size_t>(std::count_if(conns_.begin(), conns_.end(), [](const auto& c) {
        return !c.second->ClosedByServerLocked() && c.second->IdleLocked();
      }));
  for (; idle > IdleShareLocked(); --idle) {
    Conn* victim = VictimLocked(conn->KeptAliveLocked() ? nullptr : conn, /*idle_only=*/true);
    if (!victim) break;
    victim->CloseFromServerLocked();
  }
  if (accept_paused_) {
    accept_paused_ = false;
    asio::post(ioc_, [this] { DoAccept(); });
  }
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

using detail::FieldsValid;
using detail::FormatEndpoint;
using detail::ListenAddress;
using detail::ParseListenAddress;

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

}  // namespace vantorra::platform
