// A process context that ends when the process is asked to stop: an interrupt (Ctrl+C) or a
// termination request.
//
//   Result<std::unique_ptr<StopSignals>> stop = StopSignals::Install();
//   if (!stop) return fail;
//   while (!(*stop)->Ctx().Done()) { ... }  // every blocking wait takes (*stop)->Ctx()
//
// On POSIX systems the requests are SIGINT and SIGTERM. One StopSignals may exist at a time in
// a process; while it lives, those signals no longer end the process but end its context (every
// later request is absorbed). Destroying it restores the dispositions it found and joins its
// watcher thread, so afterwards the signals act as before.
#pragma once

#include <memory>
#include <thread>

#include "internal/platform/context.h"
#include "internal/platform/error.h"

namespace vantorra::platform {

class StopSignals {
 public:
  // Takes over the stop signals. Codes: "signals_in_use" (another StopSignals lives),
  // "signals_unavailable" (the operating system refused a pipe, a handler or the thread).
  static Result<std::unique_ptr<StopSignals>> Install();

  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  // Restores the previous signal dispositions and joins the watcher. Blocks only for the join,
  // which returns at once. Call from the thread that installed it, not from a Ctx() callback.
  ~StopSignals();

  // Ends with "context_canceled" on the first stop request after Install; never otherwise.
  const Context& Ctx() const { return ctx_; }

 private:
  StopSignals(WithCancelResult ctx, int read_fd, int write_fd);
  void Watch();

  Context ctx_;
  CancelFunc cancel_;
  int read_fd_ = -1;   // the watcher reads one byte per request, or the quit byte
  int write_fd_ = -1;  // written by the signal handler and by the destructor
  std::thread watcher_;
};

}  // namespace vantorra::platform
