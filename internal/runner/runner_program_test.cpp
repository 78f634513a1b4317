// Tests of the built runner program (cmd/runner): each starts the binary as a child process
// with a private working directory and environment, and reads its exit status and output.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/version.h"
#include "internal/runner/test_support.h"
#include "internal/testing/loopback_tcp.h"

#ifndef RUNNER_BINARY
#error "RUNNER_BINARY must name the built runner program"
#endif

namespace vantorra::runner {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using vantorra::testing::ClosedPort;
using Clock = std::chrono::steady_clock;

// Reads one pipe to its end on a thread of its own.
class PipeReader {
 public:
  explicit PipeReader(int fd) : fd_(fd), thread_([this] { Read(); }) {}
  ~PipeReader() {
    thread_.join();
    ::close(fd_);
  }

  std::string Text() const {
    std::lock_guard lock(mu_);
    return text_;
  }
  // Waits until the text contains `needle` or the pipe ends; true when it contains it.
  bool WaitFor(std::string_view needle, Clock::duration timeout) const {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, timeout,
                      [&] { return ended_ || text_.find(needle) != std::string::npos; });
    return text_.find(needle) != std::string::npos;
  }
  // Waits until the pipe ends (every writer closed it); false when `timeout` passed first.
  bool WaitEnded(Clock::duration timeout) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return ended_; });
  }

 private:
  void Read() {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard lock(mu_);
      if (n <= 0) {
        ended_ = true;
        changed_.notify_all();
        return;
      }
      text_.append(buf, static_cast<std::size_t>(n));
      changed_.notify_all();
    }
  }

  int fd_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::string text_;    // guarded by mu_
  bool ended_ = false;  // guarded by mu_
  std::thread thread_;
};

// The runner program started with `args` in `dir`, with HOME set to `dir` and only the
// environment it needs. Killed and reaped by the destructor if still running.
class RunnerProcess {
 public:
  RunnerProcess(const std::vector<std::string>& args, const std::string& dir,
                std::vector<std::string> env = {}) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The test process holds listening sockets of its fakes; the child gets none of them.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

    env.push_back("HOME=" + dir);
    for (const char* name :
         {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "TZ"}) {
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    std::vector<std::string> argv_text = {RUNNER_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (std::string& a : argv_text)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);

    int spawned = ::posix_spawn(&pid_, RUNNER_BINARY, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    stdout_.emplace(out[0]);
    stderr_.emplace(err[0]);
    if (spawned != 0) {
      ADD_FAILURE() << "posix_spawn: " << spawned;
      pid_ = -1;
    }
  }
  ~RunnerProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  // The exit status once the program has ended within `timeout`; nullopt otherwise (or when it
  // was ended by a signal).
  std::optional<int> Wait(Clock::duration timeout) {
    Clock::time_point deadline = Clock::now() + timeout;
    while (!status_ && pid_ > 0) {
      int status = 0;
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        status_ = status;
        break;
      }
      if (Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(5ms);
    }
    if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
    // The program has ended, but the readers may not have taken its last output yet: what it
    // wrote is all there once both pipes have ended.
    if (!stdout_->WaitEnded(deadline - Clock::now()) ||
        !stderr_->WaitEnded(deadline - Clock::now())) {
      return std::nullopt;
    }
    return WEXITSTATUS(*status_);
  }

  void Signal(int signal) { ::kill(pid_, signal); }
  std::string Out() const { return stdout_->Text(); }
  std::string Err() const { return stderr_->Text(); }
  const PipeReader& ErrReader() const { return *stderr_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::optional<PipeReader> stdout_, stderr_;
};

// Generous: the program's start-up and shut-down take milliseconds; the limit only keeps a
// broken build from hanging the test.
constexpr Clock::duration kLimit = 20s;

// The messages of the log lines in `text`, each checked for the date and time prefix.
std::vector<std::string> LogMessages(const std::string& text) {
  static const std::regex line(R"((\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}) (.*))");
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string one = text.substr(start, end - start);
    std::smatch m;
    if (std::regex_match(one, m, line)) {
      out.push_back(m[2]);
    } else {
      ADD_FAILURE() << "not a log line: " << one;
    }
    start = end + 1;
  }
  return out;
}

TEST(RunnerProgram, VersionPrintsTheReleaseVersion) {
  TempDir dir;
  RunnerProcess runner({"-version"}, dir.Path(""));
  EXPECT_EQ(runner.Wait(kLimit), 0);
  EXPECT_EQ(runner.Out(), std::string(platform::ReleaseVersion()) + "\n");
  EXPECT_THAT(runner.Out(), ::testing::MatchesRegex("[0-9a-f]{40}\n"));
  EXPECT_EQ(runner.Err(), "");
}

TEST(RunnerProgram, ABadCommandLineShowsTheUsage) {
  const std::vector<std::vector<std::string>> lines = {
      {"-nope"}, {"-version=perhaps"}, {"-config"}, {"extra"}};
  for (const std::vector<std::string>& args : lines) {
    TempDir dir;
    RunnerProcess runner(args, dir.Path(""));
    std::optional<int> status = runner.Wait(kLimit);
    ASSERT_TRUE(status) << args[0];
    EXPECT_NE(*status, 0) << args[0];
    EXPECT_EQ(runner.Out(), "") << args[0];
    EXPECT_THAT(runner.Err(), ::testing::HasSubstr("Usage of runner:\n")) << args[0];
    EXPECT_THAT(runner.Err(), ::testing::HasSubstr("-bridge-config path")) << args[0];
  }
}

struct FatalCase {
  const char* name;
  std::string pairing;  // runner.json in the working directory; "" for none
  std::string bridge;   // agent-bridge.json in the working directory; "" for none
  std::vector<std::string> args;
  std::string want;  // the one log line's message
};

TEST(RunnerProgram, EachStartUpErrorLogsOneLineAndExits1) {
  const std::string pairing =
      R"({"control_plane":"https://cp.example.com","token":"t","workflow_public_key":"k"})";
  const std::string bridge = R"({"port":18000,"token":"b"})";
  const std::vector<std::string> with_bridge = {"-bridge-config", "agent-bridge.json"};
  auto args = [&](std::vector<std::string> extra) {
    std::vector<std::string> out = with_bridge;
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
  };
  const std::vector<FatalCase> cases = {
      {"missing pairing file", "", bridge, with_bridge, "configuration file unavailable"},
      {"pairing file elsewhere", pairing, bridge, args({"-config", "missing/runner.json"}),
       "configuration file unavailable"},
      {"pairing file not json", "control_plane=x", bridge, with_bridge, "configuration invalid"},
      {"pairing file too long", pairing + std::string(16384, ' '), bridge, with_bridge,
       "configuration invalid"},
      {"missing credential file", pairing, "", with_bridge, "configuration file unavailable"},
      {"default credential file absent", pairing, "", {}, "configuration file unavailable"},
      {"invalid bridge port", pairing, R"({"port":80,"token":"b"})", with_bridge,
       "invalid bridge port"},
      {"empty bridge token", pairing, R"({"port":18000,"token":""})", with_bridge,
       "configuration invalid"},
      {"control plane with a path", R"({"control_plane":"https://cp.example.com/","token":"t"})",
       bridge, with_bridge, "endpoint_invalid"},
      {"control plane without tls", R"({"control_plane":"http://cp.example.com","token":"t"})",
       bridge, with_bridge, "control_plane_tls_required"},
      {"fixture-once alone", pairing, bridge, args({"-fixture-once"}),
       "fixture-once requires fixture-repo"},
      {"fixture-repo before the bridge", pairing, "", args({"-fixture-repo", "/src/fixtures"}),
       "fixture worker is not available in this build"},
      {"pairing before fixture mode", "", "", args({"-fixture-repo", "/src/fixtures"}),
       "configuration file unavailable"},
  };
  for (const FatalCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!c.pairing.empty()) dir.Write("runner.json", c.pairing);
    if (!c.bridge.empty()) dir.Write("agent-bridge.json", c.bridge);
    RunnerProcess runner(c.args, dir.Path(""));
    EXPECT_EQ(runner.Wait(kLimit), 1);
    EXPECT_THAT(LogMessages(runner.Err()), ::testing::ElementsAre(c.want));
    EXPECT_EQ(runner.Out(), "");
  }
}

TEST(RunnerProgram, AStopRequestDuringTheRetryWaitEndsTheRunnerWithStatus0) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    TempDir dir;
    // Neither partner is reachable, so the first Run fails and the 10-second wait begins.
    ClosedPort control_plane;
    ClosedPort bridge;
    dir.Write("runner.json", R"({"control_plane":")" + control_plane.Base() + R"(","token":"t"})");
    dir.Write("agent-bridge.json", R"({"port":)" + bridge.PortText() + R"(,"token":"b"})");
    RunnerProcess runner({"--bridge-config=agent-bridge.json"}, dir.Path(""),
                         {"VANTORRA_RELAY_PROBE_KEY=" + std::string(64, 'a')});
    ASSERT_TRUE(runner.ErrReader().WaitFor("retrying in 10 seconds", kLimit)) << runner.Err();

    runner.Signal(signal);
    // Well under the 10-second wait: only an interrupted wait ends this soon.
    std::optional<int> status = runner.Wait(5s);
    ASSERT_TRUE(status) << "the runner did not end within 5 s of the stop request";
    EXPECT_EQ(*status, 0);
    // The program's relay has the one fixed address, so another runner on this machine (or a
    // test running beside this one) may hold it: then this runner goes on without it.
    EXPECT_THAT(
        LogMessages(runner.Err()),
        ::testing::ElementsAre(
            ::testing::AnyOf("local relay listening at http://127.0.0.1:18766",
                             "relay unavailable; another runner may already be using the port"),
            "Runner " + std::string(platform::ReleaseVersion()) + " started",
            "Runner waiting (bridge_unavailable); retrying in 10 seconds. Check Halyra, "
            "network and pairing configuration."));
    EXPECT_EQ(runner.Out(), "");
  }
}

}  // namespace
}  // namespace vantorra::runner
