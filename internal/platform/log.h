// The process-wide logger: one line per event on standard error, prefixed with the local date
// and time to the second.
//
//   LogLine("listening on ", addr);     // "2026/12/15 04:50:51 listening on 127.0.0.1:18766"
//   LogLine("task ended: ", err);       // an Error prints as its code and detail
//
// Log events, codes and short identifiers only: never a secret, a token, a request or reply
// body, or page text. A message is cut to kMaxLogMessageBytes, and its line ends and other
// control characters are escaped, so that one event is always exactly one line.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>

namespace vantorra::platform {

// Longer messages are cut (at a UTF-8 character boundary) and end with "...".
inline constexpr std::size_t kMaxLogMessageBytes = 1024;

// Writes "YYYY/MM/DD HH:MM:SS " + `message` + "\n" in one piece. Safe from any thread; lines
// from concurrent callers never interleave. Blocks only on the write to standard error.
void Log(std::string_view message);

// Log of its arguments written one after another with operator<<, without separators.
template <class... Args>
void LogLine(const Args&... args) {
  std::ostringstream out;
  (out << ... << args);
  Log(out.view());
}

// The prefix of a line logged at `t`, in the local time zone: "YYYY/MM/DD HH:MM:SS ".
std::string FormatLogPrefix(std::chrono::system_clock::time_point t);

// Test-only hooks; pass nullptr to restore the default. The sink receives each whole line,
// prefix and final "\n" included, one call per line, never two calls at once.
void SetLogSinkForTesting(std::function<void(std::string_view line)> sink);
// Replaces the clock that stamps each line (the time is still shown in the local time zone).
void SetLogClockForTesting(std::function<std::chrono::system_clock::time_point()> now);

}  // namespace vantorra::platform
