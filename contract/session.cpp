#include "contract/session.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "internal/platform/url.h"

namespace vantorra::contract {
namespace {

using platform::Fail;

constexpr std::string_view kPolicyDenied = "policy_denied";

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes every well-formed %XX escape once; a '%' that starts no escape stays as it is, so an
// address the browser keeps with a stray '%' is still looked at in decoded form.
std::string PercentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = HexValue(text[i + 1]);
      int lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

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
  const std::string reported = Lower(address);
  const std::string decoded = Lower(PercentDecoded(address));
  for (const std::string& fragment : Policy.BlockedFragments) {
    if (fragment.empty()) continue;
    const std::string blocked = Lower(fragment);
    if (reported.find(blocked) != std::string::npos || decoded.find(blocked) != std::string::npos) {
      return Fail(std::string(kPolicyDenied), "blocked_fragment");
    }
  }
  return {};
}

}  // namespace vantorra::contract
