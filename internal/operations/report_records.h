// What the runner reports about a task: the `RunnerRequest` body of every report and the evidence
// inside it (business `Record`s, model `DecisionTrace`s, the `SessionClose` proof, collected
// `DataPage`s, recorded browser events), with the control plane's `Receipt` of a finished step
// and its running `CollectionSummary`. Plain values.
//
//   RunnerRequest r{.Lease = lease, .Index = 2, .Digest = page_digest};
//   Result<std::string> bytes = platform::json::Canonical(r);
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/operations/budget_records.h"
#include "internal/operations/channel_records.h"
#include "internal/operations/codex_records.h"
#include "internal/operations/evidence_records.h"
#include "internal/operations/video_records.h"
#include "internal/operations/workflow_records.h"
#include "internal/platform/json_binding.h"
#include "internal/platform/time.h"

namespace vantorra::operations {

namespace json = platform::json;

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

}  // namespace vantorra::operations
