// Starting a thread as a value: std::thread's constructor throws when the system cannot start
// one (std::system_error) or cannot copy the callable (std::bad_alloc); StartThread turns both
// into kThreadUnavailable, so no exception crosses a module's boundary. Every thread of the
// project is started through it.
//
//   Result<std::thread> t = StartThread([this] { Loop(); });
//   if (!t) return Fail(t.error());
//   thread_ = std::move(*t);
//
// Any thread. Tests make the next starts of the calling thread fail with
// FailThreadStartsForTesting.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "internal/platform/error.h"

namespace vantorra::platform {

inline constexpr std::string_view kThreadUnavailable = "thread_unavailable";

namespace detail {
// Starts of this thread still to let through, then still to refuse (FailThreadStartsForTesting).
inline thread_local int thread_starts_allowed = 0;
inline thread_local int thread_start_failures = 0;
}  // namespace detail

template <class F>
Result<std::thread> StartThread(F&& body) {
  if (detail::thread_starts_allowed > 0) {
    --detail::thread_starts_allowed;
  } else if (detail::thread_start_failures > 0) {
    --detail::thread_start_failures;
    return Fail(std::string(kThreadUnavailable), "refused for a test");
  }
  try {
    return std::thread(std::forward<F>(body));
  } catch (const std::exception& e) {
    return Fail(std::string(kThreadUnavailable), e.what());
  }
}

// Test-only: while it lives, the StartThread calls made on this thread after the first `after`
// fail, `count` of them.
class FailThreadStartsForTesting {
 public:
  explicit FailThreadStartsForTesting(int count = 1, int after = 0) {
    detail::thread_starts_allowed = after;
    detail::thread_start_failures = count;
  }
  ~FailThreadStartsForTesting() {
    detail::thread_starts_allowed = 0;
    detail::thread_start_failures = 0;
  }
  FailThreadStartsForTesting(const FailThreadStartsForTesting&) = delete;
  FailThreadStartsForTesting& operator=(const FailThreadStartsForTesting&) = delete;
};

}  // namespace vantorra::platform
