#include "internal/operations/policy.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "internal/operations/budget.h"
#include "internal/operations/constants.h"
#include "internal/operations/digest.h"
#include "internal/platform/crypto.h"
#include "internal/platform/encoding.h"
#include "internal/platform/json_binding.h"

namespace vantorra::operations {
namespace {

using platform::Fail;
using platform::Result;

// The raw 32 bytes of the trusted key, or nothing when it is not standard base64 of 32 bytes.
std::optional<std::string> TrustedKeyBytes(std::string_view trusted_key) {
  Result<std::string> key = platform::Base64Decode(trusted_key);
  if (!key || key->size() != platform::kEd25519PublicKeySize) return std::nullopt;
  return std::move(*key);
}

bool Contains(const json::List<std::string>& list, std::string_view value) {
  return std::ranges::find(list, value) != list.end();
}

}  // namespace

Result<std::string> SignedWorkflowPayload(Workflow workflow) {
  workflow.Status.clear();
  workflow.Rollout = 0;
  workflow.Previous.clear();
  workflow.Hash.clear();
  workflow.Signature.clear();
  workflow.PublicKey.clear();
  workflow.Created = platform::Time{};
  return json::Canonical(workflow);
}

Result<std::string> SignedEnvelopePayload(Envelope envelope) {
  envelope.Signature.clear();
  envelope.Used = 0;
  envelope.Revoked = false;
  return json::Canonical(envelope);
}

Result<void> VerifyWorkflowSignature(std::string_view trusted_key, const Workflow& workflow) {
  const auto invalid = [] { return Fail("workflow_signature_invalid"); };
  std::optional<std::string> key = TrustedKeyBytes(trusted_key);
  if (!key) return invalid();
  Result<std::string> signature = platform::Base64Decode(workflow.Signature);
  if (!signature) return invalid();
  if (workflow.PublicKey != trusted_key) return invalid();
  Result<std::string> payload = SignedWorkflowPayload(workflow);
  if (!payload) return invalid();
  if (Hash(*payload) != workflow.Hash) return invalid();
  if (!platform::Ed25519Verify(*key, *payload, *signature)) return invalid();
  return {};
}

bool VerifyEnvelope(std::string_view trusted_key, const Envelope& envelope) {
  std::optional<std::string> key = TrustedKeyBytes(trusted_key);
  if (!key) return false;
  Result<std::string> signature = platform::Base64Decode(envelope.Signature);
  if (!signature) return false;
  Result<std::string> payload = SignedEnvelopePayload(envelope);
  return payload && platform::Ed25519Verify(*key, *payload, *signature);
}

Result<void> Authorize(std::string_view trusted_key, const platform::Time& now,
                       const Envelope& envelope, const Task& task, const Workflow& workflow) {
  const bool granted = VerifyEnvelope(trusted_key, envelope) && !envelope.Revoked &&
                       envelope.Policy == kPolicyVersion && envelope.Expires.After(now) &&
                       envelope.Account == task.Account && envelope.WorkflowHash == workflow.Hash &&
                       Contains(envelope.Capabilities, workflow.Capability) &&
                       Contains(envelope.Scopes, workflow.Scope) &&
                       Contains(envelope.Origins, task.Origin) && envelope.MaxRecords > 0 &&
                       envelope.MaxRuns > 0;
  if (!granted) return Fail("authorization_denied");

  if (IsLoginBearingVersion(workflow.InspectionVersion) && task.Origin != kTikTokShopBrazilOrigin) {
    return Fail("origin_denied");
  }

  if (workflow.Reasoning == "codex" && !(envelope.AllowModel && envelope.MaxModelCalls >= 1 &&
                                         envelope.MaxModelCalls <= kMaxModelCalls)) {
    return Fail("model_reasoning_not_authorized");
  }

  for (const Step& step : workflow.Steps) {
    if ((step.Action == "type" || step.Action == "verify") &&
        !Contains(envelope.Verifications, step.Verification)) {
      return Fail("verification_not_authorized");
    }
    if (!step.Provider.empty() && !Contains(envelope.Providers, step.Provider)) {
      return Fail("verification_provider_denied");
    }
  }

  return AuthorizeBudget(envelope, workflow);
}

}  // namespace vantorra::operations
