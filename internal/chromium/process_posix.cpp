// POSIX implementation of process.h: a socket pair carries the DevTools pipe (both of the
// child's fds 3 and 4 are its end), posix_spawn starts the child in a process group of its own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "internal/chromium/process.h"
#include "internal/platform/files.h"

extern char** environ;

namespace vantorra::chromium {

namespace {

using platform::Fail;

std::string ErrnoText(int err) {
  return std::strerror(err);
}

// One end of a connected stream socket.
class SocketStream final : public PipeStream {
 public:
  explicit SocketStream(int fd) : fd_(fd) {}
  ~SocketStream() override {
    if (fd_ >= 0) ::close(fd_);
  }
  SocketStream(const SocketStream&) = delete;
  SocketStream& operator=(const SocketStream&) = delete;

  Result<void> Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      if (interrupted_.load()) return Fail(std::string(kPipeClosed));
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) {
          return Fail(std::string(kPipeClosed));
        }
        return Fail(std::string(kPipeFailed), ErrnoText(errno));
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  Result<std::size_t> Read(char* buffer, std::size_t size) override {
    for (;;) {
      if (interrupted_.load()) return std::size_t{0};
      ssize_t n = ::recv(fd_, buffer, size, 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno == ECONNRESET) return std::size_t{0};
      return Fail(std::string(kPipeFailed), ErrnoText(errno));
    }
  }

  void Interrupt() override {
    interrupted_.store(true);
    ::shutdown(fd_, SHUT_RDWR);  // wakes blocked recv and send on every thread
  }

 private:
  int fd_ = -1;
  std::atomic<bool> interrupted_{false};
};

class PosixBrowserProcess final : public BrowserProcess {
 public:
  PosixBrowserProcess(int fd, pid_t pid) : stream_(fd), pid_(pid) {}
  ~PosixBrowserProcess() override {
    Kill();
    Reap(std::chrono::seconds(5));
  }

  Result<void> Write(std::string_view bytes) override { return stream_.Write(bytes); }
  Result<std::size_t> Read(char* buffer, std::size_t size) override {
    return stream_.Read(buffer, size);
  }
  void Interrupt() override { stream_.Interrupt(); }

  int Pid() const override { return static_cast<int>(pid_); }

  void Kill() override {
    std::lock_guard lock(mu_);
    if (reaped_) return;  // the ids may belong to someone else by now
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
  }

  bool Reap(platform::Clock::duration timeout) override {
    auto deadline = platform::Clock::now() + timeout;
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (reaped_) return true;
        int status = 0;
        pid_t got = ::waitpid(pid_, &status, WNOHANG);
        if (got == pid_ || (got < 0 && errno == ECHILD)) {
          reaped_ = true;
          return true;
        }
      }
      if (platform::Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  SocketStream stream_;
  const pid_t pid_;
  std::mutex mu_;
  bool reaped_ = false;  // guarded by mu_
};

// Moves `fd` to a number of at least 5, so that dup2 onto 3 and 4 in the child never meets it.
int AboveChildFds(int fd) {
  if (fd >= 5) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 5);
  ::close(fd);
  return moved;
}

class SpawnPlan {
 public:
  SpawnPlan() {
    ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    ok_ = ::posix_spawnattr_init(&attr_) == 0 && ok_;
  }
  ~SpawnPlan() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;

  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attr() { return &attr_; }

 private:
  bool ok_ = false;
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

}  // namespace

Result<std::pair<std::unique_ptr<PipeStream>, std::unique_ptr<PipeStream>>> PipeStreamPair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return Fail(std::string(kPipeFailed), ErrnoText(errno));
  }
  return std::pair<std::unique_ptr<PipeStream>, std::unique_ptr<PipeStream>>(
      std::make_unique<SocketStream>(fds[0]), std::make_unique<SocketStream>(fds[1]));
}

Result<std::filesystem::path> MakePrivateDirectory(const std::filesystem::path& parent,
                                                   std::string_view prefix) {
  std::error_code ec;
  std::filesystem::path base = parent.empty() ? std::filesystem::temp_directory_path(ec) : parent;
  if (ec) return Fail("profile_unavailable", ec.message());
  if (Result<void> made = platform::MakePrivateDirectories(base); !made) {
    return Fail("profile_unavailable", made.error().detail());
  }
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {  // mode 0700
    return Fail("profile_unavailable", ErrnoText(errno));
  }
  return std::filesystem::path(pattern);
}

Result<std::unique_ptr<BrowserProcess>> StartBrowserProcess(const ProcessSpec& spec) {
  if (spec.executable.empty() || spec.executable.front() != '/') {
    return Fail(std::string(kProcessStartFailed), "executable path is not absolute");
  }
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return Fail(std::string(kProcessStartFailed), "socketpair: " + ErrnoText(errno));
  }
  int ours = AboveChildFds(fds[0]);
  int theirs = AboveChildFds(fds[1]);
  if (ours < 0 || theirs < 0) {
    if (ours >= 0) ::close(ours);
    if (theirs >= 0) ::close(theirs);
    return Fail(std::string(kProcessStartFailed), "fcntl: " + ErrnoText(errno));
  }

  SpawnPlan plan;
  std::string output = spec.log_path.empty() ? std::string("/dev/null") : spec.log_path;
  bool planned =
      plan.ok() &&
      ::posix_spawn_file_actions_addopen(plan.actions(), 0, "/dev/null", O_RDONLY, 0) == 0 &&
      ::posix_spawn_file_actions_addopen(plan.actions(), 1, output.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600) == 0 &&
      ::posix_spawn_file_actions_adddup2(plan.actions(), 1, 2) == 0 &&
      ::posix_spawn_file_actions_adddup2(plan.actions(), theirs, 3) == 0 &&
      ::posix_spawn_file_actions_adddup2(plan.actions(), theirs, 4) == 0;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  planned = planned && ::posix_spawn_file_actions_addclosefrom_np(plan.actions(), 5) == 0;
#endif
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD})
    sigaddset(&defaults, sig);
  planned = planned && ::posix_spawnattr_setpgroup(plan.attr(), 0) == 0 &&
            ::posix_spawnattr_setsigmask(plan.attr(), &none) == 0 &&
            ::posix_spawnattr_setsigdefault(plan.attr(), &defaults) == 0 &&
            ::posix_spawnattr_setflags(plan.attr(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                        POSIX_SPAWN_SETSIGDEF) == 0;
  if (!planned) {
    ::close(ours);
    ::close(theirs);
    return Fail(std::string(kProcessStartFailed), "spawn attributes");
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(spec.executable.c_str()));
  for (const std::string& a : spec.args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, spec.executable.c_str(), plan.actions(), plan.attr(), argv.data(),
                         environ);
  ::close(theirs);
  if (rc != 0) {
    ::close(ours);
    return Fail(std::string(kProcessStartFailed), "posix_spawn: " + ErrnoText(rc));
  }
  return std::unique_ptr<BrowserProcess>(std::make_unique<PosixBrowserProcess>(ours, pid));
}

}  // namespace vantorra::chromium
