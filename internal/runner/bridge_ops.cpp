// The bridge's handoff and recording operations, each one Call (RecordingEvents a few).
#include <algorithm>
#include <utility>

#include "internal/runner/bridge_client.h"
#include "internal/runner/paths.h"

namespace vantorra::runner {
namespace {

using contract::HandoffRequest;
using contract::InputRequest;
using contract::RecordingStartRequest;
using contract::ResumeRequest;
using json::Field;

// One entry of a recording events page; only entries of type "recording" carry an action.
struct RecordingEntry {
  std::int64_t Seq = 0;
  std::string Type{};
  RecordingEvent Data{};
};
constexpr auto jsonFields(json::Tag<RecordingEntry>) {
  using R = RecordingEntry;
  return json::Fields(Field{"seq", &R::Seq}, Field{"type", &R::Type}, Field{"data", &R::Data});
}

struct RecordingPage {
  json::List<RecordingEntry> Events{};
};
constexpr auto jsonFields(json::Tag<RecordingPage>) {
  return json::Fields(Field{"events", &RecordingPage::Events});
}

constexpr std::string_view kDefaultFrames = "all";
constexpr std::int64_t kDefaultMaxEvents = 5000;

}  // namespace

RecordingBatch BridgeClient::RecordingEvents(const Context& ctx, std::string_view session_id,
                                             std::int64_t after) const {
  RecordingBatch batch{.After = after};
  for (int page = 0; page < kMaxRecordingPages; ++page) {
    RecordingPage reply;
    batch.Outcome =
        transport_.Call(ctx, "GET", RecordingEventsPath(session_id, batch.After), nullptr, &reply);
    if (!batch.Outcome || reply.Events.empty()) break;
    // A page that does not move the cursor holds nothing after it (the bridge answered the same
    // page again, or older events): it contributes nothing, and asking again would only repeat it.
    std::int64_t last = batch.After;
    for (const RecordingEntry& entry : reply.Events)
      last = std::max(last, entry.Seq);
    if (last <= batch.After) break;
    for (RecordingEntry& entry : reply.Events) {
      if (entry.Type == "recording") batch.Events.push_back(std::move(entry.Data));
    }
    batch.After = last;
  }
  return batch;
}

Result<HandoffResponse> BridgeClient::Handoff(const Context& ctx, std::string_view session_id,
                                              std::string_view reason, std::string_view mode,
                                              std::int64_t ttl_seconds) const {
  HandoffRequest request{
      .Reason = std::string(reason), .Mode = std::string(mode), .TTLSeconds = ttl_seconds};
  HandoffResponse reply;
  if (Result<void> r = transport_.Call(ctx, "POST", HandoffPath(session_id), &request, &reply);
      !r) {
    return platform::Fail(std::move(r.error()));
  }
  return reply;
}

Result<HandoffResponse> BridgeClient::Resume(const Context& ctx, std::string_view session_id,
                                             std::string_view handoff_id) const {
  ResumeRequest request{.HandoffID = std::string(handoff_id)};
  HandoffResponse reply;
  if (Result<void> r = transport_.Call(ctx, "POST", ResumePath(session_id), &request, &reply); !r) {
    return platform::Fail(std::move(r.error()));
  }
  return reply;
}

Result<void> BridgeClient::Input(const Context& ctx, std::string_view session_id,
                                 std::string_view handoff_id,
                                 const std::vector<json::Value>& events) const {
  InputRequest request{.HandoffID = std::string(handoff_id),
                       .Events = json::List<json::Value>::Empty()};
  request.Events.insert(request.Events.end(), events.begin(), events.end());
  return transport_.Call(ctx, "POST", InputPath(session_id), &request, nullptr);
}

Result<void> BridgeClient::RecordingStart(const Context& ctx, std::string_view session_id,
                                          bool capture_values, std::string_view frames,
                                          std::int64_t max_events) const {
  RecordingStartRequest request{
      .CaptureValues = capture_values,
      .Frames = std::string(frames.empty() ? kDefaultFrames : frames),
      .MaxEvents = max_events == 0 ? kDefaultMaxEvents : max_events,
  };
  return transport_.Call(ctx, "POST", RecordingStartPath(session_id), &request, nullptr);
}

Result<void> BridgeClient::RecordingStop(const Context& ctx, std::string_view session_id) const {
  return transport_.Call(ctx, "POST", RecordingStopPath(session_id), nullptr, nullptr);
}

}  // namespace vantorra::runner
