#include "internal/chromium/connection.h"

#include <utility>

#include "internal/platform/thread.h"

namespace vantorra::chromium {

using platform::Fail;

namespace {

bool Space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Moves `i` past the string whose opening quote is at `i`; false when it does not end.
bool SkipString(std::string_view text, std::size_t& i) {
  for (++i; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      ++i;
      return true;
    }
  }
  return false;
}

// Moves `i` past one value at `i`: a string, or everything up to the matching close of an array
// or object (counted, never recursed), or a bare word or number.
bool SkipValue(std::string_view text, std::size_t& i) {
  if (i >= text.size()) return false;
  if (text[i] == '"') return SkipString(text, i);
  if (text[i] == '{' || text[i] == '[') {
    std::size_t depth = 0;
    while (i < text.size()) {
      char c = text[i];
      if (c == '"') {
        if (!SkipString(text, i)) return false;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) {
          ++i;
          return true;
        }
      }
      ++i;
    }
    return false;
  }
  while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' && !Space(text[i]))
    ++i;
  return true;
}

}  // namespace

std::optional<std::int64_t> TopLevelId(std::string_view text) {
  std::size_t i = 0;
  auto skip_space = [&] {
    while (i < text.size() && Space(text[i]))
      ++i;
  };
  skip_space();
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  ++i;
  for (;;) {
    skip_space();
    if (i >= text.size() || text[i] != '"') return std::nullopt;
    std::size_t key_start = i;
    if (!SkipString(text, i)) return std::nullopt;
    std::string_view key = text.substr(key_start, i - key_start);
    skip_space();
    if (i >= text.size() || text[i] != ':') return std::nullopt;
    ++i;
    skip_space();
    if (key == "\"id\"") {
      std::size_t start = i;
      if (i < text.size() && text[i] == '-') ++i;
      std::size_t digits = i;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i;
      if (i == digits || i - digits > 18) return std::nullopt;
      return std::stoll(std::string(text.substr(start, i - start)));
    }
    if (!SkipValue(text, i)) return std::nullopt;
    skip_space();
    if (i >= text.size() || text[i] != ',') return std::nullopt;
    ++i;
  }
}

Connection::Connection(PipeStream& pipe, EventListener& listener, ConnectionLimits limits)
    : pipe_(pipe), listener_(listener), limits_(limits) {}

Result<void> Connection::Start() {
  std::lock_guard serial(shutdown_mu_);
  if (shut_down_ || reader_.joinable() || event_thread_.joinable()) return {};
  Result<std::thread> events = platform::StartThread([this] { eventLoop(); });
  if (!events) {
    markClosed();  // calls fail at once; Shutdown tells the listener
    return Fail(std::move(events.error()));
  }
  Result<std::thread> reader = platform::StartThread([this] { readLoop(); });
  if (!reader) {
    markClosed();  // the event thread hears of the end and returns
    events->join();
    shut_down_ = true;
    return Fail(std::move(reader.error()));
  }
  event_thread_ = std::move(*events);
  reader_ = std::move(*reader);
  return {};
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
    bool open = true;
    while (open) {
      std::size_t end = buffer.find('\0', scanned);
      if (end == std::string::npos) {
        scanned = buffer.size();
        break;
      }
      if (end - start > limits_.max_message_bytes) {
        open = false;
        break;
      }
      open = dispatch(std::string_view(buffer).substr(start, end - start));
      start = end + 1;
      scanned = start;
    }
    if (!open) break;
    buffer.erase(0, start);
    scanned -= start;
    if (buffer.size() > limits_.max_message_bytes) break;  // no browser sends this: stop
    // A large message once read does not keep its room for the life of the connection.
    if (buffer.capacity() > 4 * chunk.size() && buffer.size() < chunk.size()) {
      buffer.shrink_to_fit();
    }
  }
  markClosed();
}

bool Connection::dispatch(std::string_view text) {
  Result<json::Value> message = json::Parse(text);
  if (!message) {
    // A reply whose id can still be read fails its call now rather than at its time-out.
    if (std::optional<std::int64_t> id = TopLevelId(text)) {
      {
        std::lock_guard lock(mu_);
        auto it = pending_.find(*id);
        if (it == pending_.end()) return true;
        it->second->done = true;
        it->second->result = Fail(std::string(kReplyInvalid), message.error().code());
        pending_.erase(it);
      }
      replies_cv_.notify_all();
    }
    return true;
  }
  if (!message->IsObject()) return true;  // not a protocol message: nothing waits on it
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
      if (it == pending_.end()) return true;  // a Post, or a call whose context ended
      it->second->done = true;
      it->second->result = std::move(result);
      pending_.erase(it);
    }
    replies_cv_.notify_all();
    return true;
  }
  const json::Value* method = message->Find("method");
  if (!method || !method->IsString()) return true;
  Event event;
  event.method = method->AsString();
  if (const json::Value* s = message->Find("sessionId"); s && s->IsString()) {
    event.session = s->AsString();
  }
  if (const json::Value* p = message->Find("params")) event.params = *p;
  const std::size_t cost = text.size() + kQueuedEventOverhead;
  {
    std::lock_guard lock(mu_);
    // A listener this far behind is stuck: end the connection rather than grow without end.
    if (queued_bytes_ + cost > limits_.max_queued_event_bytes) return false;
    events_.push_back(std::move(event));
    event_costs_.push_back(cost);
    queued_bytes_ += cost;
  }
  events_cv_.notify_one();
  return true;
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
    queued_bytes_ -= event_costs_.front();
    event_costs_.pop_front();
    lock.unlock();
    listener_.OnEvent(event);
  }
  listener_.OnClosed();
}

}  // namespace vantorra::chromium
