#include "internal/platform/signals.h"

#include <atomic>
#include <system_error>
#include <utility>

#include "internal/platform/thread.h"

#if defined(_WIN32)
// The Windows back end (a console control handler for Ctrl+C, Ctrl+Break, close and shut-down
// events, feeding the same watcher) is not written yet.
#error "StopSignals has no Windows back end yet"
#else
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace vantorra::platform {

// --- POSIX back end: the signal handler writes one byte to a pipe; a watcher thread reads it
// and ends the context. Everything that touches signals lives in this block.
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM};
constexpr char kStopByte = 's';
constexpr char kQuitByte = 'q';

std::atomic<bool> g_installed{false};
// The pipe is created once and kept for the life of the process, so that a handler still
// running on another thread while a StopSignals is destroyed never writes to a reused
// descriptor. Written only under g_installed's ownership, read by handlers.
std::atomic<int> g_read_fd{-1};
std::atomic<int> g_write_fd{-1};
struct sigaction g_previous[std::size(kStopSignals)];  // owned by the installed StopSignals

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free int");

extern "C" void OnStopSignal(int) {
  int saved = errno;
  int fd = g_write_fd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    char byte = kStopByte;
    ssize_t ignored = ::write(fd, &byte, 1);  // non-blocking: a full pipe already holds a stop
    (void)ignored;
  }
  errno = saved;
}

bool SetFlags(int fd, bool nonblocking) {
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return false;
  if (!nonblocking) return true;
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Creates the process's pipe on first use. Called only by the one installing thread.
bool EnsurePipe() {
  if (g_read_fd.load() >= 0) return true;
  int fds[2];
  if (::pipe(fds) != 0) return false;
  if (!SetFlags(fds[0], false) || !SetFlags(fds[1], true)) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  g_read_fd.store(fds[0]);
  g_write_fd.store(fds[1]);
  return true;
}

// Drops bytes left by requests that arrived while the last StopSignals was being destroyed.
void DrainPipe() {
  pollfd p{.fd = g_read_fd.load(), .events = POLLIN, .revents = 0};
  char byte;
  while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
    if (::read(p.fd, &byte, 1) <= 0) return;
  }
}

void RestoreHandlers(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    ::sigaction(kStopSignals[i], &g_previous[i], nullptr);
}

bool InstallHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigset_t unblock;
  sigemptyset(&unblock);
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    if (::sigaction(kStopSignals[i], &action, &g_previous[i]) != 0) {
      RestoreHandlers(i);
      return false;
    }
    sigaddset(&unblock, kStopSignals[i]);
  }
  // A parent may have started us with the signals blocked; this thread at least receives them.
  ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  return true;
}

}  // namespace

Result<std::unique_ptr<StopSignals>> StopSignals::Install() {
  bool expected = false;
  if (!g_installed.compare_exchange_strong(expected, true)) return Fail("signals_in_use");
  if (!EnsurePipe()) {
    g_installed.store(false);
    return Fail("signals_unavailable", "pipe");
  }
  DrainPipe();
  if (!InstallHandlers()) {
    g_installed.store(false);
    return Fail("signals_unavailable", "sigaction");
  }
  std::unique_ptr<StopSignals> stop(
      new StopSignals(WithCancel(Context::Background()), g_read_fd.load(), g_write_fd.load()));
  Result<std::thread> watcher = StartThread([raw = stop.get()] { raw->Watch(); });
  if (!watcher) return Fail("signals_unavailable", "thread");  // the destructor undoes the rest
  stop->watcher_ = std::move(*watcher);
  return stop;
}

StopSignals::StopSignals(WithCancelResult ctx, int read_fd, int write_fd)
    : ctx_(std::move(ctx.ctx)),
      cancel_(std::move(ctx.cancel)),
      read_fd_(read_fd),
      write_fd_(write_fd) {}

StopSignals::~StopSignals() {
  RestoreHandlers(std::size(kStopSignals));
  if (watcher_.joinable()) {
    char byte = kQuitByte;
    // The write end is non-blocking; a full pipe is being read by the watcher, so retry.
    while (::write(write_fd_, &byte, 1) != 1 && (errno == EAGAIN || errno == EINTR)) {
      std::this_thread::yield();
    }
    watcher_.join();
  }
  g_installed.store(false);
}

void StopSignals::Watch() {
  for (;;) {
    char byte = 0;
    ssize_t n = ::read(read_fd_, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == kQuitByte) return;
    cancel_();
  }
}

}  // namespace vantorra::platform
