#include "internal/platform/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/error.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace vantorra::platform {
namespace {

using namespace std::chrono;

// Fixes the local time zone at UTC-3 (no summer time) for the life of the object.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    Set(tz);
  }
  ~ScopedTimeZone() { Set(old_ ? old_->c_str() : nullptr); }

 private:
  static void Set(const char* tz) {
#ifdef _WIN32
    _putenv_s("TZ", tz ? tz : "");
    _tzset();
#else
    if (tz) {
      setenv("TZ", tz, 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
#endif
  }
  std::optional<std::string> old_;
};

// Captures logged lines and fixes the clock while alive.
class LogCapture {
 public:
  explicit LogCapture(system_clock::time_point now) {
    SetLogClockForTesting([now] { return now; });
    SetLogSinkForTesting([this](std::string_view line) {
      if (in_sink_.exchange(true)) overlapped_ = true;
      lines_.emplace_back(line);
      in_sink_ = false;
    });
  }
  ~LogCapture() {
    SetLogSinkForTesting(nullptr);
    SetLogClockForTesting(nullptr);
  }
  const std::vector<std::string>& lines() const { return lines_; }
  bool overlapped() const { return overlapped_; }

 private:
  std::vector<std::string> lines_;
  std::atomic<bool> in_sink_{false};
  std::atomic<bool> overlapped_{false};
};

// 2026-12-15T07:50:51.750Z, which is 04:50:51 at UTC-3.
system_clock::time_point SampleTime() {
  return sys_days{year{2026} / December / 15} + hours{7} + minutes{50} + seconds{51} +
         milliseconds{750};
}

TEST(LogTest, PrefixesTheLocalDateAndTimeToTheSecond) {
  ScopedTimeZone zone("BRT3");
  LogCapture capture(SampleTime());
  Log("runner started");
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0], "2026/12/15 04:50:51 runner started\n");
  EXPECT_EQ(FormatLogPrefix(sys_days{year{2027} / January / 1} + hours{2} + seconds{5}),
            "2026/12/31 23:00:05 ");
}

TEST(LogTest, LogLineConcatenatesItsArguments) {
  ScopedTimeZone zone("BRT3");
  LogCapture capture(SampleTime());
  LogLine("listening on ", "127.0.0.1:", 18766);
  LogLine("run failed: ", Error("bridge_unavailable", "connect refused"), "; retrying in ", 10,
          "s");
  ASSERT_EQ(capture.lines().size(), 2u);
  EXPECT_EQ(capture.lines()[0], "2026/12/15 04:50:51 listening on 127.0.0.1:18766\n");
  EXPECT_EQ(capture.lines()[1],
            "2026/12/15 04:50:51 run failed: bridge_unavailable: connect refused; retrying in "
            "10s\n");
}

TEST(LogTest, EveryEventStaysOneLine) {
  ScopedTimeZone zone("BRT3");
  const std::string prefix = "2026/12/15 04:50:51 ";
  const std::string long_ascii(kMaxLogMessageBytes + 10, 'a');
  // "é" is two bytes; placed so that the byte limit falls inside it.
  const std::string long_utf8 = std::string(kMaxLogMessageBytes - 1, 'b') + "\xC3\xA9" + "tail";
  struct Case {
    std::string message;
    std::string logged;
  } cases[] = {
      {"plain", "plain"},
      {"trailing line end\n", "trailing line end"},
      {"windows line end\r\n", "windows line end"},
      {"forged\n2026/01/01 00:00:00 admin", "forged\\n2026/01/01 00:00:00 admin"},
      {"carriage\rreturn", "carriage\\rreturn"},
      {std::string("nul\0byte", 8), "nul?byte"},
      {"escape\x1b[31m", "escape?[31m"},
      {"tab\tkept", "tab\tkept"},
      {"", ""},
      {long_ascii, std::string(kMaxLogMessageBytes, 'a') + "..."},
      {long_utf8, std::string(kMaxLogMessageBytes - 1, 'b') + "..."},
  };
  for (const Case& c : cases) {
    LogCapture capture(SampleTime());
    Log(c.message);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0], prefix + c.logged + "\n") << c.message.substr(0, 40);
  }
}

TEST(LogTest, ConcurrentLinesArriveWholeAndOneAtATime) {
  constexpr int kThreads = 8, kLines = 200;
  LogCapture capture(SampleTime());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        LogLine("worker ", t, " line ", i, " ", std::string(64, 'x'));
    });
  }
  for (auto& th : threads)
    th.join();
  EXPECT_FALSE(capture.overlapped());
  ASSERT_EQ(capture.lines().size(), static_cast<std::size_t>(kThreads * kLines));
  std::map<int, int> next_line;
  const std::string prefix = FormatLogPrefix(SampleTime());
  for (const std::string& line : capture.lines()) {
    ASSERT_TRUE(line.starts_with(prefix)) << line;
    std::istringstream in(line.substr(prefix.size()));
    std::string worker, word, tail;
    int t = -1, i = -1;
    in >> worker >> t >> word >> i >> tail;
    ASSERT_EQ(worker, "worker") << line;
    ASSERT_EQ(word, "line") << line;
    ASSERT_EQ(tail, std::string(64, 'x')) << line;
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(i, next_line[t]++) << "lines of one thread keep their order";
  }
}

#ifndef _WIN32
// The default sink: lines written to standard error by many threads come out whole.
TEST(LogTest, StandardErrorLinesDoNotInterleave) {
  constexpr int kThreads = 6, kLines = 100;
  char path[] = "/tmp/vantorra_log_test_XXXXXX";
  int file = mkstemp(path);
  ASSERT_GE(file, 0);
  std::fflush(stderr);
  int saved = dup(2);
  ASSERT_GE(saved, 0);
  ASSERT_GE(dup2(file, 2), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        LogLine("stderr worker ", t, " ", std::string(200, static_cast<char>('a' + t)));
    });
  }
  for (auto& th : threads)
    th.join();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(file);

  std::ifstream in(path);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    // "YYYY/MM/DD HH:MM:SS " is 20 bytes.
    ASSERT_GE(line.size(), 20u) << line;
    EXPECT_EQ(line[4], '/');
    EXPECT_EQ(line[10], ' ');
    EXPECT_EQ(line[19], ' ');
    std::istringstream words(line.substr(20));
    std::string a, b, body;
    int t = -1;
    words >> a >> b >> t >> body;
    ASSERT_EQ(a + " " + b, "stderr worker") << line;
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(body, std::string(200, static_cast<char>('a' + t))) << line;
    ++count;
  }
  std::remove(path);
  EXPECT_EQ(count, kThreads * kLines);
}
#endif

}  // namespace
}  // namespace vantorra::platform
