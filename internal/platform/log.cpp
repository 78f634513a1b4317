#include "internal/platform/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <utility>

namespace vantorra::platform {

namespace {

struct Logger {
  std::mutex mu;
  std::function<void(std::string_view)> sink;                  // guarded by mu; null: stderr
  std::function<std::chrono::system_clock::time_point()> now;  // guarded by mu; null: real
};

Logger& TheLogger() {
  static Logger logger;
  return logger;
}

void WriteStderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

bool IsContinuationByte(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Appends `message` cut to kMaxLogMessageBytes, with "\n", "\r" escaped and every other
// control character (tab excepted) shown as "?"; a single trailing line end is dropped.
void AppendMessage(std::string& line, std::string_view message) {
  if (message.ends_with('\n')) message.remove_suffix(1);
  if (message.ends_with('\r')) message.remove_suffix(1);
  bool cut = false;
  if (message.size() > kMaxLogMessageBytes) {
    std::size_t end = kMaxLogMessageBytes;
    while (end > 0 && IsContinuationByte(static_cast<unsigned char>(message[end])))
      --end;
    message = message.substr(0, end);
    cut = true;
  }
  for (char ch : message) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
      line += '?';
    } else {
      line += ch;
    }
  }
  if (cut) line += "...";
}

}  // namespace

std::string FormatLogPrefix(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
#ifdef _WIN32
  if (localtime_s(&local, &secs) != 0) local = std::tm{};
#else
  if (localtime_r(&secs, &local) == nullptr) local = std::tm{};
#endif
  char buf[96];
  int n = std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (n < 0) return std::string();
  return std::string(buf, static_cast<std::size_t>(n) < sizeof buf ? n : sizeof buf - 1);
}

void Log(std::string_view message) {
  Logger& logger = TheLogger();
  std::lock_guard lock(logger.mu);
  std::string line = FormatLogPrefix(logger.now ? logger.now() : std::chrono::system_clock::now());
  line.reserve(line.size() + message.size() + 8);
  AppendMessage(line, message);
  line += '\n';
  if (logger.sink) {
    logger.sink(line);
  } else {
    WriteStderr(line);
  }
}

void SetLogSinkForTesting(std::function<void(std::string_view line)> sink) {
  Logger& logger = TheLogger();
  std::lock_guard lock(logger.mu);
  logger.sink = std::move(sink);
}

void SetLogClockForTesting(std::function<std::chrono::system_clock::time_point()> now) {
  Logger& logger = TheLogger();
  std::lock_guard lock(logger.mu);
  logger.now = std::move(now);
}

}  // namespace vantorra::platform
