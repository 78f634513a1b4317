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

// The payloads are written into one buffer per thread, kept between checks unless it grew
// large, so that checking an assignment allocates no payload text.
class PayloadBuffer {
 public:
  PayloadBuffer() { text().clear(); }
  ~PayloadBuffer() {
    if (text().capacity() > kKeptBytes) std::string().swap(text());
  }
  PayloadBuffer(const PayloadBuffer&) = delete;
  PayloadBuffer& operator=(const PayloadBuffer&) = delete;
  static std::string& text() {
    thread_local std::string buffer;
    return buffer;
  }

 private:
  static constexpr std::size_t kKeptBytes = 1 << 20;
};

constexpr json::Zeroed<&Workflow::Status, &Workflow::Rollout, &Workflow::Previous, &Workflow::Hash,
                       &Workflow::Signature, &Workflow::PublicKey, &Workflow::Created>
    kWorkflowUnsigned;
constexpr json::Zeroed<&Envelope::Signature, &Envelope::Used, &Envelope::Revoked> kEnvelopeUnsigned;

bool Contains(const json::List<std::string>& list, std::string_view value) {
  return std::ranges::find(list, value) != list.end();
}

}  // namespace

TrustedKey::TrustedKey(std::string_view text) : text_(text) {
  Result<std::string> key = platform::Base64Decode(text);
  if (key && key->size() == platform::kEd25519PublicKeySize) bytes_ = std::move(*key);
}

Result<std::string> SignedWorkflowPayload(const Workflow& workflow) {
  std::string out;
  if (auto r = json::AppendCanonical(out, workflow, kWorkflowUnsigned); !r) return Fail(r.error());
  return out;
}

Result<std::string> SignedEnvelopePayload(const Envelope& envelope) {
  std::string out;
  if (auto r = json::AppendCanonical(out, envelope, kEnvelopeUnsigned); !r) return Fail(r.error());
  return out;
}

Result<void> VerifyWorkflowSignature(std::string_view trusted_key, const Workflow& workflow) {
  return VerifyWorkflowSignature(TrustedKey(trusted_key), workflow);
}

Result<void> VerifyWorkflowSignature(const TrustedKey& trusted_key, const Workflow& workflow) {
  const auto invalid = [] { return Fail("workflow_signature_invalid"); };
  if (!trusted_key.Bytes()) return invalid();
  Result<std::string> signature = platform::Base64Decode(workflow.Signature);
  if (!signature) return invalid();
  if (workflow.PublicKey != trusted_key.Text()) return invalid();
  PayloadBuffer buffer;
  std::string& payload = buffer.text();
  if (!json::AppendCanonical(payload, workflow, kWorkflowUnsigned)) return invalid();
  if (Hash(payload) != workflow.Hash) return invalid();
  if (!platform::Ed25519Verify(*trusted_key.Bytes(), payload, *signature)) return invalid();
  return {};
}

bool VerifyEnvelope(std::string_view trusted_key, const Envelope& envelope) {
  return VerifyEnvelope(TrustedKey(trusted_key), envelope);
}

bool VerifyEnvelope(const TrustedKey& trusted_key, const Envelope& envelope) {
  if (!trusted_key.Bytes()) return false;
  Result<std::string> signature = platform::Base64Decode(envelope.Signature);
  if (!signature) return false;
  PayloadBuffer buffer;
  std::string& payload = buffer.text();
  return json::AppendCanonical(payload, envelope, kEnvelopeUnsigned) &&
         platform::Ed25519Verify(*trusted_key.Bytes(), payload, *signature);
}

Result<void> Authorize(std::string_view trusted_key, const platform::Time& now,
                       const Envelope& envelope, const Task& task, const Workflow& workflow) {
  return Authorize(TrustedKey(trusted_key), now, envelope, task, workflow);
}

Result<void> Authorize(const TrustedKey& trusted_key, const platform::Time& now,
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
