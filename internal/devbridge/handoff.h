// What the development bridge keeps per session for a handoff: who drives the session and the
// open handoff with its expiry (SessionHandoff), the session's server-sent events, and the
// recording of what the person does (Recorder). Private to internal/devbridge; the handlers
// (handoff_handlers.cpp) and the page handlers consult them.
//
//   SessionHandoff h(std::chrono::seconds(1));
//   Result<contract::Handoff> open = h.Open("handoff-1", "captcha", "relay", 600, now);
//   Result<bool> first = h.TakeInput("handoff-1");   // true: the person owns the session now
//   h.Owner();                                       // "human"
//
// Both classes are safe from any thread. Their locks are leaves: nothing else is taken while
// one is held, and no browser operation runs under one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/handoff.h"
#include "internal/chromium/browser.h"
#include "internal/platform/context.h"
#include "internal/platform/error.h"
#include "internal/platform/json.h"
#include "internal/platform/time.h"

namespace vantorra::devbridge {

namespace json = platform::json;
using platform::Context;
using platform::Result;

// One event of a session's event stream ("GET /v1/sessions/{id}/events").
struct LoggedEvent {
  std::int64_t ID = 0;  // from 1, per session
  std::string Event{};  // "owner_changed", "handoff_expired", "focus_failed", ...
  std::string Data{};   // a JSON object
};

// The session's owner, its open handoff and its event log. A handoff is open from Open until
// Resume, its expiry or Close; the agent owns the session until the first input for the
// handoff (TakeInput), the person from then until the handoff ends. Events: "owner_changed"
// {"owner", "handoff"} at the takeover and whenever the session goes back to the agent, preceded
// by "handoff_expired" {"handoff"} at the expiry; the handlers publish "focus_failed" and
// "navigation_blocked" themselves. The log holds the events of the current handoff (at most
// kMaxLoggedEvents, the oldest dropped), so that a stream opened late still learns of the
// takeover.
class SessionHandoff {
 public:
  static constexpr std::size_t kMaxLoggedEvents = 256;

  // `second` is how long one second of a time to live lasts (tests shorten it).
  explicit SessionHandoff(platform::Clock::duration second);
  ~SessionHandoff();
  SessionHandoff(const SessionHandoff&) = delete;
  SessionHandoff& operator=(const SessionHandoff&) = delete;

  // Opens handoff `id`, expiring `ttl_seconds` after `now`, and starts a fresh event log.
  // "handoff_active" while one is open; "session_not_ready" after Close.
  Result<contract::Handoff> Open(std::string id, std::string reason, std::string mode,
                                 std::int64_t ttl_seconds, platform::Time now);
  // Takes the session back for the agent. "conflict" unless handoff `id` is open (an expired
  // handoff is not).
  Result<contract::Handoff> Resume(std::string_view id);
  // Input for handoff `id` arrived: the first one makes the person the owner. True when this
  // call did. "conflict" unless handoff `id` is open.
  Result<bool> TakeInput(std::string_view id);

  // "agent" or "human".
  std::string Owner();
  bool HumanOwned() { return Owner() == contract::kOwnerHuman; }
  // The open handoff; nullopt when none is.
  std::optional<contract::Handoff> Current();

  // Adds an event to the log with `data` (a JSON object) and wakes the streams.
  void Publish(std::string_view event, std::string data);
  // While the person owns the session, publishes `event` with {"reason", "handoff"} (no
  // reason when `reason` is empty); otherwise does nothing.
  void PublishWhileHuman(std::string_view event, std::string_view reason);
  // The logged events after `after`, waiting until there is one; a negative `after` means from
  // the start of the log. "session_closed" after Close, or ctx's error.
  Result<std::vector<LoggedEvent>> Next(const Context& ctx, std::int64_t after);

  // The session is closing: the handoff ends without an event and every Next returns.
  void Close();

 private:
  struct Expiry {
    platform::WithCancelResult timer;
    platform::DoneHook hook;
  };

  // Under mu_: ends the open handoff when its time is up.
  void expireIfDueLocked();
  // Under mu_: ends the open handoff, returning the owner to the agent, and takes its expiry
  // out (to be destroyed outside mu_).
  std::optional<Expiry> closeLocked(bool expired);
  void publishLocked(std::string_view event, std::string data);
  // The timer's callback for the handoff of generation `generation`.
  void onExpiry(std::uint64_t generation);
  static void Release(std::optional<Expiry> expiry);

  const platform::Clock::duration second_;
  std::mutex mu_;
  std::condition_variable changed_;           // an event was logged, or Close ran
  std::optional<contract::Handoff> open_;     // guarded by mu_
  platform::Clock::time_point deadline_{};    // guarded by mu_; when open_ expires
  std::uint64_t generation_ = 0;              // guarded by mu_; one per handoff opened
  std::string owner_{contract::kOwnerAgent};  // guarded by mu_
  std::optional<Expiry> expiry_;              // guarded by mu_; destroyed outside it
  std::deque<LoggedEvent> log_;               // guarded by mu_
  std::int64_t next_event_ = 1;               // guarded by mu_
  bool closed_ = false;                       // guarded by mu_
};

// The recording of a session: the person's clicks, typing, a few keys and the page's
// navigations, each a recording event with a sequence number (from 1, per session, never
// reused) in the shape the runner reads ({seq, ts, actor, kind, frame, url, target, value,
// value_redacted}). Typing into one element gathers into one "type" event until something else
// happens; its value is kept only when the recording captures values, else left out and marked
// redacted. At most `max_events` events per recording and kMaxKeptEvents in all are kept.
class Recorder {
 public:
  static constexpr std::size_t kMaxKeptEvents = 20000;
  static constexpr std::size_t kMaxLabelBytes = 120;

  // Starts (or starts again) a recording; `url` is the page's address now.
  void Start(bool capture_values, bool main_frame_only, std::int64_t max_events, std::string url);
  // Ends the recording; what was gathered stays readable.
  void Stop();
  bool Active();

  // What happened, by `actor` ("human" or "agent"); ignored while no recording runs.
  void Click(std::string_view actor, const chromium::NodeInfo& target);
  void Typed(std::string_view actor, const chromium::NodeInfo& target, std::string_view text);
  // Backspace while typing: the last character typed goes.
  void Erased(const chromium::NodeInfo& target);
  void Key(std::string_view actor, const chromium::NodeInfo& target, std::string_view key);
  // The main frame now shows `url` (also followed while no recording runs).
  void Navigated(std::string_view actor, std::string url);

  // {"events":[{"seq", "type": "recording", "data"}...]}: at most `limit` events after `after`,
  // in order. Typing still gathering is ended first, so a page holds everything so far.
  std::string Page(std::int64_t after, std::size_t limit);

 private:
  struct Event {
    std::int64_t seq = 0;
    platform::Time ts{};
    std::string actor{};
    std::string kind{};
    std::int64_t frame = 0;
    std::string url{};
    json::Object target{};
    std::string value{};
    bool redacted = false;
    std::int64_t node = 0;  // the element typing gathers on
  };

  bool acceptsLocked(const chromium::NodeInfo& target) const;
  Event eventLocked(std::string_view actor, std::string kind, const chromium::NodeInfo& target);
  void addLocked(Event event);
  void flushLocked();

  std::mutex mu_;
  bool active_ = false;                         // guarded by mu_
  bool capture_values_ = false;                 // guarded by mu_
  bool main_frame_only_ = false;                // guarded by mu_
  std::int64_t max_events_ = 0;                 // guarded by mu_
  std::int64_t count_ = 0;                      // guarded by mu_; events of this recording
  std::int64_t next_seq_ = 1;                   // guarded by mu_
  std::string url_;                             // guarded by mu_; the main frame's address
  std::optional<Event> typing_;                 // guarded by mu_; typing still gathering
  std::deque<Event> events_;                    // guarded by mu_
  std::map<std::string, std::int64_t> frames_;  // guarded by mu_; child frame id -> index
};

}  // namespace vantorra::devbridge
