// The runner's step execution against the development bridge with real headless Chromium:
// Engine::executeStep of one step kind (navigate, wait, click, assert) on the demo order list,
// repeated in one launched session, with the loopback control plane answering the guard's
// heartbeats. Besides the wall time per step, a second pass through a recording relay counts the
// step's bridge and control-plane requests and sums the time spent waiting for the bridge; the
// rest of a step's time is the runner's own (its checks, JSON, hashing, the control plane's
// round trips). A collection step over the whole demo list is measured the same way, per page.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/chromium/process.h"
#include "internal/devbridge/server.h"
#include "internal/runner/client.h"
#include "internal/runner/engine.h"
#include "internal/runner/scripts.h"
#include "internal/testing/assignments.h"
#include "internal/testing/fake_control_plane.h"
#include "internal/testing/recording_proxy.h"
#include "internal/testing/test_signer.h"
#include "internal/testing/workflows.h"

namespace vantorra::runner {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using operations::Locator;
using operations::Step;
using vantorra::testing::FakeControlPlane;
using vantorra::testing::RecordingProxy;

constexpr std::string_view kToken = "step-bench-token";
constexpr int kCountedSteps = 5;  // steps of the counting pass

// The steps measured, by the benchmark's argument. The click re-renders the list in place
// ("Atualizar lista"), so it can be repeated.
const std::vector<Step>& Steps() {
  static const std::vector<Step> steps = {
      Step{.ID = "open", .Action = "navigate", .Path = "/order", .Timeout = 30},
      Step{.ID = "orders-ready", .Action = "wait", .Locator = {.Role = "table"}, .Timeout = 30},
      Step{.ID = "refresh",
           .Action = "click",
           .Locator = {.Role = "button", .Name = "Atualizar lista"},
           .Timeout = 30},
      Step{.ID = "verify",
           .Action = "assert",
           .Locator = {.Role = "table"},
           .Expect = "orders",
           .Timeout = 30},
      Step{.ID = "close", .Action = "close", .Timeout = 10},
      // The whole demo order list (three pages) through the generic collection program.
      Step{.Collection =
               operations::CollectionSpec{
                   .Next = {.Selector = ".p-pagination-list > li.p-pagination-item-next > button"},
                   .Current = {.Selector = ".p-pagination-list > li.p-pagination-item-active"},
                   .MaxPages = 20,
                   .MaxPageRecords = 500},
           .ID = "collect",
           .Action = "assert",
           .Locator = {.Role = "table"},
           .Expect = "orders",
           .Timeout = 300}};
  return steps;
}
constexpr std::size_t kCollectStep = 5;
constexpr int kDemoPages = 3;  // the pages of the demo order list

// The development bridge over the demo store, a recording relay in front of it, the loopback
// control plane, an engine and one launched session on the order list.
class StepBench {
 public:
  StepBench() {
    auto dir = chromium::MakePrivateDirectory({}, "step-bench-");
    if (!dir) return;
    base_ = *dir;
    fs::create_directories(base_ / "profiles");
    devbridge::Options o;
    o.sites = VANTORRA_DEMO_SITES;
    o.token = std::string(kToken);
    o.browser.profile_parent = base_ / "profiles";
    auto started = devbridge::Server::Start(std::move(o));
    if (!started || !cp_.Start()) return;
    server_ = std::move(*started);
    const std::string address = "http://127.0.0.1:" + std::to_string(server_->Port());
    auto proxy = RecordingProxy::Start(address);
    if (!proxy) return;
    proxy_ = std::move(*proxy);
    Result<Client> direct = NewClient(address, std::string(kToken), true);
    Result<Client> relayed = NewClient(proxy_->BaseUrl(), std::string(kToken), true);
    Result<Client> control =
        NewClient(cp_.BaseUrl(), std::string(FakeControlPlane::kDefaultToken), false);
    if (!direct || !relayed || !control) return;
    direct_ = BridgeClient(std::move(*direct));
    relayed_ = BridgeClient(std::move(*relayed));
    // The real timings: the guard's heartbeat goes to the control plane, no lease beat does.
    engine_ = std::make_unique<Engine>(ControlPlaneClient(std::move(*control)), direct_,
                                       EngineSettings{.lease_interval = 1h});

    operations::Workflow w = vantorra::testing::OrderCollectionWorkflow();
    w.Steps = operations::json::List<Step>(Steps().begin(), Steps().end());
    task_ = vantorra::testing::LeasedAssignment(signer_, std::move(w));
    task_.Task.Origin = "https://seller-br.tiktok.com";
    task_.Envelope.Origins = {task_.Task.Origin};
    task_.Account.NativeID = "1";
    if (!engine_->launchSession(ctx_, &session_, task_) || session_.ID.empty()) return;
    ready_ = engine_->executeStep(ctx_, task_, session_, Steps()[0]).Outcome.has_value();
  }
  ~StepBench() {
    if (!session_.ID.empty()) (void)direct_.Close(ctx_, session_.ID);
    engine_.reset();
    proxy_.reset();
    server_.reset();
    cp_.Stop();
    std::error_code ec;
    if (!base_.empty()) fs::remove_all(base_, ec);
  }
  bool ready() const { return ready_; }

  // One step on the session; its error code, "" on success.
  std::string Run(const Step& step) {
    StepOutcome out = engine_->executeStep(ctx_, task_, session_, step);
    return out.Outcome ? std::string() : out.Outcome.error().code();
  }
  // Brings the session back to the order list's first page (the navigate step).
  std::string Reopen() { return Run(Steps()[0]); }

  // What the counting pass found, per step.
  struct Counted {
    double bridge_requests = 0;
    double cp_requests = 0;
    double wall_seconds = 0;    // the step's wall time through the relay
    double bridge_seconds = 0;  // of which waiting for the bridge
    // The bridge's time by operation: page program evaluations, screenshots, snapshots, and
    // session and egress reads.
    double evaluate_seconds = 0;
    double screenshot_seconds = 0;
    double snapshot_seconds = 0;
    double session_seconds = 0;
  };
  // The counting pass: `steps` runs of `step` through the relay, each after Reopen (outside
  // the relay and the count) when `reopen` is set. The error code of a failed step, "" on
  // success.
  std::string Count(const Step& step, int steps, Counted* counted, bool reopen = false) {
    proxy_->Clear();
    cp_.ClearRequests();
    std::string failed;
    std::chrono::steady_clock::duration wall{};
    std::size_t cp_requests = 0;
    for (int i = 0; i < steps && failed.empty(); ++i) {
      if (reopen && !(failed = Reopen()).empty()) break;
      engine_->Bridge = relayed_;
      const std::size_t cp_before = cp_.Count("");
      const auto start = std::chrono::steady_clock::now();
      failed = Run(step);
      wall += std::chrono::steady_clock::now() - start;
      cp_requests += cp_.Count("") - cp_before;
      engine_->Bridge = direct_;
    }
    counted->bridge_requests = static_cast<double>(proxy_->Count()) / steps;
    counted->cp_requests = static_cast<double>(cp_requests) / steps;
    counted->wall_seconds = std::chrono::duration<double>(wall).count() / steps;
    counted->bridge_seconds = std::chrono::duration<double>(proxy_->UpstreamTime()).count() / steps;
    for (const RecordingProxy::Request& r : proxy_->Requests()) {
      const double took = std::chrono::duration<double>(r.upstream).count() / steps;
      if (r.target.ends_with("/evaluate")) {
        counted->evaluate_seconds += took;
      } else if (r.target.ends_with("/screenshot")) {
        counted->screenshot_seconds += took;
      } else if (r.target.ends_with("/snapshot")) {
        counted->snapshot_seconds += took;
      } else if (r.method == "GET") {
        counted->session_seconds += took;
      }
    }
    return failed;
  }

  void Forget() { cp_.ClearRequests(); }

 private:
  fs::path base_;
  std::unique_ptr<devbridge::Server> server_;
  std::unique_ptr<RecordingProxy> proxy_;
  FakeControlPlane cp_;
  BridgeClient direct_;
  BridgeClient relayed_;
  std::unique_ptr<Engine> engine_;
  vantorra::testing::TestSigner signer_;
  operations::Assignment task_;
  Session session_;
  bool ready_ = false;
  Context ctx_ = Context::Background();
};

// The counting pass's figures as counters, each divided by `per` (1 for a step, the pages of a
// collection). The pass's time, and the part of it spent waiting for the bridge (each request
// through the relay, which adds one loopback hop to each); the rest is the runner's share, the
// control plane's round trips included.
void SetCounters(benchmark::State& state, const StepBench::Counted& c, double per) {
  state.counters["bridge_requests"] = c.bridge_requests / per;
  state.counters["cp_requests"] = c.cp_requests / per;
  state.counters["relayed_ms"] = c.wall_seconds * 1e3 / per;
  state.counters["bridge_ms"] = c.bridge_seconds * 1e3 / per;
  state.counters["evaluate_ms"] = c.evaluate_seconds * 1e3 / per;
  state.counters["screenshot_ms"] = c.screenshot_seconds * 1e3 / per;
  state.counters["snapshot_ms"] = c.snapshot_seconds * 1e3 / per;
  state.counters["session_ms"] = c.session_seconds * 1e3 / per;
  state.counters["runner_share"] =
      c.wall_seconds > 0 ? std::max(0.0, 1.0 - c.bridge_seconds / c.wall_seconds) : 0.0;
}

void BM_ExecuteStepDevbridge(benchmark::State& state) {
  const Step& step = Steps()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(step.Action);
  StepBench bench;
  if (!bench.ready()) {
    state.SkipWithError("no development bridge session on the order list (is chromium installed?)");
    return;
  }
  int n = 0;
  for (auto _ : state) {
    if (std::string failed = bench.Run(step); !failed.empty()) {
      state.SkipWithError(("the step failed: " + failed).c_str());
      return;
    }
    if (++n % 100 == 0) {
      state.PauseTiming();
      bench.Forget();
      state.ResumeTiming();
    }
  }
  StepBench::Counted c;
  if (std::string failed = bench.Count(step, kCountedSteps, &c); !failed.empty()) {
    state.SkipWithError(("the counted step failed: " + failed).c_str());
    return;
  }
  SetCounters(state, c, 1);
}
BENCHMARK(BM_ExecuteStepDevbridge)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// A collection step over the three pages of the demo order list, each run from its first page
// (the navigation back is not timed). The counters are per page: two stable readings, the
// screenshot, the session re-read, the page report, and between pages the guard, the reading
// before the click and the click.
void BM_CollectDevbridge(benchmark::State& state) {
  const Step& step = Steps()[kCollectStep];
  StepBench bench;
  if (!bench.ready()) {
    state.SkipWithError("no development bridge session on the order list (is chromium installed?)");
    return;
  }
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string failed = bench.Reopen();
    if (++n % 20 == 0) bench.Forget();
    state.ResumeTiming();
    if (failed.empty()) failed = bench.Run(step);
    if (!failed.empty()) {
      state.SkipWithError(("the collection failed: " + failed).c_str());
      return;
    }
  }
  StepBench::Counted c;
  if (std::string failed = bench.Count(step, kCountedSteps, &c, /*reopen=*/true); !failed.empty()) {
    state.SkipWithError(("the counted collection failed: " + failed).c_str());
    return;
  }
  SetCounters(state, c, kDemoPages);
}
BENCHMARK(BM_CollectDevbridge)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(4.0);

}  // namespace
}  // namespace vantorra::runner
