#include "internal/platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "internal/platform/environment.h"

extern char** environ;

namespace vantorra::platform {

namespace {

std::string SystemReason(int error) {
  return std::generic_category().message(error);
}

// Owns the spawn attributes of one start.
class SpawnActions {
 public:
  SpawnActions() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnActions() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  // Standard streams on the null device, nothing else inherited, default signal handling.
  int Prepare() {
    if (int e = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0)) return e;
    if (int e = posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0)) return e;
    if (int e = posix_spawn_file_actions_adddup2(&actions_, 1, 2)) return e;
    if (int e = posix_spawn_file_actions_addclosefrom_np(&actions_, 3)) return e;
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    if (int e = posix_spawnattr_setsigdefault(&attributes_, &all)) return e;
    if (int e = posix_spawnattr_setsigmask(&attributes_, &none)) return e;
    return posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

ExitStatus FromWaitStatus(int status) {
  ExitStatus s;
  if (WIFEXITED(status)) {
    s.exited = true;
    s.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    s.signaled = true;
    s.signal = WTERMSIG(status);
  }
  return s;
}

}  // namespace

bool ExitStatus::Killed() const {
  return signaled && signal == SIGKILL;
}

Result<std::unique_ptr<ChildProcess>> ChildProcess::Spawn(const SpawnOptions& options) {
  SpawnActions spawn;
  if (int e = spawn.Prepare(); e != 0) {
    return Fail(std::string(kProcessStartFailed), "spawn setup: " + SystemReason(e));
  }
  std::vector<std::string> argv_text;
  argv_text.reserve(options.args.size() + 1);
  argv_text.push_back(options.path);
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = options.environment;
  std::vector<char*> envp;
  for (std::string& e : env_text)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int e = ::posix_spawn(&pid, options.path.c_str(), spawn.actions(), spawn.attributes(),
                        argv.data(), envp.data());
  if (e != 0) return Fail(std::string(kProcessStartFailed), SystemReason(e));
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid));
}

ChildProcess::~ChildProcess() {
  (void)Kill();
  (void)Wait();
}

Result<void> ChildProcess::Kill() {
  std::lock_guard lock(mu_);
  if (reaped_) return Fail(std::string(kProcessFinished));
  // Until the child is reaped under mu_, its id cannot be reused: at worst it is a zombie,
  // which ignores the signal.
  if (::kill(pid_, SIGKILL) != 0) {
    if (errno == ESRCH) return Fail(std::string(kProcessFinished));
    return Fail(std::string(kProcessKillFailed), SystemReason(errno));
  }
  return {};
}

ExitStatus ChildProcess::Wait() {
  {
    std::lock_guard lock(mu_);
    if (reaped_) return status_;
  }
  // Wait for the end without reaping, so that Kill never signals a reused id.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
  std::lock_guard lock(mu_);
  if (reaped_) return status_;
  int status = 0;
  pid_t done = -1;
  do {
    done = ::waitpid(pid_, &status, 0);
  } while (done < 0 && errno == EINTR);
  status_ = done == pid_ ? FromWaitStatus(status) : ExitStatus{};
  reaped_ = true;
  return status_;
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    out.emplace_back(*e);
  return out;
}

std::vector<std::string> WithoutVariable(std::vector<std::string> environment,
                                         std::string_view name) {
  std::erase_if(environment, [&](const std::string& entry) {
    std::string_view e = entry;
    return e.starts_with(name) && (e.size() == name.size() || e[name.size()] == '=');
  });
  return environment;
}

Result<std::string> ExecutablePath() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !p.is_absolute()) return Fail("executable_unavailable", ec.message());
  return p.string();
}

std::string FindInPath(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return {};
  std::optional<std::string> path = GetEnvironmentVariable("PATH");
  if (!path) return {};
  std::string_view rest = *path;
  while (true) {
    std::size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = std::string(dir) + "/" + std::string(name);
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) break;
    rest = rest.substr(colon + 1);
  }
  return {};
}

}  // namespace vantorra::platform
