// The runner's command line. Flags take one or two dashes; a value follows as "-flag value" or
// "-flag=value"; a boolean flag alone means true and takes a value only as "-flag=false". "--"
// ends the flags. The runner takes no other arguments.
//
//   Result<Flags> flags = ParseFlags(args, contract::DefaultBridgeConfigPath());
//   if (!flags) { err << flags.error().detail() << '\n' << UsageText(default_path); return 2; }
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "internal/platform/error.h"

namespace vantorra::runner {

using platform::Result;

struct Flags {
  bool version = false;                // -version: print the release version
  std::string config = "runner.json";  // -config: the pairing file
  std::string bridge_config{};         // -bridge-config: the bridge credential file
  std::string secret_broker{};         // -secret-broker: executable for one-use secrets
  std::string fixture_repo{};          // -fixture-repo: fixture-worker mode (Linux)
  bool fixture_once = false;           // -fixture-once: at most one fixture job

  friend bool operator==(const Flags&, const Flags&) = default;
};

// Codes of ParseFlags. The error's detail is a one-line message for the user, naming the flag.
inline constexpr std::string_view kFlagHelp = "flag_help";  // -h or -help: show the usage
inline constexpr std::string_view kFlagUnknown = "flag_unknown";
inline constexpr std::string_view kFlagSyntax = "flag_syntax";  // "---x", "-=x"
inline constexpr std::string_view kFlagValueMissing = "flag_value_missing";
inline constexpr std::string_view kFlagValueInvalid = "flag_value_invalid";  // "-version=maybe"
inline constexpr std::string_view kFlagUnexpectedArgument = "flag_unexpected_argument";

// Parses the arguments after the program name. `default_bridge_config` is the default of
// -bridge-config. A flag given twice keeps its last value. Boolean values are 1, 0, t, f, T, F,
// true, false, TRUE, FALSE, True and False.
Result<Flags> ParseFlags(std::span<const std::string> args, std::string default_bridge_config);

// The usage text: one entry per flag with its value kind, help text and default.
std::string UsageText(std::string_view default_bridge_config);

}  // namespace vantorra::runner
