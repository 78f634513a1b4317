// Waiting in tests for something another thread does, without a fixed sleep.
//
//   ASSERT_TRUE(Eventually([&] { return bridge.OpenSessions().empty(); }));
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace vantorra::testing {

// Polls `condition` every 2 ms until it holds (true) or `limit` has passed (false).
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::steady_clock::duration limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace vantorra::testing
