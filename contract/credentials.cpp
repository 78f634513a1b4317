#include "contract/credentials.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <system_error>

namespace vantorra::contract {
namespace {

using platform::Fail;

constexpr std::string_view kUnavailable = "configuration file unavailable";
constexpr std::string_view kInvalid = "configuration invalid";

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Joins the non-empty parts with `separator`, without doubling one already at a part's end.
std::string JoinPath(char separator, std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!out.empty() && out.back() != separator) out += separator;
    out += part;
  }
  return out;
}

std::string DataDirectory(const PathEnvironment& env) {
  auto lookup = [&](std::string_view name) { return env.getenv ? env.getenv(name) : ""; };
  switch (env.os) {
    case OsKind::kWindows:
      if (std::string local = lookup("LOCALAPPDATA"); !local.empty()) return local;
      return JoinPath('\\', {env.home, "AppData", "Local"});
    case OsKind::kMacOS:
      return JoinPath('/', {env.home, "Library", "Application Support"});
    case OsKind::kOther:
      break;
  }
  if (std::string xdg = lookup("XDG_DATA_HOME"); !xdg.empty() && xdg.front() == '/') return xdg;
  return JoinPath('/', {env.home, ".local", "share"});
}

std::string GetEnv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value != nullptr ? value : "";
}

}  // namespace

platform::Result<std::string> ReadPrivateConfigText(const std::string& path) {
  std::error_code ec;
  std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return Fail(std::string(kUnavailable));

  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return Fail(std::string(kInvalid), "cannot open");
  std::string text(kMaxConfigBytes + 1, '\0');
  std::size_t total = 0;
  while (total < text.size()) {
    std::size_t n = std::fread(text.data() + total, 1, text.size() - total, file.get());
    if (n == 0) break;
    total += n;
  }
  if (std::ferror(file.get())) return Fail(std::string(kInvalid), "cannot read");
  if (total > kMaxConfigBytes) return Fail(std::string(kInvalid), "too long");
  text.resize(total);
  return text;
}

platform::Result<void> CheckBridgeConfig(const BridgeConfig& config) {
  if (config.Port < 1024 || config.Port > 65535) return Fail("invalid bridge port");
  if (config.Token.empty()) return Fail(std::string(kInvalid), "empty token");
  return {};
}

platform::Result<BridgeConfig> LoadBridgeConfig(const std::string& path) {
  BridgeConfig config;
  if (platform::Result<void> read = ReadPrivateConfig(path, config); !read) {
    return Fail(read.error());
  }
  if (platform::Result<void> valid = CheckBridgeConfig(config); !valid) return Fail(valid.error());
  return config;
}

std::string BridgeBase(std::int64_t port) {
  return "http://127.0.0.1:" + std::to_string(port);
}

PathEnvironment SystemPathEnvironment() {
  PathEnvironment env;
#if defined(_WIN32)
  env.os = OsKind::kWindows;
  env.home = GetEnv("USERPROFILE");
#elif defined(__APPLE__)
  env.os = OsKind::kMacOS;
  env.home = GetEnv("HOME");
#else
  env.os = OsKind::kOther;
  env.home = GetEnv("HOME");
#endif
  env.getenv = GetEnv;
  return env;
}

std::string DefaultBridgeConfigPath(const PathEnvironment& env) {
  const char separator = env.os == OsKind::kWindows ? '\\' : '/';
  return JoinPath(separator, {DataDirectory(env), "Halyra", "agent-bridge.json"});
}

std::string DefaultBridgeConfigPath() {
  return DefaultBridgeConfigPath(SystemPathEnvironment());
}

}  // namespace vantorra::contract
