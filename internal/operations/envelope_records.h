// The signed authorisation of one task, the `Envelope` (key `authorization` in an assignment).
// Plain value; policy.h holds its signature check and `Authorize`.
//
//   Result<Envelope> e = platform::json::Read<Envelope>(body);
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/operations/budget_records.h"
#include "internal/platform/json_binding.h"
#include "internal/platform/time.h"

namespace vantorra::operations {

namespace json = platform::json;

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

}  // namespace vantorra::operations
