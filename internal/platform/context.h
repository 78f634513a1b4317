// Context carries cancellation and a deadline to every blocking call.
//
//   auto [ctx, cancel] = WithTimeout(parent, std::chrono::seconds(20));
//   auto unhook = ctx.OnDone([&] { socket.close(); });   // interrupts blocking I/O
//   if (auto err = pause(ctx, 3s); !err) return err;      // ends early when ctx ends
//
// Contexts are cheap handles to shared state and may be copied and used from any thread.
// A child ends when its parent ends; ending a child never touches the parent.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "internal/platform/error.h"

namespace vantorra::platform {

namespace detail {
struct ContextState;
}

// The codes of Context::Err.
inline constexpr std::string_view kContextCanceled = "context_canceled";
inline constexpr std::string_view kContextDeadlineExceeded = "context_deadline_exceeded";

using Clock = std::chrono::steady_clock;

// Unregisters an OnDone callback when destroyed (or on Reset). After Reset returns the
// callback is not running and will never run: when the context is ending on another thread and
// the callback is running there, Reset blocks until it returns. Reset from inside the callback
// itself does not wait. So never hold, while resetting, a lock that the callback takes.
class DoneHook {
 public:
  DoneHook() = default;
  DoneHook(DoneHook&&) noexcept;
  DoneHook& operator=(DoneHook&&) noexcept;
  DoneHook(const DoneHook&) = delete;
  DoneHook& operator=(const DoneHook&) = delete;
  ~DoneHook();
  void Reset();

 private:
  friend class Context;
  std::shared_ptr<detail::ContextState> state_;
  std::uint64_t id_ = 0;
};

class Context {
 public:
  // The root context: never ends.
  static Context Background();

  // True once the context was cancelled or its deadline passed (from the instant it passes,
  // even if the timer thread has not yet run the OnDone callbacks). Never blocks.
  bool Done() const;
  // Success while the context lives; then "context_canceled" or "context_deadline_exceeded".
  Result<void> Err() const;
  // The earliest deadline of this context and its ancestors.
  std::optional<Clock::time_point> Deadline() const;
  // Time left before the deadline (zero when passed); nullopt without a deadline.
  std::optional<Clock::duration> Remaining() const;

  // Blocks until the context ends.
  void Wait() const;
  // Blocks until the context ends or `d` passes; true when the context ended.
  bool WaitFor(Clock::duration d) const;

  // Runs `fn` once on the thread that ends the context (at once, on this thread, if it has
  // already ended): the canceller, or for a deadline the process's one timer thread. `fn` must
  // be quick, must not block and must not throw: close a socket, notify a waiter. Callbacks of
  // one context run in registration order. On Background, `fn` is dropped (it would never run).
  [[nodiscard]] DoneHook OnDone(std::function<void()> fn) const;

 private:
  friend class CancelFunc;
  friend struct ContextFactory;
  explicit Context(std::shared_ptr<detail::ContextState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ContextState> state_;
};

// Ends its context with "context_canceled"; calling it again does nothing. Cheap to copy.
class CancelFunc {
 public:
  CancelFunc() = default;
  void operator()() const;

 private:
  friend struct ContextFactory;
  explicit CancelFunc(std::shared_ptr<detail::ContextState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ContextState> state_;
};

struct WithCancelResult {
  Context ctx;
  CancelFunc cancel;
};

WithCancelResult WithCancel(const Context& parent);
// The child ends at `deadline` with "context_deadline_exceeded" (or earlier with its parent).
WithCancelResult WithDeadline(const Context& parent, Clock::time_point deadline);
WithCancelResult WithTimeout(const Context& parent, Clock::duration timeout);

// Waits `d` or until `ctx` ends, then returns ctx.Err(): success when the full time passed.
Result<void> pause(const Context& ctx, Clock::duration d);

namespace detail {
// Test-only: callbacks and children registered on `ctx` and not yet run or removed.
std::size_t RegisteredHooksForTesting(const Context& ctx);
// Test-only: deadlines waiting in the process's timer service.
std::size_t PendingTimersForTesting();
}  // namespace detail

}  // namespace vantorra::platform
