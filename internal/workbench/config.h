// The workbench's configuration file ("workbench.json"), the pairing document the merchant
// imports, and the rules for reading and writing both: small private files, at most 16384
// bytes, written with two-space indentation, owner-only from their creation on.
//
//   Result<runner::PairingConfig> p = parsePairing(text);          // "pairing_*" codes
//   Result<std::string> copy = writePairingCopy(dir, *p);          // dir/runner-<random>.json
//   if (auto r = saveConfig(path, encodeConfig(config)); !r) ...  // atomic replace
//
// Pure functions except those that touch files; all safe from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "contract/credentials.h"
#include "internal/platform/error.h"
#include "internal/platform/json_binding.h"
#include "internal/runner/config.h"

namespace vantorra::workbench {

namespace json = platform::json;
using platform::Result;

// The largest configuration, pairing or credential file accepted.
inline constexpr std::size_t kMaxPrivateFileBytes = 16384;
// The longest pairing token.
inline constexpr std::size_t kMaxPairingTokenBytes = 4096;
inline constexpr std::string_view kConfigFileName = "workbench.json";
inline constexpr std::string_view kConfigFolderName = "Vantorra";

// The configuration file.
struct Config {
  std::string RunnerPath{};    // absolute path of the runner executable
  std::string RunnerConfig{};  // absolute path of the runner's pairing file
  std::string BridgeConfig{};  // absolute path of the bridge credential file; omitted when empty

  friend bool operator==(const Config&, const Config&) = default;
};
constexpr auto jsonFields(json::Tag<Config>) {
  using json::Field;
  using R = Config;
  return json::Fields(Field{"runner_path", &R::RunnerPath},
                      Field{"runner_config", &R::RunnerConfig},
                      Field{"bridge_config", &R::BridgeConfig, json::kOmit});
}

// The pairing document is the runner's pairing file.
using Pairing = runner::PairingConfig;

// The file texts: a JSON object with two-space indentation and a final line end; the
// configuration without an empty bridge_config, the pairing with exactly its three keys.
std::string encodeConfig(const Config& config);
std::string encodePairing(const Pairing& pairing);

// Checks a pairing document, in this order: "pairing_config_invalid" (16385 bytes or more, not
// a JSON pairing object, a token not 1 to 4096 bytes or holding CR, LF, tab or space),
// "pairing_key_invalid" (workflow_public_key not padded standard Base64 of 32 bytes),
// "pairing_url_invalid" (control_plane without a host, or refused by the runner's client
// construction: HTTPS, or HTTP only to 127.0.0.1, without user, query, fragment or path).
// Other keys are ignored.
Result<Pairing> parsePairing(std::string_view bytes);

// The content of a regular file of at most 16384 bytes. Any failure gives `name` followed by
// "_unavailable" ("pairing_config_unavailable").
Result<std::string> readPrivate(const std::string& path, std::string_view name);

// Atomically replaces `path` with `bytes` (temporary ".workbench-<random>" in the same folder,
// flushed, renamed), creating the folder owner-only. Code: "workbench_config_save_failed"
// (also for a symbolic link or a folder at `path`).
Result<void> saveConfig(const std::string& path, std::string_view bytes);

// Creates `dir` owner-only and writes `pairing` to a new owner-only file "runner-<random>.json"
// in it; its path. Code: "workbench_config_save_failed" (no file is left behind).
Result<std::string> writePairingCopy(const std::string& dir, const Pairing& pairing);

// "runner_absolute_paths_required" for a relative path, "runner_binary_unavailable" unless it
// names an existing regular file.
Result<void> validateBinary(const std::string& path);

// The runner path (validateBinary), the pairing path (absolute, else
// "runner_absolute_paths_required"), the bridge path (empty or absolute, else
// "bridge_config_absolute_path_required"), then the pairing file read (readPrivate under
// "pairing_config") and checked (parsePairing). The pairing on success.
Result<Pairing> validateConfig(const std::string& runner_path, const std::string& pairing_path,
                               const std::string& bridge_path);

// What defaultConfigPath looks at; tests build their own.
struct ConfigPathEnvironment {
  contract::OsKind os = contract::OsKind::kOther;
  std::function<std::string(std::string_view name)> getenv{};  // "" when unset
  std::string home{};                                          // "" when unknown
  std::string working_dir{};                                   // absolute
};
ConfigPathEnvironment SystemConfigPathEnvironment();

// The absolute path of a "workbench.json" (file or link) in the working folder when one exists;
// otherwise the per-user configuration folder, then "Vantorra", then "workbench.json". The
// folder: Windows APPDATA; macOS home/Library/Application Support; others XDG_CONFIG_HOME when
// it is absolute, else home/.config. Code: "workbench_config_unavailable" when no folder can be
// found.
Result<std::string> defaultConfigPath(const ConfigPathEnvironment& env);

}  // namespace vantorra::workbench
