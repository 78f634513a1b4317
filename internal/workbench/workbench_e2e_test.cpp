// The workbench with the real programs (CTest label "e2e"): devbridge on the demo sites
// (headless Chromium behind it), devplane, which writes the runner's pairing file, and the
// runner. The workbench imports that pairing file, starts the runner, and shows the runner, the
// bridge with its demo account and the runner's relay ready; stopping leaves no child behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/devplane/child_process.h"
#include "internal/workbench/desktop.h"
#include "internal/workbench/test_support.h"

namespace vantorra::workbench {
namespace {

using test::Eventually;
using test::ReadFile;
using test::TempDir;

std::string SourcePath(std::string_view relative) {
  return std::string(VANTORRA_SOURCE_DIR) + "/" + std::string(relative);
}

// The ids of this process's living children whose command name is `name`.
std::vector<int> ChildrenNamed(std::string_view name) {
  std::vector<int> out;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = ReadFile(entry.path().string() + "/stat");
    // "pid (comm) state ppid ..."
    std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == self && comm == name && state != "Z") out.push_back(std::stoi(pid));
  }
  return out;
}

std::string Describe(const Snapshot& s) {
  auto one = [](const Component& c) { return c.Name + "=" + c.State + "/" + c.ErrorCode; };
  return one(s.Status.Runner) + " " + one(s.Status.HalyraBridge) + " " + one(s.Status.Relay);
}

TEST(WorkbenchEndToEndTest, PairsFromDevplaneStartsTheRunnerAndShowsEverythingReady) {
  TempDir dir;
  const std::string credentials = dir.Path("agent-bridge.json");
  devplane::test::ChildProcess bridge(
      {DEVBRIDGE_BINARY, "--sites", SourcePath("testdata/sites"), "--credentials", credentials},
      dir.Path("devbridge.log"));
  devplane::test::ChildProcess plane(
      {DEVPLANE_BINARY, "serve", "--data", dir.Path("devplane"), "--listen", "127.0.0.1:0"},
      dir.Path("devplane.log"));
  const std::string pairing = dir.Path("devplane/runner.json");
  ASSERT_TRUE(
      Eventually([&] { return std::filesystem::exists(credentials); }, std::chrono::seconds(20)))
      << ReadFile(dir.Path("devbridge.log"));
  ASSERT_TRUE(
      Eventually([&] { return std::filesystem::exists(pairing); }, std::chrono::seconds(20)))
      << ReadFile(dir.Path("devplane.log"));

  auto desk = desktop::newDesktop({.ConfigPath = dir.Path("config/Vantorra/workbench.json"),
                                   .DefaultRunner = RUNNER_BINARY,
                                   .DefaultBridgeConfig = credentials,
                                   .ReleaseVersion = "release-e2e"});
  ASSERT_TRUE(desk->Configure("", "", "", ReadFile(pairing)));
  ASSERT_TRUE(desk->Start(Context::Background()));
  ASSERT_EQ(ChildrenNamed("runner").size(), 1u);

  // The relay's port is fixed, so a runner of another test or program on this machine may hold
  // it when ours starts; ours then runs without a relay. Start again a few times before failing.
  Snapshot snap;
  bool ready = false;
  for (int attempt = 0; attempt < 4 && !ready; ++attempt) {
    if (attempt > 0) {
      ASSERT_TRUE(desk->Stop(Context::Background()));
      ASSERT_TRUE(desk->Start(Context::Background()));
    }
    ready = Eventually(
        [&] {
          snap = desk->Snapshot(Context::Background());
          return snap.Status.Runner.State == "ready" && snap.Status.HalyraBridge.State == "ready" &&
                 snap.Status.Relay.State == "ready";
        },
        std::chrono::seconds(10));
  }
  ASSERT_TRUE(ready) << Describe(snap) << "\ndevbridge:\n" << ReadFile(dir.Path("devbridge.log"));
  EXPECT_EQ(snap.Status.Runner.Version, "release-e2e");
  EXPECT_EQ(snap.Status.Relay.Version, "0.3.0");
  ASSERT_EQ(snap.Status.Accounts.size(), 1u);
  EXPECT_EQ(snap.Status.Accounts[0].ID, "1");
  EXPECT_EQ(snap.Status.Accounts[0].Status, "ready");
  EXPECT_TRUE(snap.Settings.Configured);
  EXPECT_TRUE(snap.Settings.ControlPlane.starts_with("http://127.0.0.1:"));

  ASSERT_TRUE(desk->Stop(Context::Background()));
  EXPECT_TRUE(ChildrenNamed("runner").empty());
  snap = desk->Snapshot(Context::Background());
  EXPECT_EQ(snap.Status.Runner.State, "stopped");
  EXPECT_EQ(snap.Status.Relay.State, "stopped");
}

}  // namespace
}  // namespace vantorra::workbench
