/*
 * Tests the runner's life cycle with a real fake-runner executable whose behaviour is set through
 * its folder. They cover the arguments and environment the child receives, repeated and refused
 * starts, and how each kind of ending is shown. The child's end is recorded by another thread, so
 * tests that do not go through a completed Stop poll for it instead of checking once. Several
 * leave a child running and rely on the destructor to kill it.
 */
#include "internal/workbench/runner_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "internal/platform/encoding.h"
#include "internal/platform/thread.h"
#include "internal/workbench/test_support.h"

namespace vantorra::workbench {
namespace {

using test::FakeRunnerFolder;
using test::FakeRunnerPath;
using ::testing::ElementsAre;

// The version differs from the default "unknown", so a test can see that it is passed through.
RunnerSettings Settings(const FakeRunnerFolder& folder, std::string bridge = "") {
  return RunnerSettings{.Path = FakeRunnerPath(),
                        .Config = folder.Pairing(),
                        .BridgeConfig = std::move(bridge),
                        .Version = "1.2.3"};
}

// State and error code in one text, such as "ready" or "failed/runner_exited", so one comparison
// checks both.
std::string State(RunnerProcess& runner) {
  Result<Component> c = runner.Status(Context::Background());
  return c ? c->State + (c->ErrorCode.empty() ? "" : "/" + c->ErrorCode) : "status failed";
}

TEST(RunnerProcessTest, ChildGetsConfigOnlyWithoutBridgeConfigAndTheKeyOnce) {
  FakeRunnerFolder folder;
  const std::string record = folder.Path("record.txt");
  folder.Behave("record=" + record);
  // An inherited key is dropped before the fresh one is added.
  RunnerProcess runner(Settings(folder), std::vector<std::string>{
                                             "PATH=/usr/bin",
                                             "VANTORRA_RELAY_PROBE_KEY=" + std::string(64, 'a'),
                                             "OTHER=1",
                                         });
  ASSERT_TRUE(runner.Start(Context::Background()));
  // Start returns without waiting for the child to do anything, so the record has to be awaited.
  test::Recorded seen = test::ParseRecord(test::WaitForFile(record));

  EXPECT_THAT(seen.args, ElementsAre("-config", folder.Pairing()));
  std::vector<std::string> keys;
  for (const std::string& e : seen.env) {
    if (e.starts_with("VANTORRA_RELAY_PROBE_KEY")) keys.push_back(e);
  }
  // Exactly one entry shows that the inherited key is gone; which one survived is settled below by
  // comparing it with the hex of the runner's own key.
  ASSERT_EQ(keys.size(), 1u);
  std::optional<std::string> key = runner.relayProbeKey();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 32u);
  EXPECT_EQ(keys[0], "VANTORRA_RELAY_PROBE_KEY=" + platform::HexEncode(*key));
  EXPECT_NE(std::find(seen.env.begin(), seen.env.end(), "OTHER=1"), seen.env.end());
  EXPECT_TRUE(runner.Stop(Context::Background()));
}

TEST(RunnerProcessTest, BridgeConfigAddsItsFlag) {
  FakeRunnerFolder folder;
  const std::string record = folder.Path("record.txt");
  folder.Behave("record=" + record);
  // Start checks only that this path is absolute, not that the file exists.
  RunnerProcess runner(Settings(folder, "/etc/agent-bridge.json"));
  ASSERT_TRUE(runner.Start(Context::Background()));
  EXPECT_THAT(test::ParseRecord(test::WaitForFile(record)).args,
              ElementsAre("-config", folder.Pairing(), "-bridge-config", "/etc/agent-bridge.json"));
}

TEST(RunnerProcessTest, TwoStartsInARowStartOneChild) {
  FakeRunnerFolder folder;
  RunnerProcess runner(Settings(folder));
  ASSERT_TRUE(runner.Start(Context::Background()));
  const int first = runner.ChildIDForTesting();
  const std::optional<std::string> key = runner.relayProbeKey();
  ASSERT_TRUE(runner.Start(Context::Background()));
  // The same process id and the same key show that the second Start returned early rather than
  // replacing the child.
  EXPECT_EQ(runner.ChildIDForTesting(), first);
  EXPECT_EQ(runner.relayProbeKey(), key);
  EXPECT_EQ(State(runner), "ready");
}

TEST(RunnerProcessTest, AWatcherThatCannotStartLeavesNoChildAndAFailedStart) {
  FakeRunnerFolder folder;
  RunnerProcess runner(Settings(folder));
  {
    // Thread starts fail only inside this block. The child has already been spawned by then, so
    // Start must kill and reap it before reporting the failure.
    platform::FailThreadStartsForTesting no_thread;
    EXPECT_EQ(CodeOf(runner.Start(Context::Background())), "runner_start_failed");
  }
  EXPECT_EQ(runner.ChildIDForTesting(), 0);
  EXPECT_FALSE(runner.relayProbeKey());
  EXPECT_EQ(State(runner), "failed/runner_start_failed");
  // The next start, with threads to be had, starts the runner.
  ASSERT_TRUE(runner.Start(Context::Background()));
  EXPECT_EQ(State(runner), "ready");
  EXPECT_TRUE(runner.Stop(Context::Background()));
}

TEST(RunnerProcessTest, StatusBeforeAnyStartIsStoppedAndNeverSeen) {
  FakeRunnerFolder folder;
  RunnerProcess runner(Settings(folder));
  Result<Component> c = runner.Status(Context::Background());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->State, "stopped");
  // The start time is set only by a successful Start, so it is still zero here.
  EXPECT_TRUE(c->LastSeen.IsZero());
  EXPECT_EQ(c->Version, "1.2.3");
  EXPECT_EQ(c->Name, "runner");
  EXPECT_EQ(c->Connection, "child-process/outbound");
  EXPECT_THAT(c->Capabilities, ElementsAre("signed-workflows", "authorization-envelope",
                                           "egress-check", "postconditions", "cloud-super-codex"));
  EXPECT_FALSE(runner.relayProbeKey());
}

TEST(RunnerProcessTest, KillFromOutsideShowsRunnerExited) {
  FakeRunnerFolder folder;
  RunnerProcess runner(Settings(folder));
  ASSERT_TRUE(runner.Start(Context::Background()));
  // The signal bypasses Stop, so the stopping flag stays unset and the end counts as the child's
  // own.
  ASSERT_EQ(::kill(runner.ChildIDForTesting(), SIGKILL), 0);
  EXPECT_TRUE(test::Eventually([&] { return State(runner) == "failed/runner_exited"; }))
      << State(runner);
  EXPECT_FALSE(runner.relayProbeKey());
  // A new start from "failed" starts a new child with a new key.
  ASSERT_TRUE(runner.Start(Context::Background()));
  EXPECT_EQ(State(runner), "ready");
  EXPECT_TRUE(runner.Stop(Context::Background()));
}

TEST(RunnerProcessTest, StopLeavesItStoppedAndNoChild) {
  FakeRunnerFolder folder;
  RunnerProcess runner(Settings(folder));
  ASSERT_TRUE(runner.Start(Context::Background()));
  // The id is taken now because it reads 0 once the end is recorded.
  const int pid = runner.ChildIDForTesting();
  ASSERT_TRUE(runner.Stop(Context::Background()));
  // No polling is needed: a successful Stop returns only after the watcher has recorded the end.
  EXPECT_EQ(State(runner), "stopped");
  EXPECT_EQ(runner.ChildIDForTesting(), 0);
  // Reaped: the id names no process of ours any more.
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_TRUE(runner.Stop(Context::Background()));  // without a child: at once
}

TEST(RunnerProcessTest, HowTheChildEndsDecidesItsState) {
  struct Case {
    std::string behaviour;
    std::string want;
  };
  // Exit 0 shows "stopped" although nobody asked for it; exit 3 is a failure whether it comes at
  // once or after a short sleep.
  for (const Case& c : {Case{"exit=0", "stopped"}, Case{"exit=3", "failed/runner_exited"},
                        Case{"exit=3\nsleep_ms=20", "failed/runner_exited"}}) {
    FakeRunnerFolder folder(c.behaviour);
    RunnerProcess runner(Settings(folder));
    ASSERT_TRUE(runner.Start(Context::Background()));
    // The watcher clears the child and sets the state under one lock, so once the id reads 0 the
    // final state can be read without further waiting.
    EXPECT_TRUE(test::Eventually([&] { return runner.ChildIDForTesting() == 0; }));
    EXPECT_EQ(State(runner), c.want) << c.behaviour;
  }
}

TEST(RunnerProcessTest, EndOfTheStartContextKillsTheChildAndShowsStopped) {
  FakeRunnerFolder folder;
  RunnerProcess runner(Settings(folder));
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  ASSERT_TRUE(runner.Start(ctx));
  const int pid = runner.ChildIDForTesting();
  cancel();
  EXPECT_TRUE(test::Eventually([&] { return runner.ChildIDForTesting() == 0; }));
  // The kill gives an unsuccessful status, but the ended context makes the watcher record
  // "stopped" instead of "runner_exited".
  EXPECT_EQ(State(runner), "stopped");
  EXPECT_NE(::kill(pid, 0), 0);
  // Start checks the context before anything else, so an ended one spawns no child.
  EXPECT_EQ(CodeOf(runner.Start(ctx)), "context_canceled");
}

TEST(RunnerProcessTest, StartRefusals) {
  FakeRunnerFolder folder;
  struct Case {
    RunnerSettings settings;
    std::string want;
  };
  // The first three are refused before anything is spawned; the last has valid absolute paths and
  // fails only at the spawn.
  const Case cases[] = {
      {{.Path = "fake_runner", .Config = folder.Pairing()}, "runner_absolute_paths_required"},
      {{.Path = FakeRunnerPath(), .Config = "runner.json"}, "runner_absolute_paths_required"},
      {{.Path = FakeRunnerPath(), .Config = folder.Pairing(), .BridgeConfig = "bridge.json"},
       "bridge_config_absolute_path_required"},
      {{.Path = folder.Path("missing-runner"), .Config = folder.Pairing()}, "runner_start_failed"},
  };
  for (const Case& c : cases) {
    RunnerProcess runner(c.settings);
    EXPECT_EQ(CodeOf(runner.Start(Context::Background())), c.want) << c.settings.Path;
  }
  RunnerProcess missing({.Path = folder.Path("missing-runner"), .Config = folder.Pairing()});
  ASSERT_FALSE(missing.Start(Context::Background()));
  // Unlike the path refusals, a failed spawn is recorded in the state.
  EXPECT_EQ(State(missing), "failed/runner_start_failed");
}

TEST(RunnerProcessTest, StopWhileTheWaitIsCancelledReturnsTheContextError) {
  FakeRunnerFolder folder;
  RunnerProcess runner(Settings(folder));
  ASSERT_TRUE(runner.Start(Context::Background()));
  // This context belongs to Stop alone. The child was started with the background one, so the kill
  // comes from Stop and not from the context hook.
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  cancel();
  Result<void> stopped = runner.Stop(ctx);
  // The kill was sent; the wait gave up at once, or the watcher had already recorded the end.
  if (!stopped) {
    EXPECT_EQ(stopped.error(), "context_canceled");
  }
  // Giving up the wait does not take back the kill: the watcher still records the end, and the
  // stopping flag, left set, makes it "stopped".
  EXPECT_TRUE(test::Eventually([&] { return runner.ChildIDForTesting() == 0; }));
  EXPECT_EQ(State(runner), "stopped");
}

}  // namespace
}  // namespace vantorra::workbench
