#include "internal/operations/origin.h"

#include <algorithm>

#include "internal/platform/url.h"

namespace vantorra::operations {

platform::Result<std::string> Origin(std::string_view address) {
  return platform::CanonicalOrigin(address);
}

bool AllowedOrigin(std::string_view address, std::span<const std::string> allowed) {
  platform::Result<std::string> origin = Origin(address);
  return origin && std::ranges::find(allowed, *origin) != allowed.end();
}

}  // namespace vantorra::operations
