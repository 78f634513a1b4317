// The browser process and the byte stream of its DevTools pipe. Starting a process with extra
// file descriptors is operating-system specific, so it lives behind this small interface (the
// POSIX implementation is process_posix.cpp).
//
//   Result<std::unique_ptr<BrowserProcess>> p = StartBrowserProcess({.executable =
//   "/usr/bin/chromium",
//                                                                     .args = {"--headless",
//                                                                     ...}});
//   (*p)->Write(message);        // the child reads it on its fd 3
//   (*p)->Read(buffer, size);    // what the child wrote on its fd 4; 0 at the end
//   (*p)->Kill(); (*p)->Reap(std::chrono::seconds(5));
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/error.h"

namespace vantorra::chromium {

using platform::Result;

// Codes of PipeStream.
inline constexpr std::string_view kPipeClosed = "pipe_closed";  // peer gone, or Interrupt
inline constexpr std::string_view kPipeFailed = "pipe_failed";  // an I/O error
inline constexpr std::string_view kProcessStartFailed = "process_start_failed";

// A bidirectional byte stream to a peer. Write may be called from several threads at once only
// when the caller serialises whole messages; Read is called by one reader thread. Interrupt may
// be called from any thread, at any time.
class PipeStream {
 public:
  virtual ~PipeStream() = default;

  // Writes all of `bytes`, blocking while the peer does not read. kPipeClosed when the peer
  // closed its end or after Interrupt; kPipeFailed for other errors.
  virtual Result<void> Write(std::string_view bytes) = 0;

  // Reads at most `size` bytes, blocking until some arrive. 0 means the peer closed its end, or
  // Interrupt was called (now or earlier). kPipeFailed for an I/O error.
  virtual Result<std::size_t> Read(char* buffer, std::size_t size) = 0;

  // Wakes a blocked Read (which returns 0) and makes every later Read and Write end at once.
  virtual void Interrupt() = 0;
};

// Two connected PipeStreams, for tests of the protocol layer with a scripted peer.
Result<std::pair<std::unique_ptr<PipeStream>, std::unique_ptr<PipeStream>>> PipeStreamPair();

struct ProcessSpec {
  std::string executable{};  // an absolute path; no PATH search
  std::vector<std::string> args{};
  // Where the child's standard output and error go; "" sends them to the null device.
  std::string log_path{};
};

// A started child process whose fds 3 (its input) and 4 (its output) are the other end of this
// stream. The child runs in a process group of its own, so that Kill ends the helpers it
// started as well.
class BrowserProcess : public PipeStream {
 public:
  // Kills the process group and reaps the child when that was not done yet.
  ~BrowserProcess() override = default;

  // The child's process id, for tests that kill it from outside.
  virtual int Pid() const = 0;

  // Ends the child and its process group at once (SIGKILL on POSIX). Idempotent; never blocks.
  virtual void Kill() = 0;

  // Waits up to `timeout` for the child to exit and reaps it. True once it was reaped.
  virtual bool Reap(platform::Clock::duration timeout) = 0;
};

// Creates a new folder inside `parent` (the system's temporary folder when empty) whose name
// starts with `prefix` and ends with random characters, readable and writable by the owner
// only. Code: "profile_unavailable".
Result<std::filesystem::path> MakePrivateDirectory(const std::filesystem::path& parent,
                                                   std::string_view prefix);

// Starts `spec.executable` with `spec.args`, the caller's environment and no other inherited
// file descriptors than 0 to 4. Code: kProcessStartFailed (the detail names the failing step).
Result<std::unique_ptr<BrowserProcess>> StartBrowserProcess(const ProcessSpec& spec);

}  // namespace vantorra::chromium
