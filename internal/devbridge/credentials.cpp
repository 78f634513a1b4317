#include "internal/devbridge/credentials.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "contract/credentials.h"
#include "internal/platform/crypto.h"
#include "internal/platform/encoding.h"
#include "internal/platform/json_binding.h"

namespace vantorra::devbridge {

namespace fs = std::filesystem;
using platform::Fail;

platform::Result<void> WriteCredentials(const std::string& path, std::int64_t port,
                                        std::string_view token) {
  contract::BridgeConfig config{.Port = port, .Token = std::string(token)};
  platform::Result<std::string> text = platform::json::Canonical(config);
  platform::Result<std::string> suffix = platform::RandomBytes(6);
  if (!text || !suffix) return Fail("credentials_unwritable");

  std::error_code ec;
  fs::path file(path);
  fs::path folder = file.parent_path();
  if (!folder.empty() && !fs::exists(folder, ec)) {
    fs::create_directories(folder, ec);
    if (ec) return Fail("credentials_unwritable", ec.message());
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  fs::path temporary = file;
  temporary += ".tmp-" + platform::HexEncode(*suffix);
  {
    // Created empty, made private, and only then filled.
    std::ofstream create(temporary, std::ios::binary | std::ios::trunc);
    if (!create) return Fail("credentials_unwritable", "cannot create the file");
  }
  fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace, ec);
  bool written = false;
  if (!ec) {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << *text << '\n';
    out.flush();
    written = static_cast<bool>(out);
  }
  if (written) fs::rename(temporary, file, ec);
  if (!written || ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return Fail("credentials_unwritable", ec ? ec.message() : "cannot write the file");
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
