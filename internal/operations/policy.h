// The signature checks of a leased assignment and the rules that tie its authorisation envelope
// to the task and the workflow. Task execution calls VerifyWorkflowSignature (through workflow
// validation) and then Authorize with the current time, before any browser session is opened.
//
//   if (auto ok = VerifyWorkflowSignature(pairing.workflow_public_key, a.Workflow); !ok) ...
//   if (auto ok = Authorize(key, platform::Time::Now(), a.Envelope, a.Task, a.Workflow); !ok)
//     return ok;   // "authorization_denied", "origin_denied", ... (see Authorize)
//
// The trusted key is the standard base64 text of the control plane's 32-byte Ed25519 public
// key; a caller that checks both signatures of an assignment decodes it once (TrustedKey).
// Signatures are pure Ed25519 over the exact bytes of the signed payloads below, never over their
// hash. Every function is pure and may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/operations/envelope_records.h"
#include "internal/operations/task_records.h"
#include "internal/operations/workflow_records.h"
#include "internal/platform/error.h"
#include "internal/platform/time.h"

namespace vantorra::operations {

// The trusted key as the checks of one assignment use it, decoded once: its text, which a
// workflow's `public_key` must equal byte for byte, and its 32 raw bytes, absent when the text
// is not standard base64 of exactly 32 bytes (every check then fails).
class TrustedKey {
 public:
  explicit TrustedKey(std::string_view text);
  std::string_view Text() const { return text_; }
  const std::optional<std::string>& Bytes() const { return bytes_; }

 private:
  std::string text_;
  std::optional<std::string> bytes_;
};

// The signed workflow payload: the canonical encoding of the workflow with `status`,
// `rollout_percent`, `previous_id`, `sha256`, `signature`, `public_key` and `created_at` set to
// their zero values (written so by the encoder; the workflow is not copied). The workflow's
// `sha256` is Hash of these bytes. Returns "time_out_of_range" when a time in the workflow
// cannot be encoded.
platform::Result<std::string> SignedWorkflowPayload(const Workflow& workflow);

// The signed envelope payload: the canonical encoding of the envelope with `signature` empty,
// `used_runs` 0 and `revoked` false. Returns "time_out_of_range" like SignedWorkflowPayload.
platform::Result<std::string> SignedEnvelopePayload(const Envelope& envelope);

// Succeeds only when the trusted key decodes as standard base64 to 32 bytes, the workflow's
// `signature` decodes as standard base64, its `public_key` is byte for byte the trusted key
// text (another spelling of the same key is refused), Hash of the signed payload equals its
// `sha256`, and the signature verifies over the payload. Any failure, an unencodable payload
// included, is "workflow_signature_invalid" with no further reason.
platform::Result<void> VerifyWorkflowSignature(std::string_view trusted_key,
                                               const Workflow& workflow);
platform::Result<void> VerifyWorkflowSignature(const TrustedKey& trusted_key,
                                               const Workflow& workflow);

// True when the trusted key decodes as standard base64 to 32 bytes, the envelope's `signature`
// decodes as standard base64 and verifies over the signed envelope payload. False for an
// unencodable payload. Nothing else of the envelope is compared here.
bool VerifyEnvelope(std::string_view trusted_key, const Envelope& envelope);
bool VerifyEnvelope(const TrustedKey& trusted_key, const Envelope& envelope);

// Whether the envelope authorises this run of the task's workflow at `now`. The rules run in
// this order and the first failure is returned:
//   1. "authorization_denied" unless VerifyEnvelope holds, the envelope is not revoked, its
//      policy is kPolicyVersion, it expires strictly after `now`, and its account, workflow hash,
//      capabilities, data scopes and origins match the task's account, the workflow's `sha256`,
//      capability and data scope, and the task's origin (exact text), with max_records and
//      max_runs above 0 (used_runs is the control plane's to count);
//   2. "origin_denied" for a login-bearing inspection version whose task origin is not the
//      TikTok Shop Brazil seller center;
//   3. "model_reasoning_not_authorized" for reasoning "codex" without allow_model_reasoning
//      and 1 to 80 max_model_calls;
//   4. step by step: "verification_not_authorized" for a "type" or "verify" step whose
//      verification kind is not allowed, then "verification_provider_denied" for a step whose
//      provider_ref is not listed;
//   5. the error of AuthorizeBudget (budget.h).
platform::Result<void> Authorize(std::string_view trusted_key, const platform::Time& now,
                                 const Envelope& envelope, const Task& task,
                                 const Workflow& workflow);
platform::Result<void> Authorize(const TrustedKey& trusted_key, const platform::Time& now,
                                 const Envelope& envelope, const Task& task,
                                 const Workflow& workflow);

}  // namespace vantorra::operations
