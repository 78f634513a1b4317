// Records of a model-supervised decision as the control plane sees it: the question the runner
// sends (`CodexDecisionInput`, a runner request's `codex_input`) and the answer
// (`CodexDecision`, the reply of the model-decision report).
//
//   CodexDecisionInput in{.TaskID = id, .LeaseID = lease, .CommandID = cmd, .Phase = "before"};
//   in.Targets.push_back({.Index = 0, .Found = true, .PageKind = "orders"});
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/operations/evidence_records.h"
#include "internal/platform/json_binding.h"

namespace vantorra::operations {

namespace json = platform::json;

// One candidate target as observed by the runner.
struct CodexTarget {
  std::int64_t Index = 0;  // position in the targets
  bool Found = false;      // the candidate matched exactly one visible element
  std::string PageKind{};  // "orders", "products", "reports" or "unknown"
  std::int64_t RecordCount = 0;

  friend bool operator==(const CodexTarget&, const CodexTarget&) = default;
};

constexpr auto jsonFields(json::Tag<CodexTarget>) {
  using json::Field;
  using R = CodexTarget;
  return json::Fields(Field{"index", &R::Index}, Field{"found", &R::Found},
                      Field{"page_kind", &R::PageKind}, Field{"record_count", &R::RecordCount});
}

// One business row shown to the model.
struct CodexBusinessRow {
  std::string ID{};
  std::string Status{};
  json::Map<std::string> Fields{};

  friend bool operator==(const CodexBusinessRow&, const CodexBusinessRow&) = default;
};

constexpr auto jsonFields(json::Tag<CodexBusinessRow>) {
  using json::Field, json::kOmit;
  using R = CodexBusinessRow;
  return json::Fields(Field{"id", &R::ID, kOmit}, Field{"status", &R::Status, kOmit},
                      Field{"fields", &R::Fields, kOmit});
}

// The business table context of one target.
struct CodexBusinessContext {
  std::string Scope{};
  std::string PageKind{};
  std::string Heading{};
  json::List<std::string> Columns{};
  json::List<CodexBusinessRow> Rows{};
  json::Map<std::string> Metrics{};
  std::optional<AnalyticsReport> Report{};

  friend bool operator==(const CodexBusinessContext&, const CodexBusinessContext&) = default;
};

constexpr auto jsonFields(json::Tag<CodexBusinessContext>) {
  using json::Field, json::kOmit;
  using R = CodexBusinessContext;
  return json::Fields(Field{"scope", &R::Scope}, Field{"page_kind", &R::PageKind},
                      Field{"heading", &R::Heading, kOmit}, Field{"columns", &R::Columns, kOmit},
                      Field{"rows", &R::Rows, kOmit}, Field{"metrics", &R::Metrics, kOmit},
                      Field{"report", &R::Report, kOmit});
}

// The question sent to the control plane's decision service.
struct CodexDecisionInput {
  std::string TaskID{};
  std::string GoalID{};
  std::string LeaseID{};
  std::string CommandID{};
  std::string Phase{};  // "before" or "after"
  std::string Action{};
  std::string ExpectedPage{};
  json::List<CodexTarget> Targets{};
  json::List<CodexBusinessContext> Contexts{};  // none, or one per target

  friend bool operator==(const CodexDecisionInput&, const CodexDecisionInput&) = default;
};

constexpr auto jsonFields(json::Tag<CodexDecisionInput>) {
  using json::Field, json::kOmit;
  using R = CodexDecisionInput;
  return json::Fields(Field{"task_id", &R::TaskID}, Field{"goal_id", &R::GoalID, kOmit},
                      Field{"lease_id", &R::LeaseID}, Field{"command_id", &R::CommandID},
                      Field{"phase", &R::Phase}, Field{"action", &R::Action},
                      Field{"expected_page", &R::ExpectedPage}, Field{"targets", &R::Targets},
                      Field{"business_contexts", &R::Contexts, kOmit});
}

// Token usage of a model call; carried, not interpreted.
struct RuntimeUsage {
  std::optional<std::int64_t> InputTokens{};
  std::optional<std::int64_t> OutputTokens{};
  std::optional<std::int64_t> CachedInputTokens{};
  std::string CostStatus{};
  std::string TokenLimitMode{};

  friend bool operator==(const RuntimeUsage&, const RuntimeUsage&) = default;
};

constexpr auto jsonFields(json::Tag<RuntimeUsage>) {
  using json::Field, json::kOmit;
  using R = RuntimeUsage;
  return json::Fields(Field{"input_tokens", &R::InputTokens, kOmit},
                      Field{"output_tokens", &R::OutputTokens, kOmit},
                      Field{"cached_input_tokens", &R::CachedInputTokens, kOmit},
                      Field{"cost_status", &R::CostStatus},
                      Field{"token_limit_mode", &R::TokenLimitMode});
}

// The control plane's answer to a decision question.
struct CodexDecision {
  std::string WorkerID{};
  std::string RuntimeVersion{};
  std::string ModelStatus{};
  RuntimeUsage Usage{};
  std::string Intent{};  // "execute", "accept", "wait" or "escalate"
  std::int64_t Target = 0;
  std::int64_t Confidence = 0;
  std::string Reason{};
  std::string Model{};
  std::string Digest{};  // authorization_digest

  friend bool operator==(const CodexDecision&, const CodexDecision&) = default;
};

constexpr auto jsonFields(json::Tag<CodexDecision>) {
  using json::Field, json::kOmit;
  using R = CodexDecision;
  return json::Fields(Field{"worker_id", &R::WorkerID, kOmit},
                      Field{"runtime_version", &R::RuntimeVersion, kOmit},
                      Field{"model_status", &R::ModelStatus, kOmit}, Field{"usage", &R::Usage},
                      Field{"intent", &R::Intent}, Field{"target", &R::Target},
                      Field{"confidence", &R::Confidence}, Field{"reason", &R::Reason},
                      Field{"model", &R::Model, kOmit}, Field{"authorization_digest", &R::Digest});
}

}  // namespace vantorra::operations
