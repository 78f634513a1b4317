// The development control plane's throughput over loopback HTTP, driven by the runner's own
// control-plane client: requests per second and the 99th percentile of one request's latency,
// each request one SQLite transaction committed to disk (WAL, synchronous FULL) before its
// reply.
//
//   BM_DevplaneAcquireAndReports   per task: acquire, then begin and receipt for each of its 4
//                                  steps (9 requests; the last receipt completes the task)
//   BM_DevplanePageReports         per task: acquire, the steps around a collection, and 20
//                                  page reports of 25 records each (28 requests)
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "internal/devplane/data_folder.h"
#include "internal/devplane/enqueue.h"
#include "internal/devplane/service.h"
#include "internal/devplane/store.h"
#include "internal/operations/collection.h"
#include "internal/platform/log.h"
#include "internal/runner/control_plane_client.h"
#include "internal/runner/heartbeat.h"
#include "internal/testing/workflows.h"

namespace vantorra::devplane {
namespace {

using Clock = std::chrono::steady_clock;
using operations::RunnerRequest;

// A data folder under the temporary directory with a store and a service on 127.0.0.1, the
// runner paired and its demo account announced, `tasks` tasks of `workflow` queued.
class Plane {
 public:
  Plane(const operations::Workflow& workflow, int tasks) {
    // The service logs every lease; the numbers are what is wanted here.
    platform::SetLogSinkForTesting([](std::string_view) {});
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vantorra-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    Result<DataFolder> data = DataFolder::Open(dir_, false);
    if (!data) return;
    Result<SigningKey> key = data->LoadOrCreateKey();
    Result<std::unique_ptr<Store>> store = Store::Open(data->DatabaseFile());
    if (!key || !store) return;
    store_ = std::move(*store);
    Result<NewTask> task =
        PrepareTask(*key, workflow, {.account = "1", .origin = "https://seller-br.tiktok.com"});
    if (!task) return;
    for (int i = 0; i < tasks; ++i) {
      if (!store_->Enqueue(*task)) return;
    }
    Result<std::unique_ptr<Service>> service = Service::Start(*store_);
    if (!service) return;
    service_ = std::move(*service);
    Result<runner::PairingConfig> pairing = data->Pair(*store_, service_->BaseUrl(), *key);
    if (!pairing) return;
    Result<runner::Client> client = runner::NewClient(pairing->ControlPlane, pairing->Token, false);
    if (!client) return;
    control_ = runner::ControlPlaneClient(std::move(*client));
    runner::ManifestAccount account{
        .ID = 1, .Name = "demo", .Platform = "tiktok_shop", .Region = "BR", .Launchable = true};
    ready_ = static_cast<bool>(control_.Heartbeat(
        platform::Context::Background(),
        runner::BuildHeartbeat(
            {.bridge_ready = true, .model_ready = true, .accounts = {account}})));
  }
  ~Plane() {
    service_.reset();
    platform::SetLogSinkForTesting(nullptr);
    store_.reset();
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  bool Ready() const { return ready_; }
  const runner::ControlPlaneClient& Control() const { return control_; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<Service> service_;
  runner::ControlPlaneClient control_;
  bool ready_ = false;
};

// Times each request of an iteration and gives the counters at the end.
class Latencies {
 public:
  template <class F>
  bool Time(F&& request) {
    const Clock::time_point start = Clock::now();
    const bool ok = request();
    samples_.push_back(Clock::now() - start);
    return ok;
  }
  void Report(benchmark::State& state) {
    if (samples_.empty()) return;
    std::vector<Clock::duration> sorted = samples_;
    std::ranges::sort(sorted);
    auto ms = [](Clock::duration d) {
      return std::chrono::duration<double, std::milli>(d).count();
    };
    state.counters["requests_per_s"] =
        benchmark::Counter(static_cast<double>(samples_.size()), benchmark::Counter::kIsRate);
    state.counters["p50_ms"] = ms(sorted[sorted.size() / 2]);
    state.counters["p99_ms"] = ms(sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)]);
  }

 private:
  std::vector<Clock::duration> samples_;
};

constexpr int kTasks = 400;

// Acquires the next task and reports its steps; the runner's sequence without its heartbeats.
bool RunTask(const runner::ControlPlaneClient& control, Latencies& latencies, int pages) {
  const platform::Context ctx = platform::Context::Background();
  Result<operations::Assignment> a;
  if (!latencies.Time([&] { return static_cast<bool>(a = control.Acquire(ctx)); })) return false;
  if (a->Task.ID.empty()) return false;
  const std::string& id = a->Task.ID;
  const std::string& lease = a->Task.Lease;
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(a->Workflow.Steps.size()); ++i) {
    auto report = [&](std::string_view kind, RunnerRequest r) {
      r.Lease = lease;
      return latencies.Time([&] { return static_cast<bool>(control.Report(ctx, id, kind, r)); });
    };
    if (!report("begin", {.Index = i})) return false;
    if (a->Workflow.Steps[static_cast<std::size_t>(i)].Collection) {
      for (int n = 1; n <= pages; ++n) {
        operations::DataPage page{.Number = n, .Records = {}};
        for (int r = 0; r < 25; ++r) {
          page.Records.push_back({.ID = std::to_string(n * 1000 + r), .Status = "to ship"});
        }
        page.Count = 25;
        page.Terminal = n == pages;
        page.Digest = operations::PageDigest(page.Number, page.Count, page.Records, page.Terminal);
        if (!report("page", {.Page = page, .Index = i})) return false;
      }
    }
    if (!report("receipt", {.Index = i})) return false;
  }
  return true;
}

// One task of `workflow` run to its end per iteration, on a devplane holding `tasks` of them;
// `pages` pages reported in each collection step.
void RunTasks(benchmark::State& state, const operations::Workflow& workflow, int tasks, int pages) {
  Plane plane(workflow, tasks);
  if (!plane.Ready()) {
    state.SkipWithError("devplane did not start");
    return;
  }
  Latencies latencies;
  for (auto _ : state) {
    if (!RunTask(plane.Control(), latencies, pages)) {
      state.SkipWithError("a request failed");
      break;
    }
  }
  latencies.Report(state);
}

void BM_DevplaneAcquireAndReports(benchmark::State& state) {
  RunTasks(state, vantorra::testing::OrderReadingWorkflow(), kTasks, 0);
}
BENCHMARK(BM_DevplaneAcquireAndReports)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kTasks);

void BM_DevplanePageReports(benchmark::State& state) {
  RunTasks(state, vantorra::testing::OrderCollectionWorkflow(), 50, 20);
}
BENCHMARK(BM_DevplanePageReports)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

}  // namespace
}  // namespace vantorra::devplane
