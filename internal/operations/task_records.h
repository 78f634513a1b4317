// The task as the control plane leases it: the `Assignment` of an acquire (task, signed workflow,
// signed envelope, store account, co-drive command), the `Task` with its pins and attempts, the
// control plane's `HumanState` of a task waiting for a person, and
// an operator's claim on a handed-over task. Plain values.
//
//   Result<Assignment> a = platform::json::Read<Assignment>(body);  // an empty task id: no task
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/operations/channel_records.h"
#include "internal/operations/envelope_records.h"
#include "internal/operations/evidence_records.h"
#include "internal/operations/report_records.h"
#include "internal/operations/video_records.h"
#include "internal/operations/workflow_records.h"
#include "internal/platform/json_binding.h"
#include "internal/platform/time.h"

namespace vantorra::operations {

namespace json = platform::json;

// Execution mode chosen by the control plane for a co-drive command; carried, not interpreted.
using ExecutionMode = std::string;

// A store account the runner can act for.
struct Account {
  std::string NativeID{};  // the bridge's numeric account id, in decimal
  std::string ID{};
  std::string Name{};
  std::string Platform{};
  std::string Region{};
  std::string RunnerID{};
  bool Launchable = false;
  platform::Time Updated{};

  friend bool operator==(const Account&, const Account&) = default;
};

constexpr auto jsonFields(json::Tag<Account>) {
  using json::Field;
  using R = Account;
  return json::Fields(Field{"native_id", &R::NativeID}, Field{"id", &R::ID},
                      Field{"name", &R::Name}, Field{"platform", &R::Platform},
                      Field{"region", &R::Region}, Field{"runner_id", &R::RunnerID},
                      Field{"launchable", &R::Launchable}, Field{"updated_at", &R::Updated});
}

// The command under which the runner performs the current step of a goal task.
struct CoDriveCommand {
  std::string ID{};  // command_id
  std::string TaskID{};
  std::string LeaseID{};
  std::string SessionID{};
  std::string Owner{};
  ExecutionMode Mode{};
  std::int64_t Step = 0;  // step_index
  platform::Time ExpiresAt{};
  std::string IdempotencyKey{};
  std::string AuthorizationDigest{};
  std::string WorkflowHash{};  // workflow_sha256
  std::string Signature{};
  std::string Status{};

  friend bool operator==(const CoDriveCommand&, const CoDriveCommand&) = default;
};

constexpr auto jsonFields(json::Tag<CoDriveCommand>) {
  using json::Field;
  using R = CoDriveCommand;
  return json::Fields(Field{"command_id", &R::ID}, Field{"task_id", &R::TaskID},
                      Field{"lease_id", &R::LeaseID}, Field{"session_id", &R::SessionID},
                      Field{"owner", &R::Owner}, Field{"mode", &R::Mode},
                      Field{"step_index", &R::Step}, Field{"expires_at", &R::ExpiresAt},
                      Field{"idempotency_key", &R::IdempotencyKey},
                      Field{"authorization_digest", &R::AuthorizationDigest},
                      Field{"workflow_sha256", &R::WorkflowHash}, Field{"signature", &R::Signature},
                      Field{"status", &R::Status});
}

// A task's `recording_replay`; carried unchanged.
struct RecordingReplayPin {
  std::string ProposalID{};
  std::string SessionID{};  // exploration_session_id
  std::string WorkflowHash{};
  std::string RequestedBy{};

  friend bool operator==(const RecordingReplayPin&, const RecordingReplayPin&) = default;
};

constexpr auto jsonFields(json::Tag<RecordingReplayPin>) {
  using json::Field;
  using R = RecordingReplayPin;
  return json::Fields(
      Field{"proposal_id", &R::ProposalID}, Field{"exploration_session_id", &R::SessionID},
      Field{"workflow_sha256", &R::WorkflowHash}, Field{"requested_by", &R::RequestedBy});
}

// One verification attempt of a task.
struct VerificationAttempt {
  std::int64_t Retries = 0;
  std::int64_t Index = 0;  // step_index
  std::string Provider{};  // provider_ref
  std::string Kind{};
  std::string Session{};    // session_id
  std::string NonceHash{};  // nonce_sha256
  std::string Status{};
  platform::Time Expires{};

  friend bool operator==(const VerificationAttempt&, const VerificationAttempt&) = default;
};

constexpr auto jsonFields(json::Tag<VerificationAttempt>) {
  using json::Field;
  using R = VerificationAttempt;
  return json::Fields(Field{"retries", &R::Retries}, Field{"step_index", &R::Index},
                      Field{"provider_ref", &R::Provider}, Field{"kind", &R::Kind},
                      Field{"session_id", &R::Session}, Field{"nonce_sha256", &R::NonceHash},
                      Field{"status", &R::Status}, Field{"expires_at", &R::Expires});
}

// One unit of work on one store account, as the control plane holds it.
struct Task {
  std::string WorkTaskID{};
  std::optional<RecordingReplayPin> RecordingReplay{};
  std::optional<ChannelTaskInput> ChannelInput{};
  bool AuthorizationRevoked = false;
  std::optional<VideoRequest> VideoInput{};
  std::optional<VideoSummary> VideoCollection{};
  std::string GoalID{};
  std::string PlanID{};  // plan_version_id
  std::string PausedStatus{};
  std::optional<CollectionSummary> Collection{};
  std::optional<RuntimeEvidence> Runtime{};         // runtime_evidence
  json::List<BudgetReservation> Reservations{};     // budget_reservations
  json::List<VerificationAttempt> Verifications{};  // verification_attempts
  std::int64_t ModelCalls = 0;
  platform::Time Deadline{};
  std::string ID{};
  std::string Account{};     // store_account_id
  std::string WorkflowID{};  // workflow_version_id
  std::string EnvelopeID{};  // authorization_id
  std::string Idempotency{};
  std::string RequestHash{};
  std::string Origin{};
  std::string Status{};
  std::string RunnerID{};
  std::string Lease{};  // lease_id
  platform::Time LeaseUntil{};
  std::string SessionID{};
  std::int64_t Step = 0;  // step_index, 0-based
  json::List<Receipt> Steps{};
  std::int64_t Attempts = 0;
  std::string Error{};  // error_code
  std::string BridgeErrorCode{};
  platform::Time Created{};
  platform::Time Updated{};
  bool DryRun = false;

  friend bool operator==(const Task&, const Task&) = default;
};

constexpr auto jsonFields(json::Tag<Task>) {
  using json::Field, json::kOmit;
  using R = Task;
  return json::Fields(
      Field{"work_task_id", &R::WorkTaskID, kOmit},
      Field{"recording_replay", &R::RecordingReplay, kOmit},
      Field{"channel_input", &R::ChannelInput, kOmit},
      Field{"authorization_revoked", &R::AuthorizationRevoked, kOmit},
      Field{"video_input", &R::VideoInput, kOmit},
      Field{"video_collection", &R::VideoCollection, kOmit}, Field{"goal_id", &R::GoalID, kOmit},
      Field{"plan_version_id", &R::PlanID, kOmit}, Field{"paused_status", &R::PausedStatus, kOmit},
      Field{"collection", &R::Collection, kOmit}, Field{"runtime_evidence", &R::Runtime, kOmit},
      Field{"budget_reservations", &R::Reservations, kOmit},
      Field{"verification_attempts", &R::Verifications, kOmit},
      Field{"model_calls", &R::ModelCalls, kOmit}, Field{"deadline", &R::Deadline},
      Field{"id", &R::ID}, Field{"store_account_id", &R::Account},
      Field{"workflow_version_id", &R::WorkflowID}, Field{"authorization_id", &R::EnvelopeID},
      Field{"idempotency_key", &R::Idempotency}, Field{"request_hash", &R::RequestHash},
      Field{"origin", &R::Origin}, Field{"status", &R::Status},
      Field{"runner_id", &R::RunnerID, kOmit}, Field{"lease_id", &R::Lease, kOmit},
      Field{"lease_expires_at", &R::LeaseUntil}, Field{"session_id", &R::SessionID, kOmit},
      Field{"step_index", &R::Step}, Field{"steps", &R::Steps}, Field{"attempts", &R::Attempts},
      Field{"error_code", &R::Error, kOmit}, Field{"bridge_error_code", &R::BridgeErrorCode, kOmit},
      Field{"created_at", &R::Created}, Field{"updated_at", &R::Updated},
      Field{"dry_run", &R::DryRun});
}

// The reply to an acquire request; a task with an empty `ID` means no task is waiting.
struct Assignment {
  std::optional<CoDriveCommand> Command{};
  operations::Task Task{};
  operations::Workflow Workflow{};
  operations::Envelope Envelope{};  // authorization
  operations::Account Account{};

  friend bool operator==(const Assignment&, const Assignment&) = default;
};

constexpr auto jsonFields(json::Tag<Assignment>) {
  using json::Field, json::kOmit;
  using R = Assignment;
  return json::Fields(Field{"command", &R::Command, kOmit}, Field{"task", &R::Task},
                      Field{"workflow", &R::Workflow}, Field{"authorization", &R::Envelope},
                      Field{"account", &R::Account});
}

// The control plane's answer to a "heartbeat" task report while the task waits for a person:
// the state of the case, its human ticket and the handoff the ticket asks for.
struct HumanState {
  std::string Status{};   // "needs_human", "awaiting_assertion", "running", ...
  std::int64_t Step = 0;  // step_index
  std::string AssertionID{};
  std::string TicketID{};
  std::string TicketStatus{};  // "claimed", "open", ...
  std::string HandoffMode{};   // "relay", "local_window"; empty: no handoff
  std::string OperatorSessionID{};
  std::string HandoffID{};
  platform::Time TicketExpiresAt{};  // bounds the handoff's time to live

  friend bool operator==(const HumanState&, const HumanState&) = default;
};

constexpr auto jsonFields(json::Tag<HumanState>) {
  using json::Field;
  using R = HumanState;
  return json::Fields(
      Field{"status", &R::Status}, Field{"step_index", &R::Step},
      Field{"assertion_id", &R::AssertionID}, Field{"ticket_id", &R::TicketID},
      Field{"ticket_status", &R::TicketStatus}, Field{"handoff_mode", &R::HandoffMode},
      Field{"operator_session_id", &R::OperatorSessionID}, Field{"handoff_id", &R::HandoffID},
      Field{"ticket_expires_at", &R::TicketExpiresAt});
}

// An operator's claim on a handed-over task.
struct OperatorSession {
  std::string ID{};
  std::string TicketID{};
  std::string TaskID{};
  std::int64_t Step = 0;  // step_index
  std::string SessionID{};
  std::string OperatorID{};
  std::string RunnerID{};
  std::string Status{};
  platform::Time CreatedAt{};
  platform::Time ExpiresAt{};
  platform::Time ConfirmedAt{};  // always written
  platform::Time EndedAt{};      // always written

  friend bool operator==(const OperatorSession&, const OperatorSession&) = default;
};

constexpr auto jsonFields(json::Tag<OperatorSession>) {
  using json::Field;
  using R = OperatorSession;
  return json::Fields(Field{"id", &R::ID}, Field{"ticket_id", &R::TicketID},
                      Field{"task_id", &R::TaskID}, Field{"step_index", &R::Step},
                      Field{"session_id", &R::SessionID}, Field{"operator_id", &R::OperatorID},
                      Field{"runner_id", &R::RunnerID}, Field{"status", &R::Status},
                      Field{"created_at", &R::CreatedAt}, Field{"expires_at", &R::ExpiresAt},
                      Field{"confirmed_at", &R::ConfirmedAt}, Field{"ended_at", &R::EndedAt});
}

}  // namespace vantorra::operations
