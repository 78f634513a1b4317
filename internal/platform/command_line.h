// The command-line conventions of the development programs (devbridge, devplane): flags of one
// or two dashes with a value as "--name value" or "--name=value", "-h" and "--help" asking for
// the usage, and a listening address on 127.0.0.1.
//
//   for (std::size_t i = 0; i < args.size(); ++i) {
//     Result<CommandFlag> flag = ReadFlag(args, i, [](std::string_view n) { return n == "sites";
//     }); if (!flag) return Fail(std::move(flag.error())); if (flag->help) { help = true; continue;
//     } sites = flag->value;
//   }
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "internal/platform/error.h"

namespace vantorra::platform {

// One flag of a command line and its value.
struct CommandFlag {
  std::string name{};   // without its dashes
  std::string value{};  // "" for a call for help
  bool help = false;    // "-h" or "--help" (whatever follows a "=" in it)
};

// Reads the flag at `args[i]` (an argument of two or more characters starting with "-"): its
// name after one or two dashes, and its value after "=" or else in the next argument, which `i`
// then moves to. `known(name)` says whether the program takes the flag. Codes (the detail is a
// one-line message naming the argument): "flag_unknown", "flag_value_missing".
template <class Known>
Result<CommandFlag> ReadFlag(std::span<const std::string> args, std::size_t& i, Known&& known) {
  const std::string_view arg = args[i];
  std::string_view name = arg.substr(arg.starts_with("--") ? 2 : 1);
  std::optional<std::string> value;
  if (std::size_t eq = name.find('='); eq != std::string_view::npos) {
    value = std::string(name.substr(eq + 1));
    name = name.substr(0, eq);
  }
  if (name == "h" || name == "help") return CommandFlag{.name = std::string(name), .help = true};
  if (!known(name)) return Fail("flag_unknown", "unknown flag: " + std::string(arg));
  if (!value) {
    if (i + 1 >= args.size()) {
      return Fail("flag_value_missing", "flag needs a value: " + std::string(arg));
    }
    value = args[++i];
  }
  return CommandFlag{.name = std::string(name), .value = std::move(*value)};
}

// Accepts a --listen value of "127.0.0.1:PORT", PORT in decimal digits and 0 (any free port) or
// 1024 to 65535. Code: "flag_value_invalid".
Result<void> CheckListenFlag(std::string_view listen);

}  // namespace vantorra::platform
