#include "internal/operations/origin.h"

#include <algorithm>

#include "internal/platform/url.h"

namespace vantorra::operations {

platform::Result<std::string> Origin(std::string_view address) {
  platform::Result<platform::Url> url = platform::ParseUrl(address);
  if (!url || url->scheme != "https" || url->host.empty() || url->has_user_info ||
      !url->port.empty() || url->host.ends_with('.')) {
    return platform::Fail("origin_denied");
  }
  if (std::ranges::any_of(url->host, [](char c) { return c >= 'A' && c <= 'Z'; })) {
    return platform::Fail("origin_denied");
  }
  if (url->IsIpv6Literal()) return "https://[" + url->host + "]";
  return "https://" + url->host;
}

bool AllowedOrigin(std::string_view address, std::span<const std::string> allowed) {
  platform::Result<std::string> origin = Origin(address);
  return origin && std::ranges::find(allowed, *origin) != allowed.end();
}

}  // namespace vantorra::operations
