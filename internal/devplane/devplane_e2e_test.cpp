// The demo's whole flow, end to end (CTest label "e2e"): scripts/demo with the programs of this
// build (devbridge with real headless Chromium on the demo seller site, devplane, and the
// workbench, which pairs the runner and runs it as its child) runs one task to its end within a
// time limit; the workbench shows its runner and bridge ready and quits leaving no runner
// behind, and the database the demo leaves holds what the task did.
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
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

// The workflow the flow runs, what scripts/demo runs: the generic collection of the demo order
// list. The checks below follow the workflow: a collection is checked by its records, any other
// task (for example "examples/workflows/order-detail.json") by its receipts.
constexpr std::string_view kWorkflow = "examples/workflows/order-collection.json";

// The whole flow may take this long; the demo itself gives the task 20 s less.
constexpr auto kLimit = std::chrono::seconds(100);

// What one run of the demo printed, and the folder it left.
struct DemoRun {
  int status = -1;
  std::string output;
  std::string work;
  // The output with the programs' logs, for a failure's message.
  std::string Logs() const {
    return output + "\ndevplane:\n" + ReadFile(work + "/devplane.log") + "\nworkbench:\n" +
           ReadFile(work + "/workbench.log") + "\nrunner:\n" + ReadFile(work + "/runner.log") +
           "\ndevbridge:\n" + ReadFile(work + "/devbridge.log");
  }
};

DemoRun RunDemo(vantorra::testing::TempDir& dir, std::vector<std::string> extra = {}) {
  DemoRun run;
  run.work = dir.Path("demo");
  const std::string log = dir.Path("demo.log");
  std::vector<std::string> args{
      "/bin/bash",  test::SourcePath("scripts/demo"),
      "--bin",      VANTORRA_BUILD_DIR,
      "--workflow", test::SourcePath(kWorkflow),
      "--keep",     run.work,
      "--timeout",  std::to_string((kLimit - std::chrono::seconds(20)).count())};
  args.insert(args.end(), extra.begin(), extra.end());
  test::ChildProcess demo(args, log);
  run.status = demo.Wait(kLimit);
  if (run.status == -1) {
    demo.Terminate();  // its trap stops what it started
    (void)demo.Wait(std::chrono::seconds(15));
  }
  run.output = ReadFile(log);
  return run;
}

TEST(DevplaneEndToEndTest, TheDemoRunsItsTaskToTheEndAndTheDatabaseHoldsIt) {
  vantorra::testing::TempDir dir;
  const DemoRun run = RunDemo(dir);
  const std::string& work = run.work;
  const std::string& output = run.output;
  ASSERT_EQ(run.status, 0) << run.Logs();
  EXPECT_THAT(output, HasSubstr("task-1 completed\n"));
  // The workbench's page beside devplane's, its states after the task (the relay's port is
  // fixed, so another program on this machine may hold it: any relay state is accepted), and
  // its quit through the page's API.
  EXPECT_THAT(output, ContainsRegex("devplane's status page: http://127\\.0\\.0\\.1:[0-9]+/; "
                                    "the workbench's page: http://127\\.0\\.0\\.1:[0-9]+/\n"));
  EXPECT_THAT(output, ContainsRegex("\ndemo: workbench: runner ready, bridge ready, relay [a-z]+"));
  EXPECT_THAT(output, HasSubstr("\ndemo: the workbench quit; no runner process is left\n"));
  // The workbench was set up through its API: its settings name this build's runner and the
  // copy it made of devplane's pairing file.
  const std::string settings = ReadFile(work + "/workbench.json");
  EXPECT_THAT(settings, HasSubstr(std::string(VANTORRA_BUILD_DIR) + "/cmd/runner/runner\""));
  EXPECT_THAT(settings, HasSubstr("\"" + work + "/runner-"));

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

TEST(DevplaneEndToEndTest, TheDemoWithoutTheWorkbenchRunsTheRunnerItself) {
  vantorra::testing::TempDir dir;
  const DemoRun run = RunDemo(dir, {"--no-workbench"});
  ASSERT_EQ(run.status, 0) << run.Logs();
  EXPECT_THAT(run.output, HasSubstr("task-1 completed\n"));
  EXPECT_THAT(run.output, Not(HasSubstr("workbench")));
  EXPECT_THAT(ReadFile(run.work + "/runner.log"), HasSubstr("started"));
  Result<std::unique_ptr<Store>> store = Store::Open(run.work + "/devplane/devplane.db");
  ASSERT_TRUE(store) << store.error();
  Result<TaskRow> task = (*store)->Task("task-1");
  ASSERT_TRUE(task) << task.error();
  EXPECT_EQ(task->status, "completed");
}

}  // namespace
}  // namespace vantorra::devplane
