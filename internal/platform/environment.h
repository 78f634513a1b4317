// The process's own environment variables, for the few values handed to a program that way.
//
//   std::optional<std::string> key = TakeEnvironmentVariable("VANTORRA_RELAY_PROBE_KEY");
//   // the variable is gone: child processes started later never see it
//
// Changing the environment is not safe while another thread reads or changes it (getenv,
// setenv, starting a child process): call these at start-up, before other threads exist.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantorra::platform {

// The value of `name`, or nullopt when it is not set (a set but empty variable gives "").
std::optional<std::string> GetEnvironmentVariable(std::string_view name);

// Removes `name` from the process's environment and returns the value it had, or nullopt when
// it was not set.
std::optional<std::string> TakeEnvironmentVariable(std::string_view name);

}  // namespace vantorra::platform
