// The recording candidate of a long handoff: recordingCandidate over 5000 recorded events (the
// most a candidate keeps) on 50 pages and on 5000 distinct pages, and over 7000 (of which it
// keeps 5000), its time and the peak of the heap it holds while it runs (counter
// "peak_heap_MiB", over what the events already hold).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "internal/runner/handoff.h"

// The heap in use and its peak, counted while `tracking` is set. Every allocation of the
// program goes through here; only the measured call turns the counting on.
namespace {

std::atomic<bool> tracking{false};
std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> peak{0};

void* Allocate(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  if (tracking.load(std::memory_order_relaxed)) {
    const auto now = live.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                     static_cast<std::int64_t>(malloc_usable_size(p));
    std::int64_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
  }
  return p;
}

void Release(void* p) {
  if (!p) return;
  if (tracking.load(std::memory_order_relaxed)) {
    live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
  }
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
  return Allocate(size);
}
void* operator new[](std::size_t size) {
  return Allocate(size);
}
void operator delete(void* p) noexcept {
  Release(p);
}
void operator delete[](void* p) noexcept {
  Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  Release(p);
}

namespace vantorra::runner {
namespace {

namespace json = platform::json;

// Events as a person's handoff leaves them: clicks and redacted typing on `pages` pages of the
// store, each target described by five members.
std::vector<RecordingEvent> Recorded(std::size_t count, std::size_t pages) {
  std::vector<RecordingEvent> out;
  out.reserve(count);
  const platform::Time start = platform::Time::FromUnix(1765000000, 0, -3 * 3600).value();
  for (std::size_t i = 0; i < count; ++i) {
    const bool typed = i % 3 == 1;
    out.push_back(RecordingEvent{
        .Seq = static_cast<std::int64_t>(i + 1),
        .TS = start.Add(std::chrono::milliseconds(250 * i)),
        .Actor = "human",
        .Kind = typed ? "type" : "click",
        .URL = "https://seller-br.tiktok.com/order/detail?order_id=" +
               std::to_string(i * pages / count),
        .Target = {{"tag", json::Value(typed ? "input" : "button")},
                   {"id", json::Value("field-" + std::to_string(i % 40))},
                   {"role", json::Value(typed ? "textbox" : "button")},
                   {"label", json::Value("Confirmar envio do pedido " + std::to_string(i % 40))},
                   {"editable", json::Value(typed)}},
        .ValueRedacted = typed});
  }
  return out;
}

void BM_RecordingCandidate(benchmark::State& state) {
  const std::vector<RecordingEvent> events =
      Recorded(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  // One measured call for the heap's peak, then the timed ones.
  live = 0;
  peak = 0;
  tracking = true;
  {
    Result<operations::RunnerRequest> once = recordingCandidate(events);
    benchmark::DoNotOptimize(once);
    tracking = false;
    if (!once) state.SkipWithError("candidate failed");
    state.counters["kept"] = once ? static_cast<double>(once->Recording.size()) : 0;
  }
  state.counters["peak_heap_MiB"] = static_cast<double>(peak.load()) / (1 << 20);
  for (auto _ : state) {
    Result<operations::RunnerRequest> candidate = recordingCandidate(events);
    benchmark::DoNotOptimize(candidate);
  }
  state.SetItemsProcessed(state.iterations() *
                          std::min<std::int64_t>(state.range(0), kMaxRecordingEvents));
}
// Arguments: events recorded, distinct pages among them.
BENCHMARK(BM_RecordingCandidate)
    ->Args({5000, 50})
    ->Args({5000, 5000})
    ->Args({7000, 70})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantorra::runner
