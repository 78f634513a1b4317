#include "internal/operations/runtime.h"

#include <algorithm>

namespace vantorra::operations {

bool IsLowerHexDigest(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool Valid(const RuntimeEvidence& evidence, const platform::Time& now) {
  auto bounded = [](const std::string& text) {
    return !text.empty() && text.size() <= kMaxEvidenceTextBytes;
  };
  if (!bounded(evidence.Session)) return false;
  if (!IsLowerHexDigest(evidence.Profile) || !IsLowerHexDigest(evidence.Node) ||
      !IsLowerHexDigest(evidence.ExpectedIP)) {
    return false;
  }
  if (evidence.ObservedIP != evidence.ExpectedIP) return false;
  if (!bounded(evidence.Policy)) return false;
  if (evidence.Probe != kEgressProbe) return false;
  const platform::Time& checked = evidence.Checked;
  if (checked.After(now.Add(kEvidenceClockSkew))) return false;
  if (!checked.After(now.Add(-kEvidenceLifetime))) return false;
  const platform::Time& expires = evidence.Expires;
  if (!expires.After(now) || !expires.After(checked)) return false;
  return !expires.After(checked.Add(kEvidenceLifetime));
}

}  // namespace vantorra::operations
