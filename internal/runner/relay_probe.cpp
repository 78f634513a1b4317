#include "internal/runner/relay_probe.h"

#include <optional>

#include "internal/platform/encoding.h"
#include "internal/platform/environment.h"

namespace vantorra::runner {

std::string TakeRelayProbeKey() {
  std::optional<std::string> value = platform::TakeEnvironmentVariable(kRelayProbeKeyVariable);
  if (!value || value->size() != 2 * kRelayProbeKeyBytes) return {};
  platform::Result<std::string> key = platform::HexDecode(*value);
  if (!key || key->size() != kRelayProbeKeyBytes) return {};
  return std::move(*key);
}

}  // namespace vantorra::runner
