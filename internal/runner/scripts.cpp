#include "internal/runner/scripts.h"

#include <array>
#include <utility>

#include "internal/operations/inspection.h"
#include "internal/platform/json_binding.h"

namespace vantorra::runner {
namespace {

using operations::Assignment;
using operations::Locator;
using operations::PageProgram;

// The locators whose observation programs the task may evaluate, each once (by canonical
// encoding): the empty locator (always), the repair locator, then every step's locators.
Result<std::vector<Locator>> observedLocators(const Assignment& assignment) {
  std::vector<Locator> out;
  std::set<std::string> seen;
  auto add = [&](const Locator& locator) -> Result<void> {
    Result<std::string> key = platform::json::Canonical(locator);
    if (!key) return platform::Fail(std::move(key.error()));
    if (seen.insert(std::move(*key)).second) out.push_back(locator);
    return {};
  };
  if (auto r = add(Locator{}); !r) return platform::Fail(std::move(r.error()));
  if (auto r = add(repairLocator()); !r) return platform::Fail(std::move(r.error()));
  for (const operations::Step& step : assignment.Workflow.Steps) {
    if (auto r = add(step.Locator); !r) return platform::Fail(std::move(r.error()));
    if (step.Submit) {
      if (auto r = add(*step.Submit); !r) return platform::Fail(std::move(r.error()));
    }
    if (step.Postcondition) {
      if (auto r = add(*step.Postcondition); !r) return platform::Fail(std::move(r.error()));
    }
    for (const Locator& alternative : step.Alternatives) {
      if (auto r = add(alternative); !r) return platform::Fail(std::move(r.error()));
    }
  }
  return out;
}

Result<void> addLocatorPrograms(const Assignment& assignment, ScriptList& list) {
  std::vector<PageProgram> programs = {PageProgram::kGeneral, PageProgram::kOrders};
  const std::string& version = assignment.Workflow.InspectionVersion;
  if (version == operations::kTikTokReadSemanticV1) programs.push_back(PageProgram::kSemanticRead);
  if (version == operations::kTikTokOrdersSemanticV1) {
    programs.push_back(PageProgram::kSemanticOrders);
  }
  programs.push_back(PageProgram::kProductList);
  programs.push_back(PageProgram::kOrderList);

  Result<std::vector<Locator>> locators = observedLocators(assignment);
  if (!locators) return platform::Fail(std::move(locators.error()));
  for (const Locator& locator : *locators) {
    for (PageProgram program : programs) {
      if (auto r = list.AddProgram(program, locator); !r) return r;
    }
  }
  return {};
}

Result<void> addNativeLogin(const Assignment&, ScriptList& list) {
  // A missing or empty login program is simply not listed.
  if (!operations::ProgramText(PageProgram::kNativeLogin)) return {};
  return list.AddProgram(PageProgram::kNativeLogin, Locator{});
}

Result<void> addScroll(const Assignment& assignment, ScriptList& list) {
  for (const operations::Step& step : assignment.Workflow.Steps) {
    if (step.Action == "scroll") {
      list.Add(kScrollProgram);
      break;
    }
  }
  return {};
}

Result<void> addCollection(const Assignment& assignment, ScriptList& list) {
  for (const operations::Step& step : assignment.Workflow.Steps) {
    if (!step.Collection) continue;
    Result<std::string> text =
        operations::collectionScript(assignment.Workflow.InspectionVersion, step);
    if (!text) return platform::Fail(std::move(text.error()));
    list.Add(*text);
  }
  return {};
}

// The registry. A program family that the runner evaluates joins it with one entry whose Add
// builds its texts with the very function its step uses to evaluate them.
constexpr std::array kScriptSources = {
    ScriptSource{"locator-programs", addLocatorPrograms},
    ScriptSource{"native-login", addNativeLogin}, ScriptSource{"scroll", addScroll},
    ScriptSource{"collection", addCollection},
    // Families still to add themselves here, with their runner code:
    //   "report"      the report program of each `report` step;
    //   "video"       the video program in each of its eight modes for a `video_collection`
    //                 step;
    //   "channel"     for a channel workflow, the inspect program and the target programs of
    //                 its actions (resolved against the task's channel input, upload mode for
    //                 uploads) and of its submit, query and account-probe selectors and the
    //                 empty selector;
    //   "cost"        the cost-reading program of steps with a cost guard.
};

}  // namespace

Locator repairLocator() {
  return Locator{.Role = "table"};
}

void ScriptList::Add(std::string_view text) {
  hashes_.insert(operations::ScriptSHA256(text));
}

Result<void> ScriptList::AddProgram(PageProgram program, const Locator& locator) {
  Result<std::string> text = operations::BuildProgram(program, locator);
  if (!text) return platform::Fail(std::move(text.error()));
  Add(*text);
  return {};
}

std::span<const ScriptSource> scriptSources() {
  return kScriptSources;
}

Result<std::vector<std::string>> assignmentScripts(const Assignment& assignment) {
  ScriptList list;
  for (const ScriptSource& source : scriptSources()) {
    if (auto r = source.Add(assignment, list); !r) return platform::Fail(std::move(r.error()));
  }
  return list.Sorted();
}

}  // namespace vantorra::runner
