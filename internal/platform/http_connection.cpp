// One connection of the HTTP server: reading its requests, running the handler, writing the
// replies through the responder, and the time-outs of each. See http_server_internal.h for the
// threads and the locking.
#include <algorithm>
#include <exception>
#include <utility>

#include "internal/platform/http_server_internal.h"

namespace vantorra::platform::detail {

bool FieldsValid(const HttpHeaders& headers) {
  return std::all_of(headers.Fields().begin(), headers.Fields().end(),
                     [](const HttpHeaders::Field& f) {
                       return ValidHeaderName(f.first) && ValidHeaderValue(f.second);
                     });
}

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

void Conn::CloseSocket() {
  error_code ignored;
  socket_.close(ignored);
  for (ConnTimer* t : {&read_timer_, &write_timer_, &stall_timer_})
    Disarm(*t);
}

void Conn::Arm(ConnTimer& t, Clock::time_point deadline) {
  ++t.gen;
  if (deadline == Clock::time_point::max()) {
    t.timer.cancel();
    return;
  }
  t.timer.expires_at(deadline);
  // `t` is a member of the connection that `self` keeps alive.
  t.timer.async_wait([self = shared_from_this(), &t, gen = t.gen](error_code ec) {
    if (ec || gen != t.gen) return;
    t.fired.store(true);
    self->CloseSocket();
  });
}

void Conn::Disarm(ConnTimer& t) {
  ++t.gen;
  t.timer.cancel();
}

void Conn::ArmWatch() {
  std::size_t room = buffer_.max_size() - buffer_.size();
  if (!watching_ || room == 0) {
    watch_done_->Finish({}, 0);
    return;
  }
  socket_.async_read_some(buffer_.prepare(std::min(room, kReadChunk)),
                          [self = shared_from_this()](error_code ec, std::size_t n) {
                            self->buffer_.commit(n);
                            if (ec) {
                              // While the handler runs, any failure ends the request. After
                              // it returned, anything but StopWatch's cancel still means the
                              // peer closed or the socket failed: the read took the end of the
                              // stream, which the socket would not report again to the next
                              // read, and that read would wait for the idle time.
                              if (self->watching_) {
                                self->peer_gone_.store(true);
                                self->watch_cancel_();
                              } else if (ec != asio::error::operation_aborted) {
                                self->peer_gone_.store(true);
                              }
                              self->watch_done_->Finish(ec, 0);
                              return;
                            }
                            self->ArmWatch();
                          });
}

OpResult Conn::WriteResponse(http::response<http::string_body>& res, bool head_only) {
  return AwaitWrite([this, &res, head_only](auto done) {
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
  return AwaitWrite([this, &res](auto done) {
    auto sr = std::make_shared<http::response_serializer<http::empty_body>>(res);
    http::async_write_header(socket_, *sr,
                             [sr, done](error_code ec, std::size_t n) { done(ec, n); });
  });
}

OpResult Conn::ReadSome(Clock::time_point deadline) {
  return AwaitRead(deadline, [this](auto done) {
    std::size_t room = buffer_.max_size() - buffer_.size();
    if (room == 0) {
      done(http::error::buffer_overflow, 0);
      return;
    }
    socket_.async_read_some(buffer_.prepare(std::min(room, kReadChunk)),
                            [this, done](error_code ec, std::size_t n) {
                              buffer_.commit(n);
                              done(ec, n);
                            });
  });
}

OpResult Conn::ReadHeader(Clock::time_point deadline) {
  return AwaitRead(
      deadline, [this](auto done) { http::async_read_header(socket_, buffer_, *parser_, done); });
}

OpResult Conn::ReadBody(Clock::time_point deadline) {
  return AwaitRead(deadline,
                   [this](auto done) { http::async_read(socket_, buffer_, *parser_, done); });
}

std::optional<ServerReply> Conn::ReplyForReadError(const error_code& ec) const {
  if (read_timer_.fired.load()) return std::nullopt;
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
    Arm(write_timer_, deadline);
    done({}, 0);
  });
  WriteResponse(res, false);
  Await([this](auto done) {
    Disarm(write_timer_);
    done({}, 0);
  });
}

void Conn::StartWatch(const CancelFunc& cancel, Clock::time_point write_deadline) {
  Await([this, cancel, write_deadline](auto done) {
    Arm(write_timer_, write_deadline);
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
    Disarm(write_timer_);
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
      Clock::time_point start = first ? accepted_ : Clock::now();
      const bool waiting = buffer_.size() == 0;
      {
        std::lock_guard lock(server_.mu_);
        if (server_.stopping_ || closed_by_server_) break;
        state_ = State::kReading;
        request_started_ = !waiting;
        head_done_ = false;
        kept_alive_ = !first;
        since_ = start;
        // A kept-alive connection waits idle again (a new one was counted at its acceptance),
        // and may be the one closed for it.
        if (waiting && !first) server_.BecameIdleLocked(this);
        if (closed_by_server_) break;
      }
      if (waiting) {
        Clock::time_point first_byte = first ? std::min(After(start, options.header_timeout),
                                                        After(start, options.read_timeout))
                                             : After(start, options.idle_timeout);
        if (ReadSome(first_byte).ec) break;
        if (!first) start = Clock::now();
        std::lock_guard lock(server_.mu_);
        request_started_ = true;
        since_ = start;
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
      {
        std::lock_guard lock(server_.mu_);
        head_done_ = true;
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

}  // namespace vantorra::platform::detail
