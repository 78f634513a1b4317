// The pieces of the human handoff that stand apart from the Engine: the handoff reason a failed
// step's code leads to, the handoff events reported to the control plane, the recording
// candidate made of what the person did, and the owner of the threads a handoff starts. The
// Engine's own handoff operations (beginHandoff, endHandoff, watchHandoffEvents, relayInput,
// liveHandoff) are declared in engine.h and live in handoff.cpp.
//
//   std::string reason = HandoffReason("login_expired", step);          // "identity"
//   Result<RunnerRequest> candidate = recordingCandidate(batch.Events);  // at most 5000 events
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/operations/report_records.h"
#include "internal/operations/workflow_records.h"
#include "internal/platform/context.h"
#include "internal/platform/error.h"
#include "internal/runner/bridge_client.h"

namespace vantorra::runner {

// The "handoff_event" of every "handoff-event" report; the code named is the report's `code`.
inline constexpr std::string_view kHandoffStarted = "handoff_started";        // the handoff id
inline constexpr std::string_view kRecordingStarted = "recording_started";    // empty
inline constexpr std::string_view kFocusFailed = "focus_failed";              // empty
inline constexpr std::string_view kNavigationBlocked = "navigation_blocked";  // the bridge's reason
inline constexpr std::string_view kRecordingStopped = "recording_stopped";  // events read, decimal
inline constexpr std::string_view kHandoffResumed = "handoff_resumed";      // the handoff id
inline constexpr std::string_view kHandoffExpired = "handoff_expired";      // the handoff id

// The task report kinds of the handoff.
inline constexpr std::string_view kHandoffEventReport = "handoff-event";
inline constexpr std::string_view kRecordingCandidateReport = "recording-candidate";

// The longest time to live a handoff is asked for, in seconds.
inline constexpr std::int64_t kMaxHandoffSeconds = 3600;
// What a recording is started with: values are never captured, on every frame, at most this
// many events. recordingCandidate keeps at most as many.
inline constexpr bool kRecordingCaptureValues = false;
inline constexpr std::string_view kRecordingFrames = "all";
inline constexpr std::int64_t kMaxRecordingEvents = 5000;
// The most input events one relayInput passes on, and the longest `text` of one, in bytes.
inline constexpr std::size_t kMaxRelayInputEvents = 100;
inline constexpr std::size_t kMaxRelayInputText = 64;

// The open handoff as liveHandoff copies it: absent, with an empty mode, when no task is active
// or no handoff is open.
struct LiveHandoff {
  std::optional<runner::Handoff> Handoff{};
  std::string Mode{};
};

// The handoff reason for the error code a step failed with and the step's `verification`:
// "identity" (login_expired; verification_failed of a "login" verification), "platform_risk"
// (policy_denied, platform_forbidden, egress_verification_failed), "payment"
// (approval_required), "captcha" (challenge_unknown), "mfa" and "otp" (verification_failed of
// those verifications), else "unknown_page". Pure.
std::string HandoffReason(std::string_view code, const operations::Step& step);

// The "recording-candidate" report made of recorded events: the first kMaxRecordingEvents of
// them in order, each in `recording_events` with the lower-case hex SHA-256 of its canonical
// encoding at the same place in `evidence_digests`, and `recording_summary` "recording events:
// <count>; pages: <pages>", the pages being the distinct non-empty `url`s in order of first
// appearance joined with " -> ". Since recordings are started without capturing values
// (kRecordingCaptureValues), an event's `value` is left out whatever the bridge sent, and an
// event whose value was dropped so is marked `value_redacted`; digests are of the events as
// reported. Every other member is empty (Engine::report adds the lease and the evidence).
// "time_out_of_range" when an event cannot be encoded (no candidate then). Pure.
Result<operations::RunnerRequest> recordingCandidate(const std::vector<RecordingEvent>& events);

// The threads a handoff starts: the event watcher of each open handoff and the endHandoff a
// watcher starts on its own when the bridge took the session back. Each thread is started and
// joined here, never detached: a finished one when the next one starts, and every other one
// when this object is destroyed, after its cancel operation ran (a watcher ends at once; an
// endHandoff, which is never cancelled, runs to its end, each of its requests bounded). Safe
// from any thread, including from the threads it runs.
class HandoffTasks {
 public:
  HandoffTasks() = default;
  ~HandoffTasks();
  HandoffTasks(const HandoffTasks&) = delete;
  HandoffTasks& operator=(const HandoffTasks&) = delete;

  // Runs `task` on a thread of its own; `cancel` (which may be empty) ends it early. Code:
  // platform::kThreadUnavailable (the task does not run).
  Result<void> Start(platform::CancelFunc cancel, std::function<void()> task);

  // Threads started and not yet finished.
  std::size_t Running() const;

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
    platform::CancelFunc cancel;
  };

  mutable std::mutex mu_;
  std::list<Task> tasks_;  // guarded by mu_
};

}  // namespace vantorra::runner
