#include "internal/devbridge/credentials.h"

#include <filesystem>
#include <system_error>

#include "contract/credentials.h"
#include "internal/platform/crypto.h"
#include "internal/platform/files.h"
#include "internal/platform/json_binding.h"

namespace vantorra::devbridge {

namespace fs = std::filesystem;
using platform::Fail;

platform::Result<void> WriteCredentials(const std::string& path, std::int64_t port,
                                        std::string_view token) {
  contract::BridgeConfig config{.Port = port, .Token = std::string(token)};
  platform::Result<std::string> text = platform::json::Canonical(config);
  if (!text) return Fail("credentials_unwritable");
  if (platform::Result<void> written = platform::WritePrivateFile(path, *text + "\n"); !written) {
    return Fail("credentials_unwritable", written.error().detail());
  }
  return {};
}

void RemoveCredentials(const std::string& path, std::string_view token) {
  contract::BridgeConfig config;
  if (!contract::ReadPrivateConfig(path, config)) return;
  if (!platform::ConstantTimeEqual(config.Token, token)) return;
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace vantorra::devbridge
