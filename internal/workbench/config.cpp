/*
 * Encodes the configuration and pairing documents, checks them, and moves them to and from small
 * private files. The checks stop at the first failure, so their order decides which error code a
 * caller sees. validateConfig chains them: the binary, the two other paths, then the pairing file
 * through readPrivate and parsePairing. The functions keep no state between calls, and
 * defaultConfigPath takes its surroundings as an argument so that it can be run for another
 * system.
 */
#include "internal/workbench/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include "internal/platform/encoding.h"
#include "internal/platform/environment.h"
#include "internal/platform/files.h"
#include "internal/platform/url.h"
#include "internal/runner/client.h"

namespace vantorra::workbench {

namespace {

// A flat object of text members in the given order, two-space indented.
std::string indentedObject(std::initializer_list<std::pair<std::string_view, std::string_view>> m) {
  std::string out = "{\n";
  bool first = true;
  for (const auto& [key, value] : m) {
    // The separator goes before each member but the first, because JSON allows no comma after the
    // last one.
    if (!first) out += ",\n";
    first = false;
    out += "  ";
    json::AppendString(out, key);
    out += ": ";
    json::AppendString(out, value);
  }
  out += "\n}\n";
  return out;
}

// Applied to the decoded token, so a JSON escape for a line feed is refused just like the byte
// itself.
bool tokenByteAllowed(char c) {
  return c != '\r' && c != '\n' && c != '\t' && c != ' ';
}

}  // namespace

std::string encodeConfig(const Config& config) {
  // With no bridge path the key is left out; desktop::apply later puts its default in place of the
  // empty value.
  if (config.BridgeConfig.empty()) {
    return indentedObject(
        {{"runner_path", config.RunnerPath}, {"runner_config", config.RunnerConfig}});
  }
  return indentedObject({{"runner_path", config.RunnerPath},
                         {"runner_config", config.RunnerConfig},
                         {"bridge_config", config.BridgeConfig}});
}

std::string encodePairing(const Pairing& pairing) {
  return indentedObject({{"control_plane", pairing.ControlPlane},
                         {"token", pairing.Token},
                         {"workflow_public_key", pairing.WorkflowPublicKey}});
}

Result<Pairing> parsePairing(std::string_view bytes) {
  // Tested before parsing, so oversized input is never parsed: 16384 bytes pass, 16385 fail.
  if (bytes.size() > kMaxPrivateFileBytes) return platform::Fail("pairing_config_invalid");
  Result<json::Value> parsed = json::Parse(bytes);
  if (!parsed || !parsed->IsObject()) return platform::Fail("pairing_config_invalid");
  Pairing pairing;
  if (!json::Bind(*parsed, pairing)) return platform::Fail("pairing_config_invalid");
  const std::string& token = pairing.Token;
  if (token.empty() || token.size() > kMaxPairingTokenBytes ||
      !std::ranges::all_of(token, tokenByteAllowed)) {
    return platform::Fail("pairing_config_invalid");
  }
  Result<std::string> key = platform::Base64Decode(pairing.WorkflowPublicKey);
  // The size of the decoded bytes decides: 31 and 32 bytes both encode to 44 padded characters, so
  // the text length could not tell them apart.
  if (!key || key->size() != 32) return platform::Fail("pairing_key_invalid");
  Result<platform::Url> url = platform::ParseUrl(pairing.ControlPlane);
  if (!url || url->host.empty()) return platform::Fail("pairing_url_invalid");
  // The client is built only to apply the runner's own rules for the control plane address, and is
  // dropped at once.
  if (!runner::NewClient(pairing.ControlPlane, pairing.Token, /*bridge=*/false)) {
    return platform::Fail("pairing_url_invalid");
  }
  return pairing;
}

Result<std::string> readPrivate(const std::string& path, std::string_view name) {
  // An empty path becomes a failure here, without a file access, and ends in the same code as an
  // unreadable file.
  Result<std::string> content =
      path.empty() ? Result<std::string>(platform::Fail(std::string(platform::kFileUnreadable)))
                   : platform::ReadFileLimited(path, kMaxPrivateFileBytes);
  if (!content) return platform::Fail(std::string(name) + "_unavailable");
  return content;
}

Result<void> saveConfig(const std::string& path, std::string_view bytes) {
  // Without only_over_regular_file, a link or folder at the path would not be refused.
  const platform::PrivateWrite how{.only_over_regular_file = true, .temp_prefix = ".workbench-"};
  if (auto r = platform::WritePrivateFile(path, bytes, how); !r) {
    return platform::Fail("workbench_config_save_failed", r.error().detail());
  }
  return {};
}

Result<std::string> writePairingCopy(const std::string& dir, const Pairing& pairing) {
  // The folder has to exist before the file can be created in it.
  if (auto r = platform::MakePrivateDirectories(dir); !r) {
    return platform::Fail("workbench_config_save_failed", r.error().detail());
  }
  // Each call makes a file with a new name, so a copy that the saved configuration still points to
  // is not overwritten.
  Result<std::filesystem::path> path =
      platform::CreatePrivateFile(dir, "runner-", ".json", encodePairing(pairing));
  if (!path) return platform::Fail("workbench_config_save_failed", path.error().detail());
  return path->string();
}

Result<void> validateBinary(const std::string& path) {
  if (path.empty() || path.front() != '/') return platform::Fail("runner_absolute_paths_required");
  struct stat st {};
  // stat follows links, so a link to a regular file is accepted while a folder is not.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return platform::Fail("runner_binary_unavailable");
  }
  return {};
}

Result<Pairing> validateConfig(const std::string& runner_path, const std::string& pairing_path,
                               const std::string& bridge_path) {
  if (auto r = validateBinary(runner_path); !r) return platform::Fail(std::move(r.error()));
  if (pairing_path.empty() || pairing_path.front() != '/') {
    return platform::Fail("runner_absolute_paths_required");
  }
  // An empty bridge path is allowed, and a given one is checked only for its form; the file itself
  // is not opened here.
  if (!bridge_path.empty() && bridge_path.front() != '/') {
    return platform::Fail("bridge_config_absolute_path_required");
  }
  Result<std::string> text = readPrivate(pairing_path, "pairing_config");
  if (!text) return platform::Fail(std::move(text.error()));
  return parsePairing(*text);
}

ConfigPathEnvironment SystemConfigPathEnvironment() {
  contract::PathEnvironment base = contract::SystemPathEnvironment();
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  // When the current folder cannot be read, working_dir stays empty and defaultConfigPath skips
  // the local lookup.
  return ConfigPathEnvironment{.os = base.os,
                               .getenv = base.getenv,
                               .home = base.home,
                               .working_dir = ec ? std::string() : cwd.string()};
}

Result<std::string> defaultConfigPath(const ConfigPathEnvironment& env) {
  const char sep = env.os == contract::OsKind::kWindows ? '\\' : '/';
  // Adds a separator only where one is lacking: "/home/m" and ".config" give "/home/m/.config",
  // and so does "/home/m/".
  auto join = [&](std::string a, std::string_view b) {
    if (!a.empty() && a.back() != sep) a.push_back(sep);
    return a + std::string(b);
  };
  if (!env.working_dir.empty()) {
    std::string local = join(env.working_dir, kConfigFileName);
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link still counts as present. Testing
    // ec as well keeps a lookup that failed for another reason from being taken as a find.
    if (std::filesystem::symlink_status(local, ec).type() !=
            std::filesystem::file_type::not_found &&
        !ec) {
      return local;
    }
  }
  auto get = [&](std::string_view name) { return env.getenv ? env.getenv(name) : std::string(); };
  std::string folder;
  switch (env.os) {
    case contract::OsKind::kWindows:
      folder = get("APPDATA");
      break;
    case contract::OsKind::kMacOS:
      if (!env.home.empty()) folder = join(env.home, "Library/Application Support");
      break;
    case contract::OsKind::kOther: {
      std::string xdg = get("XDG_CONFIG_HOME");
      // A relative value is ignored, not reported, and the choice falls through to the home
      // folder.
      if (!xdg.empty() && xdg.front() == '/') {
        folder = xdg;
      } else if (!env.home.empty()) {
        folder = join(env.home, ".config");
      }
      break;
    }
  }
  // Reached with an empty folder when the variable or home folder needed for this system is
  // missing.
  if (folder.empty()) return platform::Fail("workbench_config_unavailable");
  return join(join(folder, kConfigFolderName), kConfigFileName);
}

}  // namespace vantorra::workbench
