#include "internal/runner/flags.h"

#include <optional>
#include <utility>

namespace vantorra::runner {
namespace {

using platform::Fail;

enum class Kind { kBool, kPath };

struct FlagInfo {
  std::string_view name;
  Kind kind;
  std::string_view help;
};

// In the order the usage text lists them.
constexpr FlagInfo kFlags[] = {
    {"bridge-config", Kind::kPath, "Halyra local bridge credential file"},
    {"config", Kind::kPath, "local pairing configuration"},
    {"fixture-once", Kind::kBool, "process at most one synthetic fixture job and exit"},
    {"fixture-repo", Kind::kPath,
     "opt in to synthetic fixture jobs using this trusted local checkout (Linux)"},
    {"secret-broker", Kind::kPath, "optional local executable for one-use secrets"},
    {"version", Kind::kBool, "print release version"},
};

const FlagInfo* Find(std::string_view name) {
  for (const FlagInfo& info : kFlags) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

// The boolean `text` stands for, or nullopt when it stands for none.
std::optional<bool> ParseBool(std::string_view text) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (text == f) return false;
  }
  return std::nullopt;
}

std::string* PathOf(Flags& flags, std::string_view name) {
  if (name == "config") return &flags.config;
  if (name == "bridge-config") return &flags.bridge_config;
  if (name == "secret-broker") return &flags.secret_broker;
  return &flags.fixture_repo;
}

bool* BoolOf(Flags& flags, std::string_view name) {
  return name == "version" ? &flags.version : &flags.fixture_once;
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

Result<Flags> ParseFlags(std::span<const std::string> args, std::string default_bridge_config) {
  Flags flags;
  flags.bridge_config = std::move(default_bridge_config);
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') {
      return Fail(std::string(kFlagUnexpectedArgument), "unexpected argument: " + args[i]);
    }
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    if (name.empty()) {  // "--" ends the flags; nothing may follow
      if (i + 1 < args.size()) {
        return Fail(std::string(kFlagUnexpectedArgument), "unexpected argument: " + args[i + 1]);
      }
      break;
    }
    if (name[0] == '-' || name[0] == '=') {
      return Fail(std::string(kFlagSyntax), "bad flag syntax: " + args[i]);
    }
    std::optional<std::string_view> value;
    if (std::size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const FlagInfo* flag = Find(name);
    if (flag == nullptr) {
      if (name == "h" || name == "help") return Fail(std::string(kFlagHelp));
      return Fail(std::string(kFlagUnknown),
                  "flag provided but not defined: -" + std::string(name));
    }
    if (flag->kind == Kind::kBool) {
      std::optional<bool> on = value ? ParseBool(*value) : std::optional<bool>(true);
      if (!on) {
        return Fail(std::string(kFlagValueInvalid),
                    "invalid boolean value " + Quoted(*value) + " for -" + std::string(name));
      }
      *BoolOf(flags, name) = *on;
      continue;
    }
    if (!value) {
      if (i + 1 == args.size()) {
        return Fail(std::string(kFlagValueMissing),
                    "flag needs an argument: -" + std::string(name));
      }
      value = args[++i];
    }
    *PathOf(flags, name) = std::string(*value);
  }
  return flags;
}

std::string UsageText(std::string_view default_bridge_config) {
  std::string out = "Usage of runner:\n";
  for (const FlagInfo& info : kFlags) {
    out += "  -";
    out += info.name;
    if (info.kind == Kind::kPath) out += " path";
    out += "\n    \t";
    out += info.help;
    if (info.name == "config") out += " (default \"runner.json\")";
    if (info.name == "bridge-config") out += " (default " + Quoted(default_bridge_config) + ")";
    out += '\n';
  }
  return out;
}

}  // namespace vantorra::runner
