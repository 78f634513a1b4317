// The task and workflow records the runner and the control plane exchange: the leased
// `Assignment` (task, signed workflow, signed envelope, account), the `RunnerRequest` of every
// task report and the evidence inside it. Plain values, copied freely; no record has behaviour.
// Every member of every record has a default initialiser, so a designated initialiser may name
// only the members it sets (g++ warns about missing initialisers otherwise).
//
//   Result<Assignment> a = platform::json::Read<Assignment>(body);  // lenient reading
//   Result<std::string> d = digest(a->Workflow);                      // digest.h
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/operations/channel_records.h"
#include "internal/operations/codex_records.h"
#include "internal/operations/evidence_records.h"
#include "internal/operations/video_records.h"
#include "internal/platform/json_binding.h"
#include "internal/platform/time.h"

namespace vantorra::operations {

namespace json = platform::json;

// Execution mode chosen by the control plane for a co-drive command; carried, not interpreted.
using ExecutionMode = std::string;

// One alternative way to find an element.
struct LocatorCandidate {
  std::string Kind{};  // "css", "text", "label" or "role_name"
  std::string Role{};
  std::string Name{};
  std::string Label{};
  std::string Text{};
  std::string Selector{};

  friend bool operator==(const LocatorCandidate&, const LocatorCandidate&) = default;
};

constexpr auto jsonFields(json::Tag<LocatorCandidate>) {
  using json::Field, json::kOmit;
  using R = LocatorCandidate;
  return json::Fields(Field{"kind", &R::Kind}, Field{"role", &R::Role, kOmit},
                      Field{"name", &R::Name, kOmit}, Field{"label", &R::Label, kOmit},
                      Field{"text", &R::Text, kOmit}, Field{"selector", &R::Selector, kOmit});
}

// How to find one element: directly (role and name, or a CSS selector) or through candidates.
struct Locator {
  json::List<LocatorCandidate> Candidates{};
  std::string Role{};
  std::string Name{};
  std::string Selector{};
  std::string Label{};
  std::string Text{};

  friend bool operator==(const Locator&, const Locator&) = default;
};

constexpr auto jsonFields(json::Tag<Locator>) {
  using json::Field, json::kOmit;
  using R = Locator;
  return json::Fields(Field{"candidates", &R::Candidates, kOmit}, Field{"role", &R::Role, kOmit},
                      Field{"name", &R::Name, kOmit}, Field{"selector", &R::Selector, kOmit},
                      Field{"label", &R::Label, kOmit}, Field{"text", &R::Text, kOmit});
}

// Paging instructions of a collection step.
struct CollectionSpec {
  Locator Next{};
  Locator Current{};  // current_page
  std::int64_t MaxPages = 0;
  std::int64_t MaxPageRecords = 0;

  friend bool operator==(const CollectionSpec&, const CollectionSpec&) = default;
};

constexpr auto jsonFields(json::Tag<CollectionSpec>) {
  using json::Field;
  using R = CollectionSpec;
  return json::Fields(Field{"next", &R::Next}, Field{"current_page", &R::Current},
                      Field{"max_pages", &R::MaxPages},
                      Field{"max_page_records", &R::MaxPageRecords});
}

// Where one metric of a report stands.
struct ReportMetricSpec {
  std::string Metric{};
  operations::Locator Locator{};

  friend bool operator==(const ReportMetricSpec&, const ReportMetricSpec&) = default;
};

constexpr auto jsonFields(json::Tag<ReportMetricSpec>) {
  using json::Field;
  return json::Fields(Field{"metric", &ReportMetricSpec::Metric},
                      Field{"locator", &ReportMetricSpec::Locator});
}

// How to read an analytics report page.
struct ReportSpec {
  Locator Root{};
  Locator Start{};
  Locator End{};
  Locator CurrencyLocator{};
  Locator TimezoneLocator{};
  std::string Timezone{};
  std::string TimezoneLabel{};
  std::string Currency{};
  std::string CurrencyPrefix{};
  std::string DateFormat{};
  std::string Decimal{};  // decimal_separator
  std::string Group{};    // group_separator
  json::List<ReportMetricSpec> Metrics{};

  friend bool operator==(const ReportSpec&, const ReportSpec&) = default;
};

constexpr auto jsonFields(json::Tag<ReportSpec>) {
  using json::Field;
  using R = ReportSpec;
  return json::Fields(Field{"root", &R::Root}, Field{"start", &R::Start}, Field{"end", &R::End},
                      Field{"currency_locator", &R::CurrencyLocator},
                      Field{"timezone_locator", &R::TimezoneLocator},
                      Field{"timezone", &R::Timezone}, Field{"timezone_label", &R::TimezoneLabel},
                      Field{"currency", &R::Currency}, Field{"currency_prefix", &R::CurrencyPrefix},
                      Field{"date_format", &R::DateFormat}, Field{"decimal_separator", &R::Decimal},
                      Field{"group_separator", &R::Group}, Field{"metrics", &R::Metrics});
}

// Where the charge of a payment verification is shown.
struct CostGuard {
  Locator Amount{};    // amount_locator
  Locator Currency{};  // currency_locator
  Locator Units{};     // units_locator
  std::int64_t MinorDigits = 0;
  std::string Decimal{};  // "." or ","

  friend bool operator==(const CostGuard&, const CostGuard&) = default;
};

constexpr auto jsonFields(json::Tag<CostGuard>) {
  using json::Field;
  using R = CostGuard;
  return json::Fields(Field{"amount_locator", &R::Amount}, Field{"currency_locator", &R::Currency},
                      Field{"units_locator", &R::Units}, Field{"minor_digits", &R::MinorDigits},
                      Field{"decimal_separator", &R::Decimal});
}

// An amount of money (minor units) and charged units.
struct Spend {
  std::string Currency{};   // ISO 4217
  std::int64_t Amount = 0;  // amount_minor
  std::int64_t Units = 0;

  friend bool operator==(const Spend&, const Spend&) = default;
};

constexpr auto jsonFields(json::Tag<Spend>) {
  using json::Field;
  return json::Fields(Field{"currency", &Spend::Currency}, Field{"amount_minor", &Spend::Amount},
                      Field{"units", &Spend::Units});
}

// The spending allowance of an envelope.
struct BudgetLimit {
  std::string Currency{};
  std::int64_t TotalAmount = 0;
  std::int64_t PerRunAmount = 0;
  std::int64_t TotalUnits = 0;
  std::int64_t PerRunUnits = 0;

  friend bool operator==(const BudgetLimit&, const BudgetLimit&) = default;
};

constexpr auto jsonFields(json::Tag<BudgetLimit>) {
  using json::Field;
  using R = BudgetLimit;
  return json::Fields(Field{"currency", &R::Currency}, Field{"total_amount_minor", &R::TotalAmount},
                      Field{"per_run_amount_minor", &R::PerRunAmount},
                      Field{"total_units", &R::TotalUnits},
                      Field{"per_run_units", &R::PerRunUnits});
}

// A spend reservation the control plane holds for one step.
struct BudgetReservation {
  std::int64_t Index = 0;  // step_index
  Spend Limit{};
  std::optional<Spend> Actual{};
  std::string Status{};

  friend bool operator==(const BudgetReservation&, const BudgetReservation&) = default;
};

constexpr auto jsonFields(json::Tag<BudgetReservation>) {
  using json::Field, json::kOmit;
  using R = BudgetReservation;
  return json::Fields(Field{"step_index", &R::Index}, Field{"limit", &R::Limit},
                      Field{"actual", &R::Actual, kOmit}, Field{"status", &R::Status});
}

// One action of a workflow.
struct Step {
  std::optional<ChannelSpec> Channel{};
  std::optional<VideoSpec> VideoCollection{};
  std::optional<ReportSpec> Report{};
  std::optional<CollectionSpec> Collection{};
  std::string Provider{};  // provider_ref
  std::optional<operations::Locator> Submit{};
  std::optional<operations::Locator> Postcondition{};
  std::string PostExpect{};
  std::optional<Spend> Cost{};  // cost_limit
  std::optional<operations::CostGuard> CostGuard{};
  json::List<operations::Locator> Alternatives{};  // locator_alternatives
  std::string ID{};
  std::string Action{};
  std::string Path{};
  operations::Locator Locator{};  // always written, {} when empty
  std::string Expect{};
  std::string SecretRef{};
  std::string Verification{};
  std::int64_t Timeout = 0;  // timeout_seconds
  bool SideEffect = false;

  friend bool operator==(const Step&, const Step&) = default;
};

constexpr auto jsonFields(json::Tag<Step>) {
  using json::Field, json::kOmit;
  using R = Step;
  return json::Fields(
      Field{"channel", &R::Channel, kOmit}, Field{"video_collection", &R::VideoCollection, kOmit},
      Field{"report", &R::Report, kOmit}, Field{"collection", &R::Collection, kOmit},
      Field{"provider_ref", &R::Provider, kOmit}, Field{"submit_locator", &R::Submit, kOmit},
      Field{"postcondition", &R::Postcondition, kOmit}, Field{"post_expect", &R::PostExpect, kOmit},
      Field{"cost_limit", &R::Cost, kOmit}, Field{"cost_guard", &R::CostGuard, kOmit},
      Field{"locator_alternatives", &R::Alternatives, kOmit}, Field{"id", &R::ID},
      Field{"action", &R::Action}, Field{"path", &R::Path, kOmit}, Field{"locator", &R::Locator},
      Field{"expect", &R::Expect, kOmit}, Field{"secret_ref", &R::SecretRef, kOmit},
      Field{"verification", &R::Verification, kOmit}, Field{"timeout_seconds", &R::Timeout},
      Field{"side_effect", &R::SideEffect, kOmit});
}

// A signed, versioned program of steps. `Status`, `Rollout`, `Previous`, `Hash`, `Signature`,
// `PublicKey` and `Created` are release bookkeeping, blanked out of the signed payload.
struct Workflow {
  std::string ChannelAccountID{};
  json::List<std::string> MinBridgeCapabilities{};
  std::string InspectionVersion{};
  std::string BrowserPolicy{};      // browser_policy_version
  std::string Reasoning{};          // "" or "codex"
  json::Map<std::string> Assets{};  // assets_sha256: asset path -> SHA-256
  std::string ID{};
  std::string Name{};
  std::string Platform{};
  std::string Capability{};
  std::string Scope{};  // data_scope
  std::string Version{};
  std::string Status{};
  std::int64_t Rollout = 0;  // rollout_percent
  std::string Previous{};    // previous_id
  std::string Hash{};        // sha256 of the signed payload
  std::string Signature{};   // Ed25519, standard base64
  std::string PublicKey{};   // standard base64 of 32 bytes
  json::List<Step> Steps{};
  platform::Time Created{};

  friend bool operator==(const Workflow&, const Workflow&) = default;
};

constexpr auto jsonFields(json::Tag<Workflow>) {
  using json::Field, json::kOmit;
  using R = Workflow;
  return json::Fields(Field{"channel_account_id", &R::ChannelAccountID, kOmit},
                      Field{"min_bridge_capabilities", &R::MinBridgeCapabilities, kOmit},
                      Field{"inspection_version", &R::InspectionVersion, kOmit},
                      Field{"browser_policy_version", &R::BrowserPolicy, kOmit},
                      Field{"reasoning", &R::Reasoning, kOmit}, Field{"assets_sha256", &R::Assets},
                      Field{"id", &R::ID}, Field{"name", &R::Name}, Field{"platform", &R::Platform},
                      Field{"capability", &R::Capability}, Field{"data_scope", &R::Scope},
                      Field{"version", &R::Version}, Field{"status", &R::Status},
                      Field{"rollout_percent", &R::Rollout},
                      Field{"previous_id", &R::Previous, kOmit}, Field{"sha256", &R::Hash},
                      Field{"signature", &R::Signature}, Field{"public_key", &R::PublicKey},
                      Field{"steps", &R::Steps}, Field{"created_at", &R::Created});
}

// The signed authorisation of one task (key `authorization` in an assignment). `Used`,
// `Signature` and `Revoked` are blanked out of the signed payload.
struct Envelope {
  std::optional<BudgetLimit> Budget{};  // absent: no spending
  json::List<std::string> Providers{};  // verification_providers
  std::int64_t MaxModelCalls = 0;
  bool AllowModel = false;  // allow_model_reasoning
  std::string ID{};
  std::string Account{};  // store_account_id
  json::List<std::string> Capabilities{};
  json::List<std::string> Origins{};
  json::List<std::string> Scopes{};
  json::List<std::string> Verifications{};
  std::int64_t MaxRuns = 0;
  std::int64_t Used = 0;
  std::int64_t MaxRecords = 0;
  platform::Time Expires{};
  std::string Policy{};  // policy_version
  std::string WorkflowHash{};
  std::string Signature{};
  bool Revoked = false;
  std::string Issuer{};

  friend bool operator==(const Envelope&, const Envelope&) = default;
};

constexpr auto jsonFields(json::Tag<Envelope>) {
  using json::Field, json::kOmit;
  using R = Envelope;
  return json::Fields(
      Field{"budget", &R::Budget, kOmit}, Field{"verification_providers", &R::Providers, kOmit},
      Field{"max_model_calls", &R::MaxModelCalls, kOmit},
      Field{"allow_model_reasoning", &R::AllowModel, kOmit}, Field{"id", &R::ID},
      Field{"store_account_id", &R::Account}, Field{"allowed_capabilities", &R::Capabilities},
      Field{"allowed_origins", &R::Origins}, Field{"data_scopes", &R::Scopes},
      Field{"allowed_verifications", &R::Verifications}, Field{"max_runs", &R::MaxRuns},
      Field{"used_runs", &R::Used}, Field{"max_records", &R::MaxRecords},
      Field{"expires_at", &R::Expires}, Field{"policy_version", &R::Policy},
      Field{"workflow_sha256", &R::WorkflowHash}, Field{"signature", &R::Signature},
      Field{"revoked", &R::Revoked}, Field{"issuer", &R::Issuer});
}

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

// One business record seen on a page.
struct Record {
  std::string ID{};
  std::string Status{};

  friend bool operator==(const Record&, const Record&) = default;
};

constexpr auto jsonFields(json::Tag<Record>) {
  using json::Field;
  return json::Fields(Field{"id", &Record::ID}, Field{"status", &Record::Status});
}

// One model-supervised decision.
struct DecisionTrace {
  std::string Phase{};
  std::string Intent{};
  std::int64_t Target = 0;
  std::int64_t Confidence = 0;  // 0 to 100
  std::string Reason{};
  std::string Digest{};  // SHA-256 of the model input and the decision

  friend bool operator==(const DecisionTrace&, const DecisionTrace&) = default;
};

constexpr auto jsonFields(json::Tag<DecisionTrace>) {
  using json::Field;
  using R = DecisionTrace;
  return json::Fields(Field{"phase", &R::Phase}, Field{"intent", &R::Intent},
                      Field{"target", &R::Target}, Field{"confidence", &R::Confidence},
                      Field{"reason", &R::Reason}, Field{"digest", &R::Digest});
}

// Proof that a browser session was closed.
struct SessionClose {
  std::string Session{};  // session_id
  platform::Time Confirmed{};
  std::string Method{};

  friend bool operator==(const SessionClose&, const SessionClose&) = default;
};

constexpr auto jsonFields(json::Tag<SessionClose>) {
  using json::Field;
  return json::Fields(Field{"session_id", &SessionClose::Session},
                      Field{"confirmed_at", &SessionClose::Confirmed},
                      Field{"method", &SessionClose::Method});
}

// The control plane's record of one finished step.
struct Receipt {
  std::optional<SessionClose> Closed{};  // session_closed
  std::optional<AnalyticsReport> Report{};
  std::optional<RuntimeEvidence> Runtime{};
  std::optional<operations::Spend> Spend{};
  json::List<DecisionTrace> Decisions{};
  json::List<Record> Records{};
  std::int64_t Index = 0;
  std::string Action{};
  std::string Status{};
  std::string Digest{};
  std::string ScreenshotHash{};
  std::string Origin{};
  std::int64_t Count = 0;  // record_count
  std::string LocatorFallback{};
  bool Ambiguous = false;
  platform::Time At{};

  friend bool operator==(const Receipt&, const Receipt&) = default;
};

constexpr auto jsonFields(json::Tag<Receipt>) {
  using json::Field, json::kOmit;
  using R = Receipt;
  return json::Fields(
      Field{"session_closed", &R::Closed, kOmit}, Field{"report", &R::Report, kOmit},
      Field{"runtime_evidence", &R::Runtime, kOmit}, Field{"spend", &R::Spend, kOmit},
      Field{"decisions", &R::Decisions, kOmit}, Field{"records", &R::Records, kOmit},
      Field{"index", &R::Index}, Field{"action", &R::Action}, Field{"status", &R::Status},
      Field{"digest", &R::Digest, kOmit}, Field{"screenshot_sha256", &R::ScreenshotHash, kOmit},
      Field{"origin", &R::Origin, kOmit}, Field{"record_count", &R::Count},
      Field{"locator_fallback", &R::LocatorFallback, kOmit},
      Field{"ambiguous", &R::Ambiguous, kOmit}, Field{"at", &R::At});
}

// The control plane's answer to a page report.
struct CollectionSummary {
  std::int64_t Pages = 0;
  std::int64_t Count = 0;     // record_count
  std::int64_t Observed = 0;  // observed_rows
  bool Complete = false;
  std::string Digest{};  // sha256

  friend bool operator==(const CollectionSummary&, const CollectionSummary&) = default;
};

constexpr auto jsonFields(json::Tag<CollectionSummary>) {
  using json::Field;
  using R = CollectionSummary;
  return json::Fields(Field{"pages", &R::Pages}, Field{"record_count", &R::Count},
                      Field{"observed_rows", &R::Observed}, Field{"complete", &R::Complete},
                      Field{"sha256", &R::Digest});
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

// One collected list page.
struct DataPage {
  std::optional<operations::Workflow> Workflow{};  // workflow_snapshot
  std::int64_t Number = 0;                         // from 1
  std::int64_t Count = 0;                          // record_count
  json::List<Record> Records{};
  bool Terminal = false;
  std::string Digest{};      // sha256, the page digest
  std::string Screenshot{};  // screenshot_sha256
  std::string Origin{};
  std::optional<RuntimeEvidence> Runtime{};
  platform::Time At{};  // captured_at

  friend bool operator==(const DataPage&, const DataPage&) = default;
};

constexpr auto jsonFields(json::Tag<DataPage>) {
  using json::Field, json::kOmit;
  using R = DataPage;
  return json::Fields(Field{"workflow_snapshot", &R::Workflow, kOmit}, Field{"number", &R::Number},
                      Field{"record_count", &R::Count}, Field{"records", &R::Records},
                      Field{"terminal", &R::Terminal}, Field{"sha256", &R::Digest},
                      Field{"screenshot_sha256", &R::Screenshot}, Field{"origin", &R::Origin},
                      Field{"runtime_evidence", &R::Runtime, kOmit}, Field{"captured_at", &R::At});
}

// One recorded browser event during a handoff.
struct RecordingEvent {
  std::int64_t Seq = 0;
  platform::Time TS{};
  std::string Actor{};
  std::string Kind{};
  std::int64_t Frame = 0;
  std::string URL{};
  json::Map<json::Value> Target{};  // target element description
  std::string Value{};
  bool ValueRedacted = false;

  friend bool operator==(const RecordingEvent&, const RecordingEvent&) = default;
};

constexpr auto jsonFields(json::Tag<RecordingEvent>) {
  using json::Field, json::kOmit;
  using R = RecordingEvent;
  return json::Fields(Field{"seq", &R::Seq}, Field{"ts", &R::TS}, Field{"actor", &R::Actor},
                      Field{"kind", &R::Kind}, Field{"frame", &R::Frame}, Field{"url", &R::URL},
                      Field{"target", &R::Target, kOmit}, Field{"value", &R::Value, kOmit},
                      Field{"value_redacted", &R::ValueRedacted});
}

// The body of every task report the runner sends; each report kind fills only what it needs.
struct RunnerRequest {
  std::optional<ChannelRunnerReceipt> ChannelReceipt{};
  std::optional<operations::VideoPage> VideoPage{};
  std::string CommandID{};
  std::string IdempotencyKey{};
  std::string AssertionID{};
  std::string ChallengeID{};
  std::string BindingID{};
  std::string ChallengeStatus{};
  std::string MessageReceipt{};
  platform::Time MessageAt{};  // always written
  std::optional<SessionClose> Closed{};
  std::optional<AnalyticsReport> Report{};
  std::optional<DataPage> Page{};
  std::optional<RuntimeEvidence> Runtime{};
  std::optional<operations::Spend> Spend{};
  std::string Nonce{};  // verification_nonce
  json::List<DecisionTrace> Decisions{};
  json::List<Record> Records{};
  Locator Proposed{};  // proposed_locator, always written
  std::string Lease{};
  std::string Session{};
  std::int64_t Index = 0;
  std::string Digest{};
  std::string Screenshot{};
  std::string Origin{};
  std::int64_t Count = 0;
  std::string LocatorFallback{};
  bool Ambiguous = false;
  std::string Code{};
  std::string BridgeCode{};
  std::string Relay{};  // relay_token
  std::string HandoffEvent{};
  json::List<RecordingEvent> Recording{};  // recording_events
  std::string RecordingSummary{};
  json::List<std::string> EvidenceDigests{};
  std::optional<CodexDecisionInput> CodexInput{};

  friend bool operator==(const RunnerRequest&, const RunnerRequest&) = default;
};

constexpr auto jsonFields(json::Tag<RunnerRequest>) {
  using json::Field, json::kOmit;
  using R = RunnerRequest;
  return json::Fields(
      Field{"channel_receipt", &R::ChannelReceipt, kOmit},
      Field{"video_page", &R::VideoPage, kOmit}, Field{"command_id", &R::CommandID, kOmit},
      Field{"idempotency_key", &R::IdempotencyKey, kOmit},
      Field{"assertion_id", &R::AssertionID, kOmit}, Field{"challenge_id", &R::ChallengeID, kOmit},
      Field{"binding_id", &R::BindingID, kOmit},
      Field{"challenge_status", &R::ChallengeStatus, kOmit},
      Field{"message_receipt", &R::MessageReceipt, kOmit}, Field{"message_at", &R::MessageAt},
      Field{"session_closed", &R::Closed, kOmit}, Field{"report", &R::Report, kOmit},
      Field{"page", &R::Page, kOmit}, Field{"runtime_evidence", &R::Runtime, kOmit},
      Field{"spend", &R::Spend, kOmit}, Field{"verification_nonce", &R::Nonce, kOmit},
      Field{"decisions", &R::Decisions, kOmit}, Field{"records", &R::Records, kOmit},
      Field{"proposed_locator", &R::Proposed}, Field{"lease_id", &R::Lease},
      Field{"session_id", &R::Session, kOmit}, Field{"index", &R::Index},
      Field{"digest", &R::Digest, kOmit}, Field{"screenshot_sha256", &R::Screenshot, kOmit},
      Field{"origin", &R::Origin, kOmit}, Field{"record_count", &R::Count},
      Field{"locator_fallback", &R::LocatorFallback, kOmit},
      Field{"ambiguous", &R::Ambiguous, kOmit}, Field{"code", &R::Code, kOmit},
      Field{"bridge_code", &R::BridgeCode, kOmit}, Field{"relay_token", &R::Relay, kOmit},
      Field{"handoff_event", &R::HandoffEvent, kOmit},
      Field{"recording_events", &R::Recording, kOmit},
      Field{"recording_summary", &R::RecordingSummary, kOmit},
      Field{"evidence_digests", &R::EvidenceDigests, kOmit},
      Field{"codex_input", &R::CodexInput, kOmit});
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
