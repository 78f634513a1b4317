#include "internal/chromium/connection.h"

#include <utility>

namespace vantorra::chromium {

using platform::Fail;

Connection::Connection(PipeStream& pipe, EventListener& listener)
    : pipe_(pipe), listener_(listener) {}

void Connection::Start() {
  std::lock_guard serial(shutdown_mu_);
  if (shut_down_ || reader_.joinable() || event_thread_.joinable()) return;
  reader_ = std::thread([this] { readLoop(); });
  event_thread_ = std::thread([this] { eventLoop(); });
}

Connection::~Connection() {
  Shutdown();
}

bool Connection::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

void Connection::Shutdown() {
  std::lock_guard serial(shutdown_mu_);
  pipe_.Interrupt();
  if (reader_.joinable()) reader_.join();
  bool listening = event_thread_.joinable();
  markClosed();  // in case the reader thread never started
  if (listening) {
    event_thread_.join();
  } else if (!shut_down_) {
    listener_.OnClosed();  // the listener hears of the end exactly once either way
  }
  shut_down_ = true;
}

Result<std::int64_t> Connection::send(std::string_view method, json::Value params,
                                      std::string_view session, std::shared_ptr<Pending> pending) {
  std::int64_t id = 0;
  {
    std::lock_guard lock(mu_);
    if (closed_) return Fail(std::string(kBrowserClosed));
    id = next_id_++;
    if (pending) pending_[id] = pending;
  }
  json::Object message{{"id", json::Value(id)}, {"method", json::Value(method)}};
  message.emplace_back("params", params.IsNull() ? json::Value(json::Object{}) : std::move(params));
  if (!session.empty()) message.emplace_back("sessionId", json::Value(session));
  std::string text;
  json::AppendValue(text, json::Value(std::move(message)));
  text.push_back('\0');

  Result<void> written;
  {
    std::lock_guard lock(write_mu_);
    written = pipe_.Write(text);
  }
  if (!written) {
    std::lock_guard lock(mu_);
    pending_.erase(id);
    if (written.error() == kPipeClosed) return Fail(std::string(kBrowserClosed));
    return Fail(written.error());
  }
  return id;
}

Result<json::Value> Connection::Call(const Context& ctx, std::string_view method,
                                     json::Value params, std::string_view session) {
  if (auto alive = ctx.Err(); !alive) return Fail(alive.error());
  auto pending = std::make_shared<Pending>();
  Result<std::int64_t> id = send(method, std::move(params), session, pending);
  if (!id) return Fail(id.error());

  // Declared before the lock, so that it is reset after the lock is released: its callback
  // takes mu_.
  platform::DoneHook wake = ctx.OnDone([this] {
    { std::lock_guard lock(mu_); }
    replies_cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  replies_cv_.wait(lock, [&] { return pending->done || ctx.Done(); });
  if (!pending->done) {
    pending_.erase(*id);
    lock.unlock();
    return Fail(ctx.Err().error());
  }
  return std::move(pending->result);
}

Result<void> Connection::Post(std::string_view method, json::Value params,
                              std::string_view session) {
  Result<std::int64_t> id = send(method, std::move(params), session, nullptr);
  if (!id) return Fail(id.error());
  return {};
}

void Connection::readLoop() {
  std::string buffer;
  std::size_t scanned = 0;  // bytes of `buffer` known to hold no NUL
  std::string chunk(std::size_t{1} << 16, '\0');
  for (;;) {
    Result<std::size_t> n = pipe_.Read(chunk.data(), chunk.size());
    if (!n || *n == 0) break;
    buffer.append(chunk.data(), *n);
    std::size_t start = 0;
    for (;;) {
      std::size_t end = buffer.find('\0', scanned);
      if (end == std::string::npos) {
        scanned = buffer.size();
        break;
      }
      dispatch(std::string_view(buffer).substr(start, end - start));
      start = end + 1;
      scanned = start;
    }
    buffer.erase(0, start);
    scanned -= start;
    if (buffer.size() > kMaxMessageBytes) break;  // no browser sends this: stop listening
  }
  markClosed();
}

void Connection::dispatch(std::string_view text) {
  Result<json::Value> message = json::Parse(text);
  if (!message || !message->IsObject()) return;  // not a protocol message: nothing waits on it
  if (const json::Value* id = message->Find("id"); id && id->kind() == json::Value::Kind::kInt) {
    Result<json::Value> result;
    if (const json::Value* error = message->Find("error"); error && !error->IsNull()) {
      std::string detail;
      if (const json::Value* m = error->Find("message"); m && m->IsString()) detail = m->AsString();
      result = Fail(std::string(kCommandFailed), std::move(detail));
    } else if (const json::Value* r = message->Find("result"); r && r->IsObject()) {
      result = *r;
    } else {
      result = json::Value(json::Object{});
    }
    {
      std::lock_guard lock(mu_);
      auto it = pending_.find(id->AsInt());
      if (it == pending_.end()) return;  // a Post, or a call whose context ended
      it->second->done = true;
      it->second->result = std::move(result);
      pending_.erase(it);
    }
    replies_cv_.notify_all();
    return;
  }
  const json::Value* method = message->Find("method");
  if (!method || !method->IsString()) return;
  Event event;
  event.method = method->AsString();
  if (const json::Value* s = message->Find("sessionId"); s && s->IsString()) {
    event.session = s->AsString();
  }
  if (const json::Value* p = message->Find("params")) event.params = *p;
  {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(event));
  }
  events_cv_.notify_one();
}

void Connection::markClosed() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    for (auto& [id, pending] : pending_) {
      pending->done = true;
      pending->result = Fail(std::string(kBrowserClosed));
    }
    pending_.clear();
  }
  replies_cv_.notify_all();
  events_cv_.notify_all();
}

void Connection::eventLoop() {
  for (;;) {
    std::unique_lock lock(mu_);
    events_cv_.wait(lock, [&] { return !events_.empty() || closed_; });
    if (events_.empty()) break;  // closed, and every event delivered
    Event event = std::move(events_.front());
    events_.pop_front();
    lock.unlock();
    listener_.OnEvent(event);
  }
  listener_.OnClosed();
}

}  // namespace vantorra::chromium
