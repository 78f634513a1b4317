// The controls the relay offers in controls mode: only what the current signed step allows.
#include <algorithm>

#include "internal/operations/inspection.h"
#include "internal/runner/relay.h"

namespace vantorra::runner {

std::vector<operations::Step> relayControls(const operations::Assignment& assignment) {
  const auto& steps = assignment.Workflow.Steps;
  const std::int64_t index = assignment.Task.Step;
  if (index < 0 || static_cast<std::size_t>(index) >= steps.size()) return {};
  const operations::Step& step = steps[static_cast<std::size_t>(index)];
  if (operations::IsNativeLoginStep(step) || step.SideEffect || step.Verification == "payment" ||
      step.Verification == "identity") {
    return {};
  }
  if (step.Action == "click") return {step};
  if (step.Action != "type" && step.Action != "verify") return {};
  const auto& allowed = assignment.Envelope.Verifications;
  if (std::ranges::find(allowed, step.Verification) == allowed.end()) return {};
  std::vector<operations::Step> controls = {step};
  if (step.Action == "verify" && step.Submit) {
    controls.push_back(operations::Step{.ID = step.ID + "-submit",
                                        .Action = "click",
                                        .Locator = *step.Submit,
                                        .Timeout = step.Timeout});
  }
  return controls;
}

}  // namespace vantorra::runner
