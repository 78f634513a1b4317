// The browser bridge's typed client: every bridge operation the runner and the workbench use,
// each one or a few requests on the one transport (client.h), reading and writing the bridge
// contract's records (contract/).
//
//   Result<Client> transport = NewBridgeClient(contract::DefaultBridgeConfigPath());  // config.h
//   BridgeClient bridge(std::move(*transport));
//   Result<Session> s = bridge.Launch(ctx, "101", {.RequireVerifiedEgress = true, ...});
//   Result<json::Value> v = bridge.Evaluate(ctx, s->ID, program);
//
// Every operation blocks the calling thread on its requests (the streams return at once and read
// on a thread of their own), is bounded by its Context and the transport's 20 s (90 s for a
// launch), and returns the codes of Client::Call unless it says more. Session, account and tab
// ids are escaped as path segments (paths.h). A BridgeClient is immutable and may be used from
// any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "contract/handoff.h"
#include "contract/manifest.h"
#include "contract/session.h"
#include "contract/tabs.h"
#include "contract/upload.h"
#include "internal/operations/report_records.h"
#include "internal/operations/workflow_records.h"
#include "internal/platform/channel.h"
#include "internal/platform/context.h"
#include "internal/platform/error.h"
#include "internal/platform/json.h"
#include "internal/platform/json_binding.h"
#include "internal/platform/time.h"
#include "internal/runner/client.h"
#include "internal/runner/session.h"
#include "internal/runner/snapshot.h"

namespace vantorra::runner {

// The bridge contract's records, by the names the runner uses.
using contract::Handoff;
using contract::HandoffResponse;
using contract::LaunchRequest;
using contract::Manifest;
using contract::ManifestAccount;
using contract::Tab;
using contract::TabList;
using contract::UploadFile;
using contract::UploadResult;

// What a session action ("navigate", "click", "type", ...) answers in `result`: whether the
// element could take the action, and why not.
struct ActionResult {
  bool OK = false;
  std::string Reason{};

  friend bool operator==(const ActionResult&, const ActionResult&) = default;
};
constexpr auto jsonFields(json::Tag<ActionResult>) {
  using json::Field;
  return json::Fields(Field{"ok", &ActionResult::OK}, Field{"reason", &ActionResult::Reason});
}

// A screenshot of the session's page ("GET /v1/sessions/{id}/screenshot").
struct Screenshot {
  std::string ContentType{};  // "image/png"
  std::string DataBase64{};   // the image, standard base64

  friend bool operator==(const Screenshot&, const Screenshot&) = default;
};
constexpr auto jsonFields(json::Tag<Screenshot>) {
  using json::Field;
  return json::Fields(Field{"content_type", &Screenshot::ContentType},
                      Field{"data_base64", &Screenshot::DataBase64});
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

// The bridge reports recorded actions with the same keys as the control plane's record.
using RecordingEvent = operations::RecordingEvent;

// What RecordingEvents gathered: the recorded actions in reply order, the cursor to continue
// from, and the error of the page request that failed (success when paging ended normally).
struct RecordingBatch {
  std::vector<RecordingEvent> Events{};
  std::int64_t After = 0;
  Result<void> Outcome{};
};

// The reader of one server-sent stream (BridgeClient::Events, BridgeClient::Screencast) and the
// owner of its thread. The reader sends items on Items() and at most one error on Errors(), and
// closes both when it ends: at the end of the body, on an error, when the caller's Context ends, or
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

  // Requires a handle returned by a BridgeClient (not a default-constructed or moved-from one).
  platform::Channel<T>& Items() const { return channels_->items; }
  platform::Channel<Error>& Errors() const { return channels_->errors; }

  // Ends the reader and joins its thread. Idempotent; must not run on the reader's thread.
  void Stop() {
    if (!thread_.joinable()) return;
    cancel_();
    thread_.join();
  }

 private:
  friend class BridgeClient;
  // Takes the reader, or, when it could not start, makes its error the stream's one error and
  // closes both channels, as after a stream that failed at once.
  void adopt(Result<std::thread> started) {
    if (started) {
      thread_ = std::move(*started);
      return;
    }
    (void)channels_->errors.TrySend(std::move(started.error()));
    channels_->items.Close();
    channels_->errors.Close();
  }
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
// Longest line of each stream, without its line end; also the most data one event of the
// event stream may gather over all its data lines (a screencast frame is one line).
inline constexpr std::size_t kMaxEventLineBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxFrameLineBytes = std::size_t{4} << 20;
// Most page requests of one RecordingEvents.
inline constexpr int kMaxRecordingPages = 20;

class BridgeClient {
 public:
  BridgeClient() = default;
  // Takes the transport: a bridge client of NewClient (bridge true) or NewBridgeClient.
  explicit BridgeClient(Client transport) : transport_(std::move(transport)) {}

  // The transport, for the rare request no operation here covers.
  const Client& Transport() const { return transport_; }
  Client& Transport() { return transport_; }

  // --- Manifest and sessions (bridge_client.cpp) ------------------------------------------------

  // "GET /v1/manifest". Also "response_invalid" for an account with a negative id.
  Result<contract::Manifest> Manifest(const Context& ctx) const;
  // "POST /v1/accounts/{account}/launch" with `request`, under the launch limit
  // (kLaunchRequestTimeout); the reply is the launched session, read by DecodeSession's rules
  // ("response_invalid" for a conflicting document).
  Result<runner::Session> Launch(const Context& ctx, std::string_view account_id,
                                 const LaunchRequest& request) const;
  // "GET /v1/sessions": every listed session read by DecodeSession's rules; one that cannot be
  // read fails the whole list.
  Result<std::vector<runner::Session>> Sessions(const Context& ctx) const;
  // "GET /v1/sessions" read for the listed sessions' ids only (`session_id` of each entry, ""
  // when an entry has none), in list order, whatever else an entry holds. "response_invalid"
  // when the reply has no `sessions` list.
  Result<std::vector<std::string>> SessionIDs(const Context& ctx) const;
  // "GET /v1/sessions/{id}", read by DecodeSession's rules.
  Result<runner::Session> Session(const Context& ctx, std::string_view session_id) const;
  // "POST /v1/sessions/{id}/close" with "{}": the session ends and leaves the session list.
  Result<void> Close(const Context& ctx, std::string_view session_id) const;

  // --- Page actions (bridge_client.cpp)
  // -----------------------------------------------------------

  // "POST /v1/sessions/{id}/{action}" with `arguments` (an object); the reply's `result`. For the
  // actions without an operation of their own.
  Result<ActionResult> Action(const Context& ctx, std::string_view session_id,
                              std::string_view action, const json::Value& arguments) const;
  // "navigate" to `url`, in a new tab when `new_tab`.
  Result<ActionResult> Navigate(const Context& ctx, std::string_view session_id,
                                std::string_view url, bool new_tab = false) const;
  // "click" on the element named by `ref`, else by `selector` (the empty one is left out).
  Result<ActionResult> Click(const Context& ctx, std::string_view session_id, std::string_view ref,
                             std::string_view selector) const;
  // "type" `text` into the element named by `ref`, else by `selector`, after clearing it when
  // `clear`.
  Result<ActionResult> Type(const Context& ctx, std::string_view session_id, std::string_view ref,
                            std::string_view selector, std::string_view text,
                            bool clear = false) const;
  // "POST /v1/sessions/{id}/evaluate" with `script` and its SHA-256; the script's value (the
  // reply's `result`, JSON null when absent). The bridge refuses a script whose hash the launch
  // did not allow ("script_hash_not_allowed").
  Result<json::Value> Evaluate(const Context& ctx, std::string_view session_id,
                               std::string_view script) const;
  // "GET /v1/sessions/{id}/screenshot".
  Result<runner::Screenshot> Screenshot(const Context& ctx, std::string_view session_id) const;
  // "GET /v1/sessions/{id}/egress": the bridge's proof of the session's exit address. One
  // request; the caller decides about retrying "egress_probe_timeout".
  Result<EgressProof> Egress(const Context& ctx, std::string_view session_id) const;

  // --- Page reading (snapshot.cpp)
  // ----------------------------------------------------------------

  // The session's accessibility outline ("POST /v1/sessions/{id}/snapshot", no body).
  Result<runner::Snapshot> Snapshot(const Context& ctx, std::string_view session_id) const;
  // Takes a snapshot and matches `locator` against it in plain mode; a failed snapshot gives
  // the zero result with the error.
  Result<SnapshotMatchResult> SnapshotMatch(const Context& ctx, std::string_view session_id,
                                            const operations::Locator& locator) const;

  // --- Tabs and uploads (tabs.cpp, upload.cpp)
  // ----------------------------------------------------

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

  // --- Session streams (streams.cpp) -------------------------------------------------------------

  // Opens the session's server-sent events ("GET /v1/sessions/{id}/events", with Last-Event-ID
  // when `last_event_id` is non-empty) on a reader thread owned by the returned handle, and
  // returns at once. The stream is bounded by the client's 20 s limit and by `ctx`. Errors
  // (unmapped): the transport's code, "remote_status_" plus the status, "stream_line_too_long"
  // (a line over 1 MiB), "stream_event_too_large" (one pending event's data lines together over
  // 1 MiB, whether or not an id or event name came with them), "http_timeout" when the limit cut
  // the stream.
  EventStream Events(const Context& ctx, std::string_view session_id,
                     std::string_view last_event_id) const;

  // Opens the session's screencast ("GET /v1/sessions/{id}/screencast") like Events; each
  // "data: " line holds one base64 image. Errors as Events (lines up to 4 MiB), plus
  // "base64_invalid" for a line that does not decode.
  ScreencastStream Screencast(const Context& ctx, std::string_view session_id) const;

  // --- Handoff and recording (bridge_ops.cpp; callers: handoff and relay)
  // -------------------------

  // Pages through the session's recorded events after `after`: at most 20 GETs, until a page
  // that is empty or does not advance the cursor (its largest seq is not above `After`; such a
  // page contributes nothing). Entries of type "recording" contribute their data; `After`
  // becomes the largest seq seen. On a failed request returns what was gathered so far with
  // its error.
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

 private:
  Client transport_;
};

}  // namespace vantorra::runner
