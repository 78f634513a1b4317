// The allowed-script list: the SHA-256 of every page program a task may evaluate, which the
// runner names when it launches the task's browser session, so that the bridge refuses every
// other program.
//
//   Result<std::vector<std::string>> allowed = assignmentScripts(assignment);
//   launch.AllowedScripts = std::move(*allowed);        // allowed_script_sha256
//
// The list is built from a registry of program families (scriptSources): each family adds the
// filled texts the assignment needs, built by the same function that builds them for
// evaluation (operations::BuildProgram and its kin), so a listed hash is exactly the hash sent
// with the evaluation. Pure functions over the assignment and the compiled-in programs; any
// thread.
#pragma once

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/operations/programs.h"
#include "internal/operations/task_records.h"
#include "internal/operations/workflow_records.h"
#include "internal/platform/error.h"

namespace vantorra::runner {

using platform::Result;

// The program a "scroll" step evaluates: one screen down, at most 800 pixels.
inline constexpr std::string_view kScrollProgram =
    "window.scrollBy(0, Math.min(innerHeight, 800)); true";

// The locator a failed step observes to propose a repaired table locator: role "table" only.
operations::Locator repairLocator();

// The hashes gathered for one assignment, without duplicates.
class ScriptList {
 public:
  // Adds the ScriptSHA256 of a filled program text.
  void Add(std::string_view text);
  // Builds `program` with `locator` spliced in (operations::BuildProgram) and adds it. Errors of
  // BuildProgram ("inspection_spec_invalid" for a missing program).
  Result<void> AddProgram(operations::PageProgram program, const operations::Locator& locator);

  // The hashes in byte order.
  std::vector<std::string> Sorted() const { return {hashes_.begin(), hashes_.end()}; }
  std::size_t Size() const { return hashes_.size(); }

 private:
  std::set<std::string> hashes_;
};

// One family of page programs: adds to the list every filled program of the family that the
// assignment may evaluate, and fails when one of them cannot be built.
struct ScriptSource {
  std::string_view Name;
  Result<void> (*Add)(const operations::Assignment& assignment, ScriptList& list);
};

// The registry of families, in the order assignmentScripts consults them:
//   "locator-programs"  for the empty locator, the repair locator and every step's locator,
//                       submit_locator, postcondition and locator_alternatives: the general,
//                       orders, product-list and order-list programs, and the semantic read or
//                       semantic orders program when the inspection version is that one;
//   "native-login"      the native login program as stored, when it is not empty;
//   "scroll"            kScrollProgram, when a step's action is "scroll";
//   "collection"        the collection program of each step with a `collection`
//                       (operations::collectionScript).
// The report, video, channel and cost-reading programs join this registry with
// their runner code (the marked place in kScriptSources, scripts.cpp).
std::span<const ScriptSource> scriptSources();

// The sorted, duplicate-free 64-digit lower-case hex SHA-256 list of every program `assignment`
// may evaluate: the union of the registry's families. Fails with the first family's error
// ("inspection_spec_invalid" when a program the assignment needs is missing), so that a
// session is never launched with a list short of a program the task would evaluate.
Result<std::vector<std::string>> assignmentScripts(const operations::Assignment& assignment);

}  // namespace vantorra::runner
