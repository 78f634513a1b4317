// The devbridge program: the development browser bridge on 127.0.0.1. cmd/devbridge's main only
// calls DevbridgeMain.
//
//   devbridge --sites DIR [--listen 127.0.0.1:PORT] [--credentials PATH] [--accounts FILE]
//
// Start-up, in this order; each failure logs one line and exits 1: the sites folder and its
// hosts, the accounts file, a fresh random token, the server (listening), the credential file
// (port and token, owner-only; --credentials or the per-user default path), the log lines with
// the address and the warning that there is no egress guarantee. Then it serves until the
// process context ends (an interrupt or a termination request), closes every session, stops
// the server, removes its credential file and exits 0. A bad command line prints the usage and
// exits 2.
#pragma once

#include <iostream>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "internal/chromium/browser.h"
#include "internal/platform/context.h"
#include "internal/platform/error.h"

namespace vantorra::devbridge {

inline constexpr int kExitOK = 0;
inline constexpr int kExitFatal = 1;
inline constexpr int kExitUsage = 2;

struct CommandLine {
  std::string sites{};                 // --sites: one folder per host; required
  std::string listen = "127.0.0.1:0";  // --listen: 127.0.0.1 and a port (0: any free one)
  std::string credentials{};           // --credentials: the credential file; "" is the default
  std::string accounts{};              // --accounts: the accounts file; "" is the demo account
  bool help = false;                   // -h, --help

  friend bool operator==(const CommandLine&, const CommandLine&) = default;
};

// Parses the arguments after the program name. Flags take one or two dashes and a value as
// "--flag value" or "--flag=value"; a flag given twice keeps its last value. Codes (the detail is
// a one-line message): "flag_unknown", "flag_value_missing", "flag_value_invalid" (a --listen
// other than 127.0.0.1 with a port of 0 or 1024 to 65535), "flag_unexpected_argument",
// "flag_sites_required".
platform::Result<CommandLine> ParseCommandLine(std::span<const std::string> args);

std::string UsageText();

struct EntryOptions {
  std::ostream* out = &std::cout;  // the help text
  std::ostream* err = &std::cerr;  // the usage after a bad command line
  // The process context. Absent: one that ends on an interrupt or a termination request
  // (platform::StopSignals).
  std::optional<platform::Context> context{};
  // The credential file without --credentials; "" means contract::DefaultBridgeConfigPath().
  std::string default_credentials{};
  chromium::LaunchOptions browser{};
};

// Runs the program and returns its exit status. Blocks until the process context ends.
int DevbridgeMain(std::span<const std::string> args, EntryOptions options = {});

}  // namespace vantorra::devbridge
