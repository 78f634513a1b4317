#include "internal/operations/runtime.h"

#include "contract/session.h"
#include "internal/platform/crypto.h"

namespace vantorra::operations {

using platform::IsSha256Hex;

bool Valid(const RuntimeEvidence& evidence, const platform::Time& now) {
  auto bounded = [](const std::string& text) {
    return !text.empty() && text.size() <= kMaxEvidenceTextBytes;
  };
  if (!bounded(evidence.Session)) return false;
  if (!IsSha256Hex(evidence.Profile) || !IsSha256Hex(evidence.Node) ||
      !IsSha256Hex(evidence.ExpectedIP)) {
    return false;
  }
  if (evidence.ObservedIP != evidence.ExpectedIP) return false;
  if (!bounded(evidence.Policy)) return false;
  if (evidence.Probe != contract::kEgressProbe) return false;
  const platform::Time& checked = evidence.Checked;
  if (checked.After(now.Add(kEvidenceClockSkew))) return false;
  if (!checked.After(now.Add(-kEvidenceLifetime))) return false;
  const platform::Time& expires = evidence.Expires;
  if (!expires.After(now) || !expires.After(checked)) return false;
  return !expires.After(checked.Add(kEvidenceLifetime));
}

}  // namespace vantorra::operations
