// The runner program's entry: the command line, the start-up checks, the work loop and the
// orderly shut-down. cmd/runner's main only calls RunnerMain.
//
//   int main(int argc, char** argv) {
//     std::vector<std::string> args(argv + 1, argv + argc);
//     return vantorra::runner::RunnerMain(args);
//   }
//
// Start-up, in this order; each failure logs one line and exits 1:
//   flags (a bad command line prints the usage text and exits 2; -version prints the release
//   version and exits 0), the pairing file, fixture-worker mode, -fixture-once without
//   -fixture-repo, the bridge client, the control-plane client, the relay probe key and the
//   Engine, the process context, the local relay, "Runner <version> started".
// Then, until the process context ends: Engine::Run; an error while the context lives logs
// "Runner waiting (<code>); retrying in 10 seconds. ..." and the runner waits 10 s (or until
// the context ends) before the next Run. When the context ends: the relay stops, the signal
// handling is released, exit status 0.
#pragma once

#include <chrono>
#include <iostream>
#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "internal/platform/context.h"
#include "internal/runner/engine.h"
#include "internal/runner/relay.h"

namespace vantorra::runner {

inline constexpr int kExitOK = 0;
inline constexpr int kExitFatal = 1;  // a start-up error
inline constexpr int kExitUsage = 2;  // a bad command line

// The fixture worker runs only on Linux.
#if defined(__linux__)
inline constexpr bool kFixtureWorkerSupported = true;
#else
inline constexpr bool kFixtureWorkerSupported = false;
#endif

// What RunnerMain works with besides its arguments; the defaults are the real program's.
struct EntryOptions {
  std::ostream* out = &std::cout;  // the -version line and the -help text
  std::ostream* err = &std::cerr;  // the usage text after a bad command line
  // The process context. Absent: one that ends on an interrupt (Ctrl+C) or a termination
  // request (platform::StopSignals), released at shut-down.
  std::optional<Context> context{};
  // The wait after Run returned with an error.
  platform::Clock::duration retry_wait = std::chrono::seconds(10);
  EngineSettings engine{};
  // The local relay's settings; its address is "127.0.0.1:18766" unless a test listens on
  // another port (the relay refuses any other host).
  RelayOptions relay{};
  bool fixture_worker_supported = kFixtureWorkerSupported;
  // The default of -bridge-config; empty means contract::DefaultBridgeConfigPath().
  std::string default_bridge_config{};
};

// Runs the runner program with the arguments after the program name and returns its exit
// status. Blocks until the process context ends (or a start-up error). Logs through the
// process-wide logger; takes VANTORRA_RELAY_PROBE_KEY out of the environment, so call it on
// the main thread before other threads touch the environment.
int RunnerMain(std::span<const std::string> args, EntryOptions options = {});

}  // namespace vantorra::runner
