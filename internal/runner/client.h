// The one JSON HTTP client the runner and the workbench use for the control plane (HTTPS) and
// the browser bridge (plain HTTP on 127.0.0.1).
//
//   Result<Client> cp = NewClient("https://cp.example.com", token, /*bridge=*/false);
//   Assignment assignment;
//   EmptyRequest none;
//   if (auto r = cp->Call(ctx, "POST", AcquirePath(), &none, &assignment); !r) return r;
//
// Every request carries "Authorization: Bearer <token>", "Content-Type: application/json" and
// "User-Agent: Vantorra-Runner/2.0", is bounded by 20 s (or its CallOptions) and by its
// Context, and refuses redirects. Error codes of Call:
//   "bridge_unavailable"    no reply from either service (refused, timed out, redirected, TLS,
//                           or the Context ended: callers that care check ctx themselves)
//   "result_size_exceeded"  a reply body over 8 MiB or one that could not be read to its end
//   the service's code, or "remote_status_" plus the status (Error::Status), for a non-2xx reply
//   "response_invalid"      a reply that does not fit the reply record
//   an encoding error of the request record, or "http_request_invalid" for an unusable path
//
// A Client is immutable after it is built and may be used from any number of threads at once;
// only the bridge client's credentials change, through its CredentialSource. Nothing here logs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "contract/tabs.h"
#include "contract/upload.h"
#include "internal/operations/report_records.h"
#include "internal/operations/task_records.h"
#include "internal/operations/workflow_records.h"
#include "internal/platform/channel.h"
#include "internal/platform/context.h"
#include "internal/platform/error.h"
#include "internal/platform/http_client.h"
#include "internal/platform/json.h"
#include "internal/platform/json_binding.h"
#include "internal/platform/time.h"
#include "internal/runner/snapshot.h"

namespace vantorra::runner {

namespace json = platform::json;
using platform::Context;
using platform::Error;
using platform::Result;

// The bridge contract's tab and upload records (contract/tabs.h, contract/upload.h), by the names
// the runner uses.
using contract::Tab;
using contract::TabList;
using contract::UploadFile;
using contract::UploadResult;

// The overall limit of one request, connection to the end of the reply body.
inline constexpr std::chrono::seconds kRequestTimeout{20};
// The limit a caller asks for when it launches a browser session.
inline constexpr std::chrono::seconds kLaunchRequestTimeout{90};
// The largest reply body Call accepts; exactly this many bytes are accepted.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{8} << 20;
inline constexpr std::string_view kUserAgent = "Vantorra-Runner/2.0";

// A base address and the bearer token that goes with it.
struct Credentials {
  std::string Base{};
  std::string Token{};

  friend bool operator==(const Credentials&, const Credentials&) = default;
};

// The bridge client's current credentials and the one way to renew them: re-reading the
// bridge's credential file after a dial failure or a 401, so that a bridge restarted on a new
// port or with a new token is picked up without restarting the runner. Thread-safe.
class CredentialSource {
 public:
  // Reads fresh credentials; called under the source's lock, from the thread of a failed call.
  using LoadFn = std::function<Result<Credentials>()>;

  CredentialSource(Credentials initial, LoadFn load)
      : current_(std::move(initial)), load_(std::move(load)) {}
  CredentialSource(const CredentialSource&) = delete;
  CredentialSource& operator=(const CredentialSource&) = delete;

  Credentials Current() const;

  // Called after a call with `used` failed. True when the caller should try once more with
  // Current(): another caller already replaced `used`, or a load gave different credentials.
  // False when the load failed or gave the credentials already held. Holds the lock across the
  // load, so callers that failed with the same old credentials cause at most one load.
  bool Refresh(const Credentials& used);

 private:
  mutable std::mutex mu_;
  Credentials current_;  // guarded by mu_
  const LoadFn load_;
};

// Per-call settings.
struct CallOptions {
  // The overall limit of this request; zero keeps the client's (20 s). A launch asks for
  // kLaunchRequestTimeout.
  platform::Clock::duration timeout = platform::Clock::duration::zero();
};

// The body "{}" of the operations that take no arguments (acquire, close, confirm).
struct EmptyRequest {
  friend bool operator==(const EmptyRequest&, const EmptyRequest&) = default;
};
constexpr auto jsonFields(json::Tag<EmptyRequest>) {
  return json::Fields();
}

// --- Bridge records read and written by the handoff, recording and stream operations ---------

// One server-sent event of a bridge session. Data is the raw bytes of its data lines, joined.
struct SessionEvent {
  std::string ID{};
  std::string Event{};
  std::string Data{};

  friend bool operator==(const SessionEvent&, const SessionEvent&) = default;
};

// One decoded screencast image.
struct ScreencastFrame {
  std::string Data{};  // the image bytes
  std::string Event = "frame";

  friend bool operator==(const ScreencastFrame&, const ScreencastFrame&) = default;
};

// A bridge handoff: the browser handed to a human.
struct Handoff {
  std::string ID{};
  std::string Reason{};
  std::string Mode{};
  platform::Time Since{};
  platform::Time ExpiresAt{};

  friend bool operator==(const Handoff&, const Handoff&) = default;
};
constexpr auto jsonFields(json::Tag<Handoff>) {
  using json::Field;
  using R = Handoff;
  return json::Fields(Field{"id", &R::ID}, Field{"reason", &R::Reason}, Field{"mode", &R::Mode},
                      Field{"since", &R::Since}, Field{"expires_at", &R::ExpiresAt});
}

struct HandoffResponse {
  std::string Owner{};
  std::optional<runner::Handoff> Handoff{};

  friend bool operator==(const HandoffResponse&, const HandoffResponse&) = default;
};
constexpr auto jsonFields(json::Tag<HandoffResponse>) {
  using json::Field;
  using R = HandoffResponse;
  return json::Fields(Field{"owner", &R::Owner}, Field{"handoff", &R::Handoff});
}

// The bridge reports recorded actions with the same keys as the control plane's record.
using RecordingEvent = operations::RecordingEvent;

// What RecordingEvents gathered: the recorded actions in reply order, the cursor to continue
// from, and the error of the page request that failed (success when paging ended normally).
struct RecordingBatch {
  std::vector<RecordingEvent> Events{};
  std::int64_t After = 0;
  Result<void> Outcome{};
};

// The reader of one server-sent stream (Client::Events, Client::Screencast) and the owner of
// its thread. The reader sends items on Items() and at most one error on Errors(), and closes
// both when it ends: at the end of the body, on an error, when the caller's Context ends, or
// when this handle is stopped or destroyed. Stop (and the destructor) cancels the reader and
// joins its thread; it returns within milliseconds, so a consumer may drop the handle at any
// time. The channels live as long as the handle; receive from them on any thread, but not
// after the handle is gone.
template <class T>
class Stream {
 public:
  Stream() = default;
  Stream(Stream&& other) noexcept = default;
  Stream& operator=(Stream&& other) noexcept {
    if (this != &other) {
      Stop();
      channels_ = std::move(other.channels_);
      cancel_ = std::move(other.cancel_);
      thread_ = std::move(other.thread_);
    }
    return *this;
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() { Stop(); }

  // Requires a handle returned by a Client (not a default-constructed or moved-from one).
  platform::Channel<T>& Items() const { return channels_->items; }
  platform::Channel<Error>& Errors() const { return channels_->errors; }

  // Ends the reader and joins its thread. Idempotent; must not run on the reader's thread.
  void Stop() {
    if (!thread_.joinable()) return;
    cancel_();
    thread_.join();
  }

 private:
  friend class Client;
  struct Channels {
    explicit Channels(std::size_t items_capacity) : items(items_capacity), errors(1) {}
    platform::Channel<T> items;
    platform::Channel<Error> errors;
  };

  std::unique_ptr<Channels> channels_;
  platform::CancelFunc cancel_;  // ends the reader's Context
  std::thread thread_;           // the reader; joined by Stop
};

using EventStream = Stream<SessionEvent>;
using ScreencastStream = Stream<ScreencastFrame>;

// Room in the channels of a stream.
inline constexpr std::size_t kEventChannelCapacity = 16;
inline constexpr std::size_t kFrameChannelCapacity = 8;
// Longest line of each stream, without its line end.
inline constexpr std::size_t kMaxEventLineBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxFrameLineBytes = std::size_t{4} << 20;
// Most page requests of one RecordingEvents.
inline constexpr int kMaxRecordingPages = 20;

class Client {
 public:
  std::string Base{};   // scheme, host and optional port; nothing else
  std::string Token{};  // the bearer token; may be empty
  platform::HttpClientOptions HTTP{.timeout = kRequestTimeout};
  // Present only on the runner's bridge client (NewBridgeClient); then it, not Base and Token,
  // holds the credentials in use.
  std::shared_ptr<CredentialSource> source{};

  // The base and token the next request uses.
  Credentials Current() const;

  // Sends one request and reads its reply: `request` (when given) is sent as its canonical
  // JSON, `reply` (when given) is filled by lenient reading of the reply body, which is
  // otherwise discarded. `path` is appended to the base as it is: escape variable segments
  // (paths.h). Blocks the calling thread for at most two exchanges (the second only after a
  // credential refresh of the bridge client). Codes: see the top of this file.
  template <class Req, class Rep>
  Result<void> Call(const Context& ctx, std::string_view method, std::string_view path,
                    const Req* request, Rep* reply, CallOptions options = {}) const {
    std::string body;
    if (request != nullptr) {
      Result<std::string> encoded = json::Canonical(*request);
      if (!encoded) return platform::Fail(std::move(encoded.error()));
      body = std::move(*encoded);
    }
    Result<std::string> got = Exchange(ctx, method, path, std::move(body), options);
    if (!got) return platform::Fail(std::move(got.error()));
    if (reply != nullptr) {
      Result<Rep> decoded = json::Read<Rep>(*got);
      if (!decoded) return platform::Fail("response_invalid", decoded.error().code());
      *reply = std::move(*decoded);
    }
    return {};
  }
  template <class Rep>
  Result<void> Call(const Context& ctx, std::string_view method, std::string_view path,
                    std::nullptr_t, Rep* reply, CallOptions options = {}) const {
    return Call(ctx, method, path, static_cast<const EmptyRequest*>(nullptr), reply, options);
  }
  template <class Req>
  Result<void> Call(const Context& ctx, std::string_view method, std::string_view path,
                    const Req* request, std::nullptr_t, CallOptions options = {}) const {
    return Call(ctx, method, path, request, static_cast<json::Value*>(nullptr), options);
  }
  Result<void> Call(const Context& ctx, std::string_view method, std::string_view path,
                    std::nullptr_t, std::nullptr_t, CallOptions options = {}) const {
    return Call(ctx, method, path, static_cast<const EmptyRequest*>(nullptr),
                static_cast<json::Value*>(nullptr), options);
  }

  // The core of Call: sends `body` (empty for none) and returns the reply body of a 2xx reply.
  // Same codes as Call, without "response_invalid".
  Result<std::string> Exchange(const Context& ctx, std::string_view method, std::string_view path,
                               std::string body, CallOptions options = {}) const;

  // --- Bridge session streams -----------------------------------------------------------------

  // Opens the session's server-sent events ("GET /v1/sessions/{id}/events", with Last-Event-ID
  // when `last_event_id` is non-empty) on a reader thread owned by the returned handle, and
  // returns at once. The stream is bounded by the client's 20 s limit and by `ctx`. Errors
  // (unmapped): the transport's code, "remote_status_" plus the status, "stream_line_too_long"
  // (a line over 1 MiB), "http_timeout" when the limit cut the stream.
  EventStream Events(const Context& ctx, std::string_view session_id,
                     std::string_view last_event_id) const;

  // Opens the session's screencast ("GET /v1/sessions/{id}/screencast") like Events; each
  // "data: " line holds one base64 image. Errors as Events (lines up to 4 MiB), plus
  // "base64_invalid" for a line that does not decode.
  ScreencastStream Screencast(const Context& ctx, std::string_view session_id) const;

  // --- Bridge handoff and recording operations (callers: handoff and relay) --------------------

  // Pages through the session's recorded events after `after`: at most 20 GETs, until an
  // empty page. Entries of type "recording" contribute their data; `After` becomes the largest
  // seq seen. On a failed request returns what was gathered so far with its error.
  RecordingBatch RecordingEvents(const Context& ctx, std::string_view session_id,
                                 std::int64_t after) const;

  // Hands the session to a human ("POST .../handoff"). Codes as Call.
  Result<HandoffResponse> Handoff(const Context& ctx, std::string_view session_id,
                                  std::string_view reason, std::string_view mode,
                                  std::int64_t ttl_seconds) const;
  // Takes the session back ("POST .../resume").
  Result<HandoffResponse> Resume(const Context& ctx, std::string_view session_id,
                                 std::string_view handoff_id) const;
  // Forwards a human's input events during a handoff ("POST .../input"); the reply is ignored.
  Result<void> Input(const Context& ctx, std::string_view session_id, std::string_view handoff_id,
                     const std::vector<json::Value>& events) const;
  // Starts recording ("POST .../recording/start"); an empty `frames` means "all", a zero
  // `max_events` means 5000.
  Result<void> RecordingStart(const Context& ctx, std::string_view session_id, bool capture_values,
                              std::string_view frames, std::int64_t max_events) const;
  // Stops recording ("POST .../recording/stop", no body).
  Result<void> RecordingStop(const Context& ctx, std::string_view session_id) const;

  // --- Page reading (snapshot.cpp) -------------------------------------------------------------

  // The session's accessibility outline ("POST /v1/sessions/{id}/snapshot", no body).
  Result<runner::Snapshot> Snapshot(const Context& ctx, std::string_view session_id) const;
  // Takes a snapshot and matches `locator` against it in plain mode; a failed snapshot gives
  // the zero result with the error.
  Result<SnapshotMatchResult> SnapshotMatch(const Context& ctx, std::string_view session_id,
                                            const operations::Locator& locator) const;

  // --- Tabs and uploads (tabs.cpp, upload.cpp) ---------------------------------------------------

  // The session's tabs ("GET /v1/sessions/{id}/tabs").
  Result<TabList> Tabs(const Context& ctx, std::string_view session_id) const;
  // Makes the tab the one the bridge drives (".../tabs/{tab}/activate", no body).
  Result<TabList> ActivateTab(const Context& ctx, std::string_view session_id,
                              std::string_view tab_id) const;
  // Closes the tab (".../tabs/{tab}/close", no body); the bridge refuses the last tab.
  Result<TabList> CloseTab(const Context& ctx, std::string_view session_id,
                           std::string_view tab_id) const;
  // Puts `files` into the file input named by exactly one of `selector` and `ref`, after
  // checking the request and the bridge's "upload_v1" capability, and checks the receipt.
  // Codes: "upload_invalid", "capability_unavailable", "upload_receipt_invalid", Call's.
  Result<UploadResult> Upload(const Context& ctx, std::string_view session_id,
                              std::string_view selector, std::string_view ref,
                              const std::vector<UploadFile>& files) const;
};

// Builds a client for `base` after three checks, in this order:
//   "endpoint_invalid"            not a URL, or with user information, a query, a fragment or
//                                 any path (a lone "/" included)
//   "bridge_must_be_loopback"     a bridge address other than "http" on exactly 127.0.0.1
//   "control_plane_tls_required"  a control-plane address neither "https" nor "http" on
//                                 127.0.0.1
Result<Client> NewClient(std::string base, std::string token, bool bridge);

}  // namespace vantorra::runner
