// The human handoff: handing the task's browser session to a person through the bridge and
// taking it back (Engine::beginHandoff, Engine::endHandoff), the watcher of the bridge's session
// events while a handoff is open, the recording candidate, and the gate of the relay's input.
#include "internal/runner/handoff.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <unordered_set>
#include <utility>

#include "contract/manifest.h"
#include "internal/operations/digest.h"
#include "internal/platform/json_binding.h"
#include "internal/platform/log.h"
#include "internal/platform/thread.h"
#include "internal/runner/engine.h"

namespace vantorra::runner {
namespace {

using platform::Fail;

constexpr std::array<std::string_view, 7> kInputTypes = {
    "mouseMoved", "mousePressed", "mouseReleased", "mouseWheel", "keyDown", "keyUp", "insertText"};

// What an "owner_changed" event's data says: the new owner and the handoff it is about.
struct OwnerChange {
  std::string Owner{};
  struct HandoffID {
    std::string ID{};
  };
  std::optional<HandoffID> Handoff{};
};
constexpr auto jsonFields(json::Tag<OwnerChange::HandoffID>) {
  return json::Fields(json::Field{"id", &OwnerChange::HandoffID::ID});
}
constexpr auto jsonFields(json::Tag<OwnerChange>) {
  using json::Field;
  return json::Fields(Field{"owner", &OwnerChange::Owner}, Field{"handoff", &OwnerChange::Handoff});
}

// What a "navigation_blocked" event's data says.
struct BlockedNavigation {
  std::string Reason{};
};
constexpr auto jsonFields(json::Tag<BlockedNavigation>) {
  return json::Fields(json::Field{"reason", &BlockedNavigation::Reason});
}

// The data of a session event read as `T`; nullopt when it does not decode.
template <class T>
std::optional<T> DataOf(const SessionEvent& event) {
  Result<T> read = json::Read<T>(event.Data);
  if (!read) return std::nullopt;
  return std::move(*read);
}

// Whole seconds from `now` to `until`, the fraction cut off, at most kMaxHandoffSeconds.
std::int64_t TimeToLive(const platform::Time& now, const platform::Time& until) {
  auto left = std::chrono::duration_cast<std::chrono::seconds>(until.Sub(now)).count();
  return std::min<std::int64_t>(left, kMaxHandoffSeconds);
}

Result<void> CheckInputEvent(const json::Value& event) {
  if (!event.IsObject()) return Fail("input_invalid", "event not an object");
  const json::Value* type = event.Find("type");
  if (!type || !type->IsString() ||
      std::ranges::find(kInputTypes, type->AsString()) == kInputTypes.end()) {
    return Fail("input_invalid", "type");
  }
  if (const json::Value* text = event.Find("text")) {
    if (!text->IsString()) return Fail("input_invalid", "text not a string");
    if (text->AsString().size() > kMaxRelayInputText) return Fail("input_invalid", "text");
  }
  return {};
}

}  // namespace

std::string HandoffReason(std::string_view code, const operations::Step& step) {
  if (code == "login_expired") return "identity";
  if (code == "policy_denied" || code == "platform_forbidden" ||
      code == "egress_verification_failed") {
    return "platform_risk";
  }
  if (code == "approval_required") return "payment";
  if (code == "challenge_unknown") return "captcha";
  if (code == "verification_failed") {
    if (step.Verification == "mfa") return "mfa";
    if (step.Verification == "otp") return "otp";
    if (step.Verification == "login") return "identity";
  }
  return "unknown_page";
}

Result<operations::RunnerRequest> recordingCandidate(const std::vector<RecordingEvent>& events) {
  operations::RunnerRequest out{.Recording = json::List<RecordingEvent>::Empty(),
                                .EvidenceDigests = json::List<std::string>::Empty()};
  const std::size_t kept = std::min(events.size(), static_cast<std::size_t>(kMaxRecordingEvents));
  out.Recording.reserve(kept);
  out.EvidenceDigests.reserve(kept);
  std::unordered_set<std::string_view> pages;  // views into `events`, which outlive the walk
  std::string summary_pages;
  for (std::size_t i = 0; i < kept; ++i) {
    RecordingEvent event = events[i];
    if (!kRecordingCaptureValues && !event.Value.empty()) {
      event.Value.clear();
      event.ValueRedacted = true;
    }
    Result<std::string> digest = operations::digest(event);
    if (!digest) return Fail(std::move(digest.error()));
    out.EvidenceDigests.push_back(std::move(*digest));
    out.Recording.push_back(std::move(event));
    const std::string_view url = events[i].URL;
    if (!url.empty() && pages.insert(url).second) {
      if (pages.size() > 1) summary_pages += " -> ";
      summary_pages += url;
    }
  }
  out.RecordingSummary =
      "recording events: " + std::to_string(kept) + "; pages: " + std::move(summary_pages);
  return out;
}

// --- HandoffTasks ------------------------------------------------------------------------------

HandoffTasks::~HandoffTasks() {
  for (;;) {
    std::list<Task> running;
    {
      std::lock_guard lock(mu_);
      if (tasks_.empty()) return;
      running.swap(tasks_);
    }
    for (Task& t : running)
      t.cancel();
    for (Task& t : running)
      t.thread.join();
  }
}

Result<void> HandoffTasks::Start(platform::CancelFunc cancel, std::function<void()> task) {
  std::list<Task> finished;
  Result<void> result;
  {
    std::lock_guard lock(mu_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      auto next = std::next(it);
      if (it->done->load()) finished.splice(finished.end(), tasks_, it);
      it = next;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    Result<std::thread> thread = platform::StartThread([task = std::move(task), done] {
      task();
      done->store(true);
    });
    if (thread) {
      tasks_.push_back(
          Task{.thread = std::move(*thread), .done = done, .cancel = std::move(cancel)});
    } else {
      result = Fail(std::move(thread.error()));
    }
  }
  // A finished thread has returned from its task, so it is not the caller.
  for (Task& t : finished)
    t.thread.join();
  return result;
}

std::size_t HandoffTasks::Running() const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(
      std::ranges::count_if(tasks_, [](const Task& t) { return !t.done->load(); }));
}

// --- Engine ------------------------------------------------------------------------------------

LiveHandoff Engine::liveHandoff() {
  std::lock_guard lock(mu);
  if (!active || !active->Handoff) return {};
  return LiveHandoff{.Handoff = active->Handoff, .Mode = active->HandoffMode};
}

void Engine::reportHandoffEvent(const Context& ctx, const Assignment& assignment,
                                std::string_view event, std::string code) {
  (void)report(ctx, assignment, kHandoffEventReport,
               RunnerRequest{.Code = std::move(code), .HandoffEvent = std::string(event)});
}

void Engine::beginHandoff(const Context& ctx, std::string_view code, const Assignment& assignment,
                          const Session& session, const operations::Step& step,
                          const operations::HumanState& human) {
  if (!bridgeHas(contract::kHandoffCapability) || human.HandoffMode.empty() ||
      liveHandoff().Handoff) {
    return;
  }
  const std::int64_t ttl = TimeToLive(Settings.now(), human.TicketExpiresAt);
  if (ttl <= 0) return;

  std::lock_guard handoff_lock(handoffMu);
  Result<HandoffResponse> opened =
      Bridge.Handoff(ctx, session.ID, HandoffReason(code, step), human.HandoffMode, ttl);
  if (!opened || !opened->Handoff) return;
  const runner::Handoff handoff = *opened->Handoff;

  auto [watch_ctx, stop_watch] = platform::WithCancel(ctx);
  const bool published = updateActive([&](Live& live) {
    live.Handoff = handoff;
    live.HandoffMode = human.HandoffMode;
    live.Recording = false;
    live.RecordingAfter = 0;
    live.cancelWatcher = stop_watch;
  });
  if (!published) {
    stop_watch();
    return;
  }
  reportHandoffEvent(ctx, assignment, kHandoffStarted, handoff.ID);

  if (bridgeHas(contract::kRecordingCapability)) {
    // On a failed first request the cursor stays at 0; a later failure keeps its progress.
    const std::int64_t after = Bridge.RecordingEvents(ctx, session.ID, 0).After;
    if (Bridge.RecordingStart(ctx, session.ID, kRecordingCaptureValues, kRecordingFrames,
                              kMaxRecordingEvents)) {
      updateActive([&](Live& live) {
        live.Recording = true;
        live.RecordingAfter = after;
      });
      reportHandoffEvent(ctx, assignment, kRecordingStarted, "");
    }
  }

  if (bridgeHas(contract::kEventsCapability)) {
    Result<void> watching =
        handoffTasks_.Start(stop_watch, [this, watch_ctx, id = handoff.ID, assignment, session] {
          watchHandoffEvents(watch_ctx, id, assignment, session);
        });
    if (!watching) {
      // The handoff goes on unwatched, as with a bridge without events.
      platform::LogLine("handoff event watcher unavailable: ", watching.error().code());
      stop_watch();
    }
  } else {
    stop_watch();
  }
}

void Engine::endHandoff(const Context& ctx, bool resume, std::string_view closing_event,
                        const Assignment& assignment, const Session& session) {
  std::lock_guard handoff_lock(handoffMu);
  struct Taken {
    runner::Handoff handoff;
    std::int64_t after = 0;
    platform::CancelFunc stop;
    bool recording = false;
  };
  std::optional<Taken> taken;
  updateActive([&](Live& live) {
    if (!live.Handoff) return;
    taken = Taken{.handoff = std::move(*live.Handoff),
                  .after = live.RecordingAfter,
                  .stop = std::move(live.cancelWatcher),
                  .recording = live.Recording};
    live.Handoff.reset();
    live.HandoffMode.clear();
    live.Recording = false;
    live.RecordingAfter = 0;
    live.cancelWatcher = {};
  });
  if (!taken) return;
  taken->stop();

  if (taken->recording) {
    (void)Bridge.RecordingStop(ctx, session.ID);
    RecordingBatch batch = Bridge.RecordingEvents(ctx, session.ID, taken->after);
    reportHandoffEvent(ctx, assignment, kRecordingStopped, std::to_string(batch.Events.size()));
    if (batch.Outcome && !batch.Events.empty()) {
      if (Result<RunnerRequest> candidate = recordingCandidate(batch.Events); candidate) {
        (void)report(ctx, assignment, kRecordingCandidateReport, *candidate);
      }
    }
  }

  std::string event(closing_event);
  if (resume) {
    Result<HandoffResponse> resumed = Bridge.Resume(ctx, session.ID, taken->handoff.ID);
    Result<void> alive = ctx.Err();
    const bool cancelled = !alive && alive.error() == platform::kContextCanceled;
    if (!resumed && !cancelled) event = std::string(kHandoffExpired);
  }
  reportHandoffEvent(ctx, assignment, event, taken->handoff.ID);
}

void Engine::watchHandoffEvents(const Context& ctx, const std::string& handoff_id,
                                const Assignment& assignment, const Session& session) {
  EventStream stream = Bridge.Events(ctx, session.ID, "");
  // Ends the handoff on the bridge's word that the session is back with the agent, unless a
  // newer handoff (or none) is open by now.
  auto end_if_current = [&] {
    LiveHandoff live = liveHandoff();
    if (!live.Handoff || live.Handoff->ID != handoff_id) return;
    Result<void> ending = handoffTasks_.Start({}, [this, assignment, session] {
      endHandoff(Context::Background(), /*resume=*/false, kHandoffExpired, assignment, session);
    });
    if (!ending) platform::LogLine("handoff end unavailable: ", ending.error().code());
  };
  bool taken = false;
  for (;;) {
    Result<SessionEvent> next = stream.Items().Receive(ctx);
    // The end of ctx, the end of the stream, or an error that came first.
    if (!next || stream.Errors().Size() > 0) return;
    const SessionEvent& event = *next;
    if (!taken) {
      if (event.Event != "owner_changed") continue;
      std::optional<OwnerChange> change = DataOf<OwnerChange>(event);
      taken = change && change->Owner == "human" && change->Handoff &&
              change->Handoff->ID == handoff_id;
      continue;
    }
    if (event.Event == "focus_failed") {
      reportHandoffEvent(ctx, assignment, kFocusFailed, "");
    } else if (event.Event == "navigation_blocked") {
      std::optional<BlockedNavigation> blocked = DataOf<BlockedNavigation>(event);
      reportHandoffEvent(ctx, assignment, kNavigationBlocked, blocked ? blocked->Reason : "");
    } else if (event.Event == "owner_changed") {
      std::optional<OwnerChange> change = DataOf<OwnerChange>(event);
      if (!change || change->Owner != "agent") continue;
      end_if_current();
      return;
    } else if (event.Event == "handoff_expired") {
      end_if_current();
      return;
    }
  }
}

Result<void> Engine::relayInput(const Context& ctx, const std::vector<json::Value>& events,
                                const Session& session) {
  LiveHandoff live = liveHandoff();
  if (!live.Handoff || live.Mode != "relay") return Fail("session_human_owned");
  if (events.empty() || events.size() > kMaxRelayInputEvents) {
    return Fail("input_invalid", "event count");
  }
  for (const json::Value& event : events) {
    if (Result<void> ok = CheckInputEvent(event); !ok) return ok;
  }
  return Bridge.Input(ctx, session.ID, live.Handoff->ID, events);
}

}  // namespace vantorra::runner
