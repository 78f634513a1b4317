// The runner's own cost of executing a task, per step: Engine::Execute of a leased task of N
// steps against the in-process loopback fakes of the bridge and the control plane, whose
// answers take no time, with a step that succeeds at once. What is measured is everything the
// runner does around the steps (workflow and envelope checks, launch, session re-reads and
// egress check, begin and receipt reports, the final close) over real loopback HTTP.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "internal/catalog/plugin.h"
#include "internal/operations/model.h"
#include "internal/operations/validation.h"
#include "internal/runner/client.h"
#include "internal/runner/engine.h"
#include "internal/testing/assignments.h"
#include "internal/testing/fake_bridge.h"
#include "internal/testing/fake_control_plane.h"
#include "internal/testing/test_signer.h"
#include "internal/testing/workflows.h"

namespace vantorra::runner {
namespace {

using namespace std::chrono_literals;
using operations::Locator;
using operations::Step;
using vantorra::testing::FakeBridge;
using vantorra::testing::FakeControlPlane;

// A valid workflow of `steps` steps (3 to 40, the validation limits): "wait" steps for the
// order table, then the assert and the close every workflow ends with.
operations::Workflow WaitingWorkflow(int steps) {
  operations::Workflow w{.ID = "tiktok-shop.orders.wait",
                         .Name = "TikTok Shop bench workflow",
                         .Platform = "tiktok-shop",
                         .Capability = "orders.read",
                         .Scope = "orders",
                         .Version = "1.0.0"};
  w.Assets = vantorra::testing::AssetsOf({catalog::Checksums()});
  for (int i = 0; i + 2 < steps; ++i) {
    w.Steps.push_back(Step{.ID = "wait-" + std::to_string(i),
                           .Action = "wait",
                           .Locator = Locator{.Role = "table"},
                           .Expect = "orders",
                           .Timeout = 30});
  }
  vantorra::testing::EndWithAssertAndClose(w);
  return w;
}

void BM_ExecuteTask(benchmark::State& state) {
  const int steps = static_cast<int>(state.range(0));
  vantorra::testing::TestSigner signer;
  const operations::Assignment task =
      vantorra::testing::LeasedAssignment(signer, WaitingWorkflow(steps));
  if (!operations::ValidateWorkflow(task.Workflow)) {
    state.SkipWithError("the bench workflow does not validate");
    return;
  }

  FakeControlPlane cp;
  FakeBridge bridge;
  if (!cp.Start() || !bridge.Start()) {
    state.SkipWithError("the fakes did not start");
    return;
  }
  Result<Client> control =
      NewClient(cp.BaseUrl(), std::string(FakeControlPlane::kDefaultToken), false);
  Result<Client> bridge_client =
      NewClient(bridge.BaseUrl(), std::string(FakeBridge::kDefaultToken), true);
  if (!control || !bridge_client) {
    state.SkipWithError("no clients");
    return;
  }
  // The real timings, except that no lease heartbeat falls within a run.
  Engine engine(ControlPlaneClient(std::move(*control)), BridgeClient(std::move(*bridge_client)),
                EngineSettings{.lease_interval = 1h});
  engine.TrustedKey = signer.PublicKeyBase64();
  engine.Hooks.executeStep = [](const Context&, operations::Assignment&, const Session&,
                                const Step&) {
    return StepOutcome{
        .Observation = {.URL = std::string(vantorra::testing::kTaskOrigin) + "/order",
                        .Found = true,
                        .Digest = "digest",
                        .ScreenshotHash = "shot"}};
  };

  const Context ctx = Context::Background();
  std::size_t requests = 0;
  for (auto _ : state) {
    if (Result<void> done = engine.Execute(ctx, task); !done) {
      state.SkipWithError(("Execute failed: " + done.error().code()).c_str());
      break;
    }
    // The fakes record every request; forget them so that memory stays flat.
    state.PauseTiming();
    requests = cp.Count("") + bridge.Count("");
    cp.ClearRequests();
    bridge.ClearRequests();
    state.ResumeTiming();
  }
  state.counters["steps"] = steps;
  state.counters["requests_per_task"] = static_cast<double>(requests);
  // Wall time per step (the inverse of steps per second).
  state.counters["time_per_step"] = benchmark::Counter(
      steps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ExecuteTask)->Arg(3)->Arg(10)->Arg(40)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor under the numbers above: one task report (a "begin") to the loopback control plane,
// of which every step sends two besides its session read.
void BM_ReportRoundTrip(benchmark::State& state) {
  vantorra::testing::TestSigner signer;
  const operations::Assignment task =
      vantorra::testing::LeasedAssignment(signer, WaitingWorkflow(3));
  FakeControlPlane cp;
  if (!cp.Start()) {
    state.SkipWithError("the fake did not start");
    return;
  }
  Result<Client> control =
      NewClient(cp.BaseUrl(), std::string(FakeControlPlane::kDefaultToken), false);
  if (!control) {
    state.SkipWithError("no client");
    return;
  }
  Engine engine(ControlPlaneClient(std::move(*control)), BridgeClient{});
  const Context ctx = Context::Background();
  int n = 0;
  for (auto _ : state) {
    if (!engine.report(ctx, task, "begin", RunnerRequest{.Index = 0})) {
      state.SkipWithError("report failed");
      break;
    }
    if (++n % 1000 == 0) {
      state.PauseTiming();
      cp.ClearRequests();
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_ReportRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace vantorra::runner
