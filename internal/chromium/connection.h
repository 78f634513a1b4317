// A Chrome DevTools Protocol connection over a pipe: NUL-terminated JSON messages, commands
// matched to their replies by id, events handed to one listener in arrival order.
//
//   Connection cdp(*pipe, listener);
//   if (auto r = cdp.Start(); !r) ...                       // starts its two threads
//   Result<json::Value> r = cdp.Call(ctx, "Page.navigate", json::Object{{"url", url}}, session);
//   cdp.Post("Fetch.continueRequest", params);              // reply ignored
//   cdp.Shutdown();                                         // pending calls fail, threads joined
//
// Threads: a reader thread reads the pipe and completes pending calls; an event thread calls
// the listener. Call and Post may be used from any thread. The listener should only Post: a Call
// from it works (replies are matched on the reader thread) but holds up every later event until
// its reply comes. Nothing here logs.
//
// Bounds: a message longer than `max_message_bytes` (the reader's buffer never holds more than
// that and one read), or events waiting for the listener beyond `max_queued_event_bytes`, end
// the connection as if the pipe had ended: every pending call fails at once with
// kBrowserClosed. A reply that cannot be parsed (too deep, invalid) fails its call at once with
// kReplyInvalid when its top-level id can still be read, and is skipped otherwise.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "internal/chromium/process.h"
#include "internal/platform/context.h"
#include "internal/platform/error.h"
#include "internal/platform/json.h"

namespace vantorra::chromium {

namespace json = platform::json;
using platform::Context;

// Codes of Connection.
inline constexpr std::string_view kBrowserClosed = "browser_closed";      // the pipe ended
inline constexpr std::string_view kCommandFailed = "cdp_command_failed";  // the browser refused
inline constexpr std::string_view kReplyInvalid = "cdp_reply_invalid";    // unreadable reply

// The largest message accepted from the browser; a larger one ends the connection. Messages
// that are not JSON objects are skipped.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{256} << 20;
// The most the events waiting for the listener may take (their message bytes, plus
// kQueuedEventOverhead each).
inline constexpr std::size_t kMaxQueuedEventBytes = std::size_t{256} << 20;
inline constexpr std::size_t kQueuedEventOverhead = 256;

struct ConnectionLimits {
  std::size_t max_message_bytes = kMaxMessageBytes;
  std::size_t max_queued_event_bytes = kMaxQueuedEventBytes;
};

// The integer value of the member "id" at the top level of the JSON object `text`, read
// without building a tree (so without any depth limit); nullopt when there is none or `text`
// is not an object as far as it was scanned.
std::optional<std::int64_t> TopLevelId(std::string_view text);

// One protocol event. `session` is the flattened session id ("" for the browser target).
struct Event {
  std::string session{};
  std::string method{};
  json::Value params{};
};

// Receives the connection's events, one at a time, on the connection's event thread.
class EventListener {
 public:
  virtual ~EventListener() = default;
  virtual void OnEvent(const Event& event) = 0;
  // Called once, after the last event, when the pipe has ended (closed, failed or Shutdown).
  virtual void OnClosed() = 0;
};

class Connection {
 public:
  // `pipe` and `listener` must outlive the connection (or its Shutdown).
  Connection(PipeStream& pipe, EventListener& listener, ConnectionLimits limits = {});
  ~Connection();  // Shutdown

  // Starts the reader and event threads. Call once, before any Call or Post. Code:
  // platform::kThreadUnavailable (nothing runs then; Shutdown is still safe).
  Result<void> Start();

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends a command (to the browser target when `session` is empty) and waits for its reply.
  // Returns the reply's `result` object. Codes: kBrowserClosed (the pipe ended first, or had
  // ended), kCommandFailed (the reply carried an error; the detail is the browser's message),
  // the context's code when `ctx` ends first (the reply is then dropped when it comes).
  Result<json::Value> Call(const Context& ctx, std::string_view method, json::Value params = {},
                           std::string_view session = {});

  // Sends a command whose reply nobody waits for. kBrowserClosed when the pipe has ended.
  Result<void> Post(std::string_view method, json::Value params = {},
                    std::string_view session = {});

  // True once the pipe has ended.
  bool Closed() const;

  // Interrupts the pipe, fails every pending call with kBrowserClosed, lets the listener see
  // OnClosed and joins both threads. Idempotent. Must not run on the event thread.
  void Shutdown();

 private:
  struct Pending {
    bool done = false;
    Result<json::Value> result{};
  };

  Result<std::int64_t> send(std::string_view method, json::Value params, std::string_view session,
                            std::shared_ptr<Pending> pending);
  void readLoop();
  void eventLoop();
  // False when the connection must end (the event queue is full).
  bool dispatch(std::string_view message);
  void markClosed();

  PipeStream& pipe_;
  EventListener& listener_;
  const ConnectionLimits limits_;

  std::mutex write_mu_;  // serialises whole messages on the pipe

  mutable std::mutex mu_;
  std::condition_variable replies_cv_;  // a pending call was completed, or the pipe ended
  std::condition_variable events_cv_;   // an event was queued, or the pipe ended
  std::int64_t next_id_ = 1;            // guarded by mu_
  std::unordered_map<std::int64_t, std::shared_ptr<Pending>> pending_;  // guarded by mu_
  std::deque<Event> events_;                                            // guarded by mu_
  std::deque<std::size_t> event_costs_;  // guarded by mu_; each queued event's share
  std::size_t queued_bytes_ = 0;         // guarded by mu_; the sum of event_costs_
  bool closed_ = false;                  // guarded by mu_

  std::mutex shutdown_mu_;  // serialises Start and Shutdown
  bool shut_down_ = false;  // guarded by shutdown_mu_
  std::thread reader_;
  std::thread event_thread_;
};

}  // namespace vantorra::chromium
