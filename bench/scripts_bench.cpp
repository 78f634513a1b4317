// Cost of building the allowed-script list before a launch, for the largest workflow shape: 40
// steps, each with a locator, a submit locator, a postcondition and two alternatives of three
// candidates each, under a semantic version (one more program per locator), with a scroll step.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

#include "bench/workloads.h"
#include "internal/operations/model.h"
#include "internal/runner/scripts.h"

namespace vantorra::operations {
namespace {

Assignment MaximalAssignment() {
  Assignment a;
  a.Workflow = bench::FortyStepWorkflow();
  a.Workflow.InspectionVersion = "tiktok-read.semantic.v1";
  for (std::size_t i = 0; i < a.Workflow.Steps.size(); ++i) {
    Step& s = a.Workflow.Steps[i];
    s.Submit = bench::CandidateLocator(static_cast<int>(i) + 300);
    s.Postcondition = bench::CandidateLocator(static_cast<int>(i) + 400);
  }
  a.Workflow.Steps.back().Action = "scroll";
  return a;
}

void BM_AssignmentScripts(benchmark::State& state) {
  const Assignment assignment = MaximalAssignment();
  std::size_t bytes = 0;
  std::size_t count = 0;
  for (auto _ : state) {
    platform::Result<std::vector<std::string>> list = runner::assignmentScripts(assignment);
    if (!list) {
      state.SkipWithError("assignmentScripts failed");
      return;
    }
    benchmark::DoNotOptimize(list->data());
    count = list->size();
    bytes = 0;
    for (const std::string& h : *list)
      bytes += h.size();
  }
  state.counters["list_bytes"] = static_cast<double>(bytes);
  state.counters["scripts"] = static_cast<double>(count);
}
BENCHMARK(BM_AssignmentScripts)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantorra::operations
