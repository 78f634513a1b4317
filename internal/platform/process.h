// Child processes: an executable started with an explicit argument list and environment, its
// standard streams on the null device, killed at once on request, and waited for by one owner.
//
//   Result<std::unique_ptr<ChildProcess>> child = ChildProcess::Spawn({.path = exe, .args = args,
//                                                                     .environment = env});
//   std::thread watcher([&] { ExitStatus status = (*child)->Wait(); ... });
//   (*child)->Kill();  // from any thread; never signals a process that was already reaped
//
// POSIX implementation only (posix_spawn, waitid). The child inherits no descriptor but its
// three standard streams, and works in the caller's working folder.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/error.h"

namespace vantorra::platform {

// Codes of ChildProcess.
inline constexpr std::string_view kProcessStartFailed = "process_start_failed";
inline constexpr std::string_view kProcessFinished = "process_finished";
inline constexpr std::string_view kProcessKillFailed = "process_kill_failed";

struct SpawnOptions {
  std::string path{};                      // the executable; used as it is (no PATH search)
  std::vector<std::string> args{};         // the arguments after the program name
  std::vector<std::string> environment{};  // the child's whole environment, "NAME=value" entries
};

// How a child ended.
struct ExitStatus {
  bool exited = false;  // it called exit: `code` holds its status
  int code = 0;
  bool signaled = false;  // a signal ended it: `signal` holds its number
  int signal = 0;

  // Exit status 0.
  bool Success() const { return exited && code == 0; }
  // Ended by the signal Kill sends.
  bool Killed() const;
};

class ChildProcess {
 public:
  // Starts the child. Its standard input, output and error are the null device. Code:
  // kProcessStartFailed (the executable is missing or cannot be run, or the system refused; the
  // detail says why).
  static Result<std::unique_ptr<ChildProcess>> Spawn(const SpawnOptions& options);

  // Kills the child if it still runs, then waits for it (never leaves a zombie behind).
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int Id() const { return pid_; }

  // Forced termination (SIGKILL), at once; returns without waiting. kProcessFinished when the
  // child was already reaped by Wait, kProcessKillFailed when the system refused. Any thread,
  // also while another thread is blocked in Wait; quick and never blocking, so it may run from
  // a Context's OnDone callback.
  Result<void> Kill();

  // Blocks until the child ends and reaps it; later calls return the same status at once. One
  // thread waits at a time (the owner's exit watcher).
  ExitStatus Wait();

 private:
  explicit ChildProcess(int pid) : pid_(pid) {}

  const int pid_;
  std::mutex mu_;        // orders Kill against the reaping of the child
  bool reaped_ = false;  // guarded by mu_
  ExitStatus status_{};  // guarded by mu_; valid once reaped_
};

// The process's own environment as "NAME=value" entries, in the system's order. Read it while
// no other thread changes the environment.
std::vector<std::string> CurrentEnvironment();

// `environment` without every entry of the variable `name` (an entry "NAME=..." or a bare
// "NAME").
std::vector<std::string> WithoutVariable(std::vector<std::string> environment,
                                         std::string_view name);

// The absolute path of the running program's own executable. Code: "executable_unavailable".
Result<std::string> ExecutablePath();

// The first executable regular file named `name` in the folders of PATH, or "" when there is
// none (a name with a '/' is not searched).
std::string FindInPath(std::string_view name);

}  // namespace vantorra::platform
