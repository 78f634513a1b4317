// The demo's whole flow, end to end (CTest label "e2e"): scripts/demo with the programs of this
// build (devbridge with real headless Chromium on the demo seller site, devplane, the runner)
// runs one task to its end within a time limit, and the database it leaves holds what the task
// did.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/devplane/child_process.h"
#include "internal/devplane/enqueue.h"
#include "internal/devplane/test_support.h"

#ifndef VANTORRA_BUILD_DIR
#error "VANTORRA_BUILD_DIR must name the build folder holding cmd/<program>/<program>"
#endif

namespace vantorra::devplane {
namespace {

using test::ReadFile;
using ::testing::HasSubstr;

// The workflow the flow runs, what scripts/demo runs: the generic collection of the demo order
// list. The checks below follow the workflow: a collection is checked by its records, any other
// task (for example "examples/workflows/order-detail.json") by its receipts.
constexpr std::string_view kWorkflow = "examples/workflows/order-collection.json";

// The whole flow may take this long; the demo itself gives the task 20 s less.
constexpr auto kLimit = std::chrono::seconds(100);

TEST(DevplaneEndToEndTest, TheDemoRunsItsTaskToTheEndAndTheDatabaseHoldsIt) {
  vantorra::testing::TempDir dir;
  const std::string work = dir.Path("demo");
  const std::string log = dir.Path("demo.log");
  test::ChildProcess demo(
      {"/bin/bash", test::SourcePath("scripts/demo"), "--bin", VANTORRA_BUILD_DIR, "--workflow",
       test::SourcePath(kWorkflow), "--keep", work, "--timeout",
       std::to_string((kLimit - std::chrono::seconds(20)).count())},
      log);
  int status = demo.Wait(kLimit);
  if (status == -1) {
    demo.Terminate();  // its trap stops what it started
    (void)demo.Wait(std::chrono::seconds(15));
  }
  const std::string output = ReadFile(log);
  ASSERT_EQ(status, 0) << output << "\ndevplane:\n"
                       << ReadFile(work + "/devplane.log") << "\nrunner:\n"
                       << ReadFile(work + "/runner.log") << "\ndevbridge:\n"
                       << ReadFile(work + "/devbridge.log");
  EXPECT_THAT(output, HasSubstr("task-1 completed\n"));

  Result<std::unique_ptr<Store>> store = Store::Open(work + "/devplane/devplane.db");
  ASSERT_TRUE(store) << store.error();
  Result<TaskRow> task = (*store)->Task("task-1");
  ASSERT_TRUE(task) << task.error();
  EXPECT_EQ(task->status, "completed");
  EXPECT_EQ(task->attempts, 1);
  Result<std::vector<ReportRow>> reports = (*store)->Reports("task-1");
  ASSERT_TRUE(reports) << reports.error();
  Result<operations::Workflow> workflow = ReadWorkflowFile(test::SourcePath(kWorkflow));
  ASSERT_TRUE(workflow) << workflow.error();
  const auto steps = static_cast<std::int64_t>(workflow->Steps.size());

  // Every step began and then ended with one receipt, in order; the last one closed the session.
  std::vector<std::string> sequence;
  for (const ReportRow& r : *reports) {
    if (r.kind == "begin" || r.kind == "receipt") {
      sequence.push_back(r.kind + " " + std::to_string(r.step_index));
    }
    EXPECT_NE(r.kind, "exception") << r.request.Code;
  }
  std::vector<std::string> expected;
  for (std::int64_t i = 0; i < steps; ++i) {
    expected.push_back("begin " + std::to_string(i));
    expected.push_back("receipt " + std::to_string(i));
  }
  EXPECT_EQ(sequence, expected);
  EXPECT_TRUE(reports->back().request.Closed) << "the last receipt proves the session closed";

  std::int64_t collect = -1;
  for (std::int64_t i = 0; i < steps; ++i) {
    if (workflow->Steps[static_cast<std::size_t>(i)].Collection) collect = i;
  }
  if (collect < 0) {
    for (const ReportRow& r : *reports) {
      if (r.kind == "receipt") {
        EXPECT_EQ(r.request.Origin, test::kOrigin) << r.step_index;
      }
    }
    return;
  }
  // A collection: every order once, on the pages the summary counts, and printed once each.
  std::optional<test::StoredCollection> stored = test::ExpectWholeDemoCollection(**store, "task-1");
  ASSERT_TRUE(stored);
  const CollectionSummary& summary = stored->summary;
  std::set<std::int64_t> pages;
  for (const RecordRow& r : stored->records) {
    pages.insert(r.page);
    std::size_t printed = 0;
    for (std::size_t at = output.find(r.id); at != std::string::npos;
         at = output.find(r.id, at + 1)) {
      ++printed;
    }
    EXPECT_EQ(printed, 1u) << "order " << r.id << " printed once";
  }
  EXPECT_EQ(static_cast<std::int64_t>(pages.size()), summary.Pages);
  for (const ReportRow& r : *reports) {
    if (r.kind == "receipt" && r.step_index == collect) {
      EXPECT_EQ(r.request.Count, summary.Count);
      EXPECT_EQ(r.request.Digest, summary.Digest);
    }
  }
}

}  // namespace
}  // namespace vantorra::devplane
