#include "contract/session.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "internal/platform/ascii.h"
#include "internal/platform/url.h"

namespace vantorra::contract {
namespace {

using platform::Fail;

constexpr std::string_view kPolicyDenied = "policy_denied";

}  // namespace

platform::Result<void> Boundary::Check(std::string_view address) const {
  platform::Result<std::string> origin = platform::CanonicalOrigin(address);
  if (!origin) return Fail(std::string(kPolicyDenied), "origin");
  if (!VerifiedEgress() || Profile.empty() || Node.empty() || !Proxy || Policy.Version.empty()) {
    return Fail(std::string(kPolicyDenied), "boundary");
  }
  std::string_view host = std::string_view(*origin).substr(std::string_view("https://").size());
  if (std::ranges::find(Policy.AllowedHosts, host) == Policy.AllowedHosts.end()) {
    return Fail(std::string(kPolicyDenied), "host");
  }
  // A '%' that starts no escape stays as it is, so an address the browser keeps with a stray
  // '%' is still looked at in decoded form.
  const std::string reported = platform::AsciiLower(address);
  const std::string decoded = platform::AsciiLower(platform::PercentDecodeLenient(address));
  for (const std::string& fragment : Policy.BlockedFragments) {
    if (fragment.empty()) continue;
    const std::string blocked = platform::AsciiLower(fragment);
    if (reported.find(blocked) != std::string::npos || decoded.find(blocked) != std::string::npos) {
      return Fail(std::string(kPolicyDenied), "blocked_fragment");
    }
  }
  return {};
}

}  // namespace vantorra::contract
