// Latency counters shared by the benchmarks that time one request per iteration.
//
//   std::vector<double> millis;   // one sample an iteration
//   bench::Percentiles(state, std::move(millis));
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vantorra::bench {

// Sets the counters p50_ms and p99_ms of `state` from `millis`, samples in milliseconds; none
// when there are no samples.
inline void Percentiles(benchmark::State& state, std::vector<double> millis) {
  if (millis.empty()) return;
  std::sort(millis.begin(), millis.end());
  auto at = [&](double q) {
    return millis[std::min(millis.size() - 1, static_cast<std::size_t>(q * millis.size()))];
  };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
}

}  // namespace vantorra::bench
