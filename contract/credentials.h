// The bridge credential file ("agent-bridge.json"): the bridge writes its port and token there,
// its clients (the runner, the workbench) read them, at a per-user default place. Also the
// reading rule of small private JSON files, which the runner's pairing file shares.
//
//   Result<BridgeConfig> c = LoadBridgeConfig(DefaultBridgeConfigPath());
//   std::string base = BridgeBase(c->Port);          // "http://127.0.0.1:<port>"
//
// Files are read leniently (keys in any case, unknown keys ignored, absent keys empty); their
// permissions are not inspected. Every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/platform/error.h"
#include "internal/platform/json_binding.h"

namespace vantorra::contract {

namespace json = platform::json;

// The largest private configuration file accepted, in bytes.
inline constexpr std::size_t kMaxConfigBytes = 16384;

// The whole text of a private configuration file. Codes: "configuration file unavailable"
// (absent or cannot be inspected), "configuration invalid" (cannot be read, or over 16384 bytes).
platform::Result<std::string> ReadPrivateConfigText(const std::string& path);

// Reads the file at `path` into `out` (left untouched on failure). Codes as
// ReadPrivateConfigText, plus "configuration invalid" for text that is not one JSON document
// fitting the record.
template <class T>
platform::Result<void> ReadPrivateConfig(const std::string& path, T& out) {
  platform::Result<std::string> text = ReadPrivateConfigText(path);
  if (!text) return platform::Fail(std::move(text.error()));
  platform::Result<T> decoded = json::Read<T>(*text);
  if (!decoded) return platform::Fail("configuration invalid", decoded.error().code());
  out = std::move(*decoded);
  return {};
}

// The bridge credential file's record.
struct BridgeConfig {
  std::int64_t Port = 0;
  std::string Token{};

  friend bool operator==(const BridgeConfig&, const BridgeConfig&) = default;
};

constexpr auto jsonFields(json::Tag<BridgeConfig>) {
  using json::Field;
  using R = BridgeConfig;
  return json::Fields(Field{"port", &R::Port}, Field{"token", &R::Token});
}

// The validity rule of a credential record: "invalid bridge port" for a port outside 1024 to
// 65535, then "configuration invalid" for an empty token.
platform::Result<void> CheckBridgeConfig(const BridgeConfig& config);

// Reads and checks the credential file. Codes of ReadPrivateConfig and CheckBridgeConfig.
platform::Result<BridgeConfig> LoadBridgeConfig(const std::string& path);

// "http://127.0.0.1:" followed by the port in decimal: the bridge's base address.
std::string BridgeBase(std::int64_t port);

// --- The default place of the credential file ------------------------------------------------

enum class OsKind { kWindows, kMacOS, kOther };

// What DefaultBridgeConfigPath looks at; tests build their own.
struct PathEnvironment {
  OsKind os = OsKind::kOther;
  // The value of an environment variable, "" when unset.
  std::function<std::string(std::string_view name)> getenv{};
  // The user's home directory, "" when it cannot be determined.
  std::string home{};
};

// The running process's operating system, environment and home directory.
PathEnvironment SystemPathEnvironment();

// The data directory, then "Halyra", then "agent-bridge.json", joined with the system's
// separator ('\' on Windows, '/' elsewhere). The data directory is:
//   Windows  LOCALAPPDATA when non-empty, else home\AppData\Local
//   macOS    home/Library/Application Support
//   other    XDG_DATA_HOME when it is an absolute path, else home/.local/share
std::string DefaultBridgeConfigPath(const PathEnvironment& env);
std::string DefaultBridgeConfigPath();

}  // namespace vantorra::contract
