// Egress verification: the proof, at most a few seconds old, that the session leaves the machine
// through its expected exit address (Engine::verifyEgress), and the copy of it that reports
// carry (Engine::runtimeSnapshot).
#include <utility>

#include "internal/operations/digest.h"
#include "internal/operations/runtime.h"
#include "internal/runner/engine.h"

namespace vantorra::runner {
namespace {

using platform::Fail;

constexpr std::string_view kEgressFailed = "egress_verification_failed";
constexpr std::string_view kProbeTimeout = "egress_probe_timeout";

// The proof carries the profile itself and the evidence only its hash. The policy version comes
// from the boundary, not from the proof.
RuntimeEvidence EvidenceOf(const EgressProof& proof, const Boundary& boundary) {
  return RuntimeEvidence{.Session = proof.Session,
                         .Profile = operations::Hash(proof.Profile),
                         .Node = proof.Node,
                         .ExpectedIP = proof.ExpectedIP,
                         .ObservedIP = proof.ObservedIP,
                         .Policy = boundary.Policy.Version,
                         .Probe = proof.Probe,
                         .Checked = proof.Checked,
                         .Expires = proof.Expires};
}

// Whether the cached evidence speaks for this session and boundary.
bool SameRuntime(const RuntimeEvidence& evidence, const Session& session) {
  const Boundary& b = session.Boundary;
  return evidence.Session == session.ID && evidence.Profile == operations::Hash(b.Profile) &&
         evidence.Node == b.Node && evidence.ExpectedIP == b.ExpectedIP &&
         evidence.Policy == b.Policy.Version;
}

}  // namespace

Result<void> Engine::verifyEgress(const Context& ctx, bool force, const Session& session) {
  // Held through the probe as well, so a second caller waits and can then reuse the first one's
  // proof instead of probing again. runtimeSnapshot waits on the same lock.
  std::lock_guard lock(egressMu);
  const Boundary& boundary = session.Boundary;
  if (!boundary.VerifiedEgress()) {
    return Fail(std::string(kEgressFailed), "boundary");
  }

  const platform::Time now = Settings.now();
  // With an egress_reuse of 10 s, evidence checked 9 s ago is reused, and evidence checked exactly
  // 10 s ago is probed again.
  if (!force && runtimeEvidence && SameRuntime(*runtimeEvidence, session) &&
      operations::Valid(*runtimeEvidence, now) &&
      now.Sub(runtimeEvidence->Checked) < Settings.egress_reuse) {
    return {};
  }

  // Cleared before the probe, so each failing return below leaves no evidence for reports to
  // carry.
  runtimeEvidence.reset();
  Result<EgressProof> probed = Bridge.Egress(ctx, session.ID);
  // Only a timeout earns a second attempt, and only while the caller's context is still live.
  if (!probed && probed.error() == kProbeTimeout && !ctx.Done()) {
    probed = Bridge.Egress(ctx, session.ID);
  }
  if (!probed) return Fail(std::string(kEgressFailed), "probe: " + probed.error().code());
  const EgressProof& proof = *probed;

  RuntimeEvidence evidence = EvidenceOf(proof, boundary);
  // The profile is compared here in its plain form, before the evidence with its hash is judged.
  if (proof.Profile != boundary.Profile || proof.Session != session.ID ||
      proof.Node != boundary.Node || proof.ExpectedIP != boundary.ExpectedIP) {
    return Fail(std::string(kEgressFailed), "proof_mismatch");
  }
  // The clock is read again because the probe may have taken long enough to make `now` stale.
  if (!operations::Valid(evidence, Settings.now())) {
    return Fail(std::string(kEgressFailed), "evidence_invalid");
  }
  runtimeEvidence = std::move(evidence);
  return {};
}

std::optional<RuntimeEvidence> Engine::runtimeSnapshot() {
  std::lock_guard lock(egressMu);
  return runtimeEvidence;
}

}  // namespace vantorra::runner
