// Channel is a bounded, closable queue between threads, with every blocking call bound to a
// Context. A stream reader sends; the consumer receives until "channel_closed".
//
//   Channel<Event> events(16);
//   if (auto sent = events.Send(ctx, std::move(e)); !sent) return sent;   // full: blocks
//   for (Result<Event> e = events.Receive(ctx); e; e = events.Receive(ctx)) handle(*e);
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

#include "internal/platform/context.h"
#include "internal/platform/error.h"

namespace vantorra::platform {

// The code of every operation on a closed channel (Receive: once the queue is drained).
inline constexpr std::string_view kChannelClosed = "channel_closed";
// The code of TrySend on a full channel.
inline constexpr std::string_view kChannelFull = "channel_full";

// Thread-safe; any number of senders and receivers. The channel must outlive every call
// blocked on it. A context that has ended always wins: a call made with an ended context fails
// with the context's error even when an item or a free slot is available.
template <class T>
class Channel {
 public:
  // A capacity of 0 is taken as 1.
  explicit Channel(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Queues `value`, blocking while the channel is full. Returns "channel_closed" once Close
  // was called (the value is dropped), or the context's error when it ends first.
  Result<void> Send(const Context& ctx, T value) {
    DoneHook wake;  // destroyed after `lock` is released (it may wait for a running callback)
    bool hooked = false;
    std::unique_lock lock(mu_);
    for (;;) {
      if (auto alive = ctx.Err(); !alive) return alive;
      if (closed_) return Fail(std::string(kChannelClosed));
      if (queue_.size() < capacity_) {
        queue_.push_back(std::move(value));
        lock.unlock();
        not_empty_.notify_one();
        return {};
      }
      Block(ctx, lock, wake, hooked, not_full_);
    }
  }

  // Queues `value` when there is room, without blocking. Returns "channel_closed" or
  // "channel_full" (the value is dropped in both cases).
  Result<void> TrySend(T value) {
    std::unique_lock lock(mu_);
    if (closed_) return Fail(std::string(kChannelClosed));
    if (queue_.size() >= capacity_) return Fail(std::string(kChannelFull));
    queue_.push_back(std::move(value));
    lock.unlock();
    not_empty_.notify_one();
    return {};
  }

  // Takes the oldest item, blocking while the channel is empty. Items queued before Close are
  // still delivered; then it returns "channel_closed". Returns the context's error when it
  // ends first.
  Result<T> Receive(const Context& ctx) {
    DoneHook wake;  // destroyed after `lock` is released
    bool hooked = false;
    std::unique_lock lock(mu_);
    for (;;) {
      if (auto alive = ctx.Err(); !alive) return Fail(alive.error());
      if (!queue_.empty()) {
        T value = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        not_full_.notify_one();
        return value;
      }
      if (closed_) return Fail(std::string(kChannelClosed));
      Block(ctx, lock, wake, hooked, not_empty_);
    }
  }

  // Refuses further sends and wakes every blocked caller. Calling it again does nothing.
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    not_full_.notify_all();
    not_empty_.notify_all();
  }

  bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  // Items queued now.
  std::size_t Size() const {
    std::lock_guard lock(mu_);
    return queue_.size();
  }
  std::size_t Capacity() const { return capacity_; }

 private:
  // Waits once on `cv`. The first time, registers a callback that wakes the waiters when `ctx`
  // ends (registered with mu_ released: it runs at once if ctx has just ended, and takes mu_).
  void Block(const Context& ctx, std::unique_lock<std::mutex>& lock, DoneHook& wake, bool& hooked,
             std::condition_variable& cv) {
    if (!hooked) {
      hooked = true;
      lock.unlock();
      wake = ctx.OnDone([this] {
        { std::lock_guard guard(mu_); }
        not_full_.notify_all();
        not_empty_.notify_all();
      });
      lock.lock();
      return;  // re-check the state before waiting
    }
    if (auto deadline = ctx.Deadline()) {
      cv.wait_until(lock, *deadline);
    } else {
      cv.wait(lock);
    }
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable not_full_;   // senders wait here
  std::condition_variable not_empty_;  // receivers wait here
  std::deque<T> queue_;                // guarded by mu_
  bool closed_ = false;                // guarded by mu_
};

}  // namespace vantorra::platform
