// A program started by a test as a child process of its own (POSIX), with its standard output
// and error in a log file, ended and reaped by the destructor. Header-only and test-only.
//
//   ChildProcess p({"/path/devplane", "serve", "--data", dir}, dir + "/devplane.log");
//   p.Kill();                       // SIGKILL, as a crash would end it
//   int status = p.Wait(10s);       // the exit status, or -1
//
// The child leads a process group of its own; the destructor kills the whole group, so that
// what a script started ends with it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vantorra::devplane::test {

class ChildProcess {
 public:
  ChildProcess(std::vector<std::string> argv, const std::string& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The test process holds listening sockets; the child gets none of them.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char*> args;
    for (std::string& a : argv)
      args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (::posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), environ) != 0) {
      ADD_FAILURE() << "cannot start " << argv[0];
      pid_ = -1;
    }
    group_ = pid_;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  ~ChildProcess() {
    if (pid_ > 0) {
      ::kill(-group_, SIGKILL);
      (void)Wait(std::chrono::seconds(10));
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The child's process id while it runs, else -1.
  pid_t Pid() const { return pid_; }

  void Kill() { Signal(SIGKILL); }
  void Terminate() { Signal(SIGTERM); }
  void Signal(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
  }

  // Waits up to `limit` for the child to end; its exit status, 128 + the signal that ended it,
  // or -1 when it still runs.
  int Wait(std::chrono::steady_clock::duration limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
      int status = 0;
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        ::kill(-group_, SIGKILL);  // what it left running
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= until) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  pid_t group_ = -1;  // the child's process group, ended with it
};

}  // namespace vantorra::devplane::test
