// The runner's two small private JSON files and the bridge client built from one of them.
//
//   PairingConfig pairing;
//   if (auto r = ReadPrivateConfig(flags.config, pairing); !r) return r;  // runner.json
//   Result<Client> bridge = NewBridgeClient(DefaultBridgeConfigPath());    // agent-bridge.json
//
// The files are read leniently (keys in any case, unknown keys ignored, absent keys empty);
// their permissions are not inspected. Every function here may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "internal/platform/error.h"
#include "internal/platform/json_binding.h"
#include "internal/runner/client.h"

namespace vantorra::runner {

// The largest configuration file accepted, in bytes.
inline constexpr std::size_t kMaxConfigBytes = 16384;

// The runner pairing file ("runner.json", written by the workbench).
struct PairingConfig {
  std::string ControlPlane{};       // the control plane's base address
  std::string Token{};              // the runner's bearer token
  std::string WorkflowPublicKey{};  // the key workflows are signed with

  friend bool operator==(const PairingConfig&, const PairingConfig&) = default;
};
constexpr auto jsonFields(json::Tag<PairingConfig>) {
  using json::Field;
  using R = PairingConfig;
  return json::Fields(Field{"control_plane", &R::ControlPlane}, Field{"token", &R::Token},
                      Field{"workflow_public_key", &R::WorkflowPublicKey});
}

// The bridge credential file ("agent-bridge.json", written by the browser bridge).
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

// The whole text of a configuration file. Codes: "configuration file unavailable" (absent or
// cannot be inspected), "configuration invalid" (cannot be read, or over 16384 bytes).
Result<std::string> ReadPrivateConfigText(const std::string& path);

// Reads the file at `path` into `out` (left untouched on failure). Codes as
// ReadPrivateConfigText, plus "configuration invalid" for text that is not one JSON document
// fitting the record.
template <class T>
Result<void> ReadPrivateConfig(const std::string& path, T& out) {
  Result<std::string> text = ReadPrivateConfigText(path);
  if (!text) return platform::Fail(std::move(text.error()));
  Result<T> decoded = json::Read<T>(*text);
  if (!decoded) return platform::Fail("configuration invalid", decoded.error().code());
  out = std::move(*decoded);
  return {};
}

// Reads and checks the bridge credential file. Codes as ReadPrivateConfig, plus "invalid
// bridge port" (outside 1024 to 65535) and "configuration invalid" (empty token).
Result<BridgeConfig> LoadBridgeConfig(const std::string& path);

// "http://127.0.0.1:" followed by the port in decimal.
std::string BridgeBase(std::int64_t port);

// The runner's bridge client: loads the credential file at `path` and builds a bridge Client
// whose CredentialSource re-reads the same file when a call cannot connect or gets a 401.
// Codes of LoadBridgeConfig.
Result<Client> NewBridgeClient(const std::string& path);

// --- The default place of the bridge credential file -----------------------------------------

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

}  // namespace vantorra::runner
