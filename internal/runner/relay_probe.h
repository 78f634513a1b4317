// The relay probe key: 32 bytes the workbench hands to the runner it starts, in the environment
// variable VANTORRA_RELAY_PROBE_KEY as 64 hexadecimal digits, so that only that runner's relay
// can answer the workbench's probe.
//
//   engine.RelayProbeKey = TakeRelayProbeKey();  // once, at start-up, before other threads
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantorra::runner {

inline constexpr std::string_view kRelayProbeKeyVariable = "VANTORRA_RELAY_PROBE_KEY";
inline constexpr std::size_t kRelayProbeKeyBytes = 32;

// Removes VANTORRA_RELAY_PROBE_KEY from the process's environment whether or not it is valid,
// so that no child process started later (such as the secret broker) sees it, and returns its
// 32 bytes when the value is the hexadecimal form (either case) of exactly 32 bytes; otherwise,
// and without the variable, the empty key. Changes the environment: call from the entry before
// other threads start.
std::string TakeRelayProbeKey();

}  // namespace vantorra::runner
