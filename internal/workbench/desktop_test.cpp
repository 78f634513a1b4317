/*
 * Drives a real desktop over a temporary folder, with a fake runner executable in place of the
 * runner, and checks error codes, files left on disk and the state the page would see.
 * DesktopFixture supplies the paths and a valid pairing file, and Make builds a desktop from them.
 * The desktop reads its configuration file while it is built, so a test about loading writes that
 * file before Make, and a second Make on one fixture acts as a restart.
 */
#include "internal/workbench/desktop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/platform/json.h"
#include "internal/platform/files.h"
#include "internal/testing/fake_bridge.h"
#include "internal/workbench/config.h"
#include "internal/workbench/test_support.h"

namespace vantorra::workbench {
namespace {

using test::PairingText;
using test::TempDir;
using ::testing::ElementsAre;

// Files in `dir` whose name starts with `prefix`.
std::vector<std::string> FilesStarting(const std::string& dir, std::string_view prefix) {
  // An absent folder sets ec and yields the end iterator, so the caller gets an empty list instead
  // of an exception. A check for no files therefore also passes when the folder does not exist.
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path().string());
  }
  return out;
}

// A desktop whose default runner is the fake runner, with its configuration in a fresh folder.
struct DesktopFixture {
  // Creates the folder but no workbench.json, so a desktop made straight away is unconfigured. The
  // pairing file lies outside configDir(), so a search there for "runner-" files finds only what
  // Configure wrote.
  DesktopFixture() {
    std::filesystem::create_directory(configDir());
    pairing = dir.Write("runner.json", PairingText());
  }
  std::string configDir() const { return dir.Path("Vantorra"); }
  std::string configPath() const { return dir.Path("Vantorra/workbench.json"); }
  // Desktops from one fixture share nothing in memory; what a later one knows comes from the
  // files.
  std::unique_ptr<desktop> Make(std::string runner = test::FakeRunnerPath()) const {
    return desktop::newDesktop({.ConfigPath = configPath(),
                                .DefaultRunner = std::move(runner),
                                .DefaultBridgeConfig = dir.Path("agent-bridge.json"),
                                .ReleaseVersion = "release-1",
                                .RelayURL = "http://127.0.0.1:1"});
  }
  TempDir dir;
  std::string pairing;
};

TEST(DesktopTest, UnconfiguredStartsWithTheDefaults) {
  DesktopFixture f;
  auto d = f.Make();
  Settings s = d->CurrentSettings();
  EXPECT_EQ(s, (Settings{.RunnerPath = test::FakeRunnerPath(),
                         .BridgeConfig = f.dir.Path("agent-bridge.json")}));
  EXPECT_EQ(CodeOf(d->Start(Context::Background())), "workbench_setup_required");
  Snapshot snap = d->Snapshot(Context::Background());
  EXPECT_EQ(snap.Status.Workbench.Version, "release-1");
  EXPECT_EQ(snap.Status.Runner.State, "stopped");
  // This fixture never writes agent-bridge.json, so the bridge is reported unavailable while the
  // snapshot itself still succeeds.
  EXPECT_EQ(snap.Status.HalyraBridge.ErrorCode, "bridge_unavailable");
  EXPECT_FALSE(snap.ObservedAt.IsZero());
  // Together with the check above, this asks for a real clock reading in UTC rather than a default
  // value or local time.
  EXPECT_EQ(snap.ObservedAt.OffsetSeconds(), 0);
}

TEST(DesktopTest, ImportedPairingIsWrittenSavedAndPutInForce) {
  DesktopFixture f;
  auto d = f.Make();
  // An empty pairing path with non-empty text selects the import; the empty runner and bridge
  // paths fall back to their defaults.
  ASSERT_TRUE(d->Configure("", "", "", PairingText("https://cp.example.com", "t-1")));
  Settings s = d->CurrentSettings();
  EXPECT_TRUE(s.Configured);
  EXPECT_EQ(s.RunnerPath, test::FakeRunnerPath());
  EXPECT_EQ(s.ControlPlane, "https://cp.example.com");
  EXPECT_EQ(s.BridgeConfig, f.dir.Path("agent-bridge.json"));
  EXPECT_EQ(std::filesystem::path(s.RunnerConfig).parent_path().string(), f.configDir());
  // The copy contains the pairing token, so only its owner may read or write it.
  EXPECT_EQ(platform::FileMode(s.RunnerConfig), 0600);
  EXPECT_EQ(platform::FileMode(f.configPath()), 0600);
  const std::string copy = test::ReadFile(s.RunnerConfig);
  Result<json::Value> pairing = json::Parse(copy);
  ASSERT_TRUE(pairing);
  ASSERT_EQ(pairing->AsObject().size(), 3u);
  EXPECT_EQ(pairing->Find("token")->AsString(), "t-1");
  Result<Config> saved = json::Read<Config>(test::ReadFile(f.configPath()));
  ASSERT_TRUE(saved);
  // BridgeConfig is left out of the expected value: the default path appears in the settings but
  // is not saved as if it had been chosen.
  EXPECT_EQ(*saved, (Config{.RunnerPath = test::FakeRunnerPath(), .RunnerConfig = s.RunnerConfig}));
  // The raw text is searched because a field that is absent and one stored as "" could read back
  // as the same Config.
  EXPECT_EQ(test::ReadFile(f.configPath()).find("bridge_config"), std::string::npos);

  // A second desktop on the same file starts configured.
  auto again = f.Make();
  // Equality covers ControlPlane too, which is not part of the saved Config compared above and has
  // to be read from the pairing file again.
  EXPECT_EQ(again->CurrentSettings(), s);
}

TEST(DesktopTest, ConfigureRefusalsWriteNoFile) {
  DesktopFixture f;
  // Well-formed Base64 of 31 bytes, so the refusal has to come from the decoded key and not from
  // its encoding.
  const std::string pairing_bad_key = R"({"control_plane":"https://cp.example.com","token":"t",)"
                                      R"("workflow_public_key":")" +
                                      platform::Base64Encode(std::string(31, 'k')) + R"("})";
  struct Case {
    std::string runner, pairing_path, bridge, text, want;
  };
  // Each row breaks one rule and keeps the rest usable, so the code points at that rule. The first
  // gives both a pairing path and a text; the last gives neither, which leaves an empty pairing
  // path that is refused as not absolute.
  const Case cases[] = {
      {"", f.pairing, "", PairingText(), "pairing_source_conflict"},
      {"", "", "", PairingText("https://cp.example.com", "a b"), "pairing_config_invalid"},
      {"", "", "", pairing_bad_key, "pairing_key_invalid"},
      {"", "", "", PairingText("http://cp.example.com"), "pairing_url_invalid"},
      {"relative/runner", f.pairing, "", "", "runner_absolute_paths_required"},
      {f.dir.Path("missing"), f.pairing, "", "", "runner_binary_unavailable"},
      {"", f.pairing, "agent-bridge.json", "", "bridge_config_absolute_path_required"},
      {"", f.dir.Path("missing.json"), "", "", "pairing_config_unavailable"},
      {"", "", "", "", "runner_absolute_paths_required"},
  };
  // One desktop serves all rows, so a refusal that left a file or a setting behind would show up
  // at once or in a later row.
  auto d = f.Make();
  for (const Case& c : cases) {
    EXPECT_EQ(CodeOf(d->Configure(c.runner, c.pairing_path, c.bridge, c.text)), c.want) << c.want;
    EXPECT_THAT(FilesStarting(f.configDir(), "runner-"), ElementsAre()) << c.want;
    EXPECT_FALSE(std::filesystem::exists(f.configPath())) << c.want;
    EXPECT_FALSE(d->CurrentSettings().Configured);
  }
}

TEST(DesktopTest, PathsAreTrimmedAndTheDefaultRunnerFillsIn) {
  DesktopFixture f;
  auto d = f.Make();
  // The blank runner becomes empty after trimming and so means the default runner. The test
  // creates no bridge file, as only the path matters here.
  ASSERT_TRUE(d->Configure("  ", " " + f.pairing + "\n", "\t/etc/agent-bridge.json ", ""));
  Settings s = d->CurrentSettings();
  EXPECT_EQ(s.RunnerPath, test::FakeRunnerPath());
  EXPECT_EQ(s.RunnerConfig, f.pairing);
  EXPECT_EQ(s.BridgeConfig, "/etc/agent-bridge.json");
}

TEST(DesktopTest, FailedSaveRemovesTheFreshPairingFile) {
  DesktopFixture f;
  // The configuration path is a symbolic link: saving refuses it.
  std::filesystem::create_symlink(f.dir.Write("elsewhere.json", "{}"), f.configPath());
  auto d = f.Make();
  EXPECT_EQ(CodeOf(d->Configure("", "", "", PairingText())), "workbench_config_save_failed");
  // The imported pairing file is named in the configuration, so when the save fails it must go, or
  // a token file that nothing refers to would remain.
  EXPECT_THAT(FilesStarting(f.configDir(), "runner-"), ElementsAre());
  EXPECT_THAT(FilesStarting(f.configDir(), ".workbench-"), ElementsAre());
  // The link was not followed: its target still has the original content.
  EXPECT_EQ(test::ReadFile(f.dir.Path("elsewhere.json")), "{}");
}

TEST(DesktopTest, PathConflictsWithTheConfigurationFile) {
  DesktopFixture f;
  // Made before the file below is written, so the desktop does not load that pairing document as
  // its own configuration.
  auto d = f.Make();
  // The configuration file exists and is a valid pairing document, so only the conflict rule
  // can refuse it.
  f.dir.Write("Vantorra/workbench.json", PairingText());
  // The "/./" makes the text differ from configPath() while naming the same file, so comparing
  // plain strings would miss the conflict.
  const std::string dotted = f.configDir() + "/./workbench.json";
  EXPECT_EQ(CodeOf(d->Configure("", dotted, "", "")), "workbench_config_path_conflict");
  // The rule holds for all three paths: pairing file above, bridge file here, runner below.
  EXPECT_EQ(CodeOf(d->Configure("", f.pairing, f.configPath(), "")),
            "workbench_config_path_conflict");
  EXPECT_EQ(CodeOf(d->Configure(f.configPath(), f.pairing, "", "")),
            "workbench_config_path_conflict");
  EXPECT_EQ(test::ReadFile(f.configPath()), PairingText());
}

TEST(DesktopTest, ConfigureWhileActiveIsRefusedAndStopAllowsItAgain) {
  DesktopFixture f;
  auto d = f.Make();
  ASSERT_TRUE(d->Configure("", f.pairing, "", ""));
  ASSERT_TRUE(d->Start(Context::Background()));
  EXPECT_EQ(d->Snapshot(Context::Background()).Status.Runner.State, "ready");
  EXPECT_EQ(CodeOf(d->Configure("", f.pairing, "", "")), "runner_must_stop");
  // A refused import must not leave its pairing text on disk either, which the next check
  // confirms.
  EXPECT_EQ(CodeOf(d->Configure("", "", "", PairingText())), "runner_must_stop");
  EXPECT_THAT(FilesStarting(f.configDir(), "runner-"), ElementsAre());
  ASSERT_TRUE(d->Stop(Context::Background()));
  EXPECT_TRUE(d->Configure("", f.pairing, "", ""));
}

TEST(DesktopTest, QuitStopsTheRunnerEndsTheModeAndRefusesLaterWork) {
  DesktopFixture f;
  auto d = f.Make();
  int ended = 0;
  d->SetEnd([&] { ++ended; });
  ASSERT_TRUE(d->Configure("", f.pairing, "", ""));
  ASSERT_TRUE(d->Start(Context::Background()));
  ASSERT_TRUE(d->Quit(Context::Background()));
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(d->Snapshot(Context::Background()).Status.Runner.State, "stopped");
  // The runner is configured and stopped by now, so only the earlier Quit can be the reason for
  // the refusal.
  EXPECT_EQ(CodeOf(d->Start(Context::Background())), "workbench_shutting_down");
  EXPECT_EQ(CodeOf(d->Configure("", f.pairing, "", "")), "workbench_shutting_down");
}

TEST(DesktopTest, StartUnderAnEndedContextIsShuttingDown) {
  DesktopFixture f;
  auto d = f.Make();
  ASSERT_TRUE(d->Configure("", f.pairing, "", ""));
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  // The runner would live under this context, so one that has already ended is refused with the
  // same code as a desktop that has quit.
  cancel();
  EXPECT_EQ(CodeOf(d->Start(ctx)), "workbench_shutting_down");
}

TEST(DesktopTest, StartChecksTheConfigurationAgain) {
  DesktopFixture f;
  auto d = f.Make();
  ASSERT_TRUE(d->Configure("", f.pairing, "", ""));
  // Configure accepted this file a moment ago. Start must look again, since files can change
  // between the two calls.
  std::filesystem::remove(f.pairing);
  EXPECT_EQ(CodeOf(d->Start(Context::Background())), "pairing_config_unavailable");
  // Restores the same path, after which Start succeeds without another Configure: the failed
  // attempt left the settings in force.
  f.dir.Write("runner.json", PairingText());
  EXPECT_TRUE(d->Start(Context::Background()));
  EXPECT_TRUE(d->Stop(Context::Background()));
}

TEST(DesktopTest, RunnerVersionIsTheReleaseOnlyForTheDefaultRunner) {
  DesktopFixture f;
  const std::string custom = f.dir.Path("custom-runner");
  // The copy has the same content as the default runner, so the two versions can differ only
  // because of the path.
  std::filesystem::copy_file(test::FakeRunnerPath(), custom);
  auto d = f.Make();
  ASSERT_TRUE(d->Configure("", f.pairing, "", ""));
  EXPECT_EQ(d->Snapshot(Context::Background()).Status.Runner.Version, "release-1");
  ASSERT_TRUE(d->Configure(custom, f.pairing, "", ""));
  EXPECT_EQ(d->Snapshot(Context::Background()).Status.Runner.Version, "unknown");
}

TEST(DesktopTest, InvalidConfigurationFileLeavesItUnconfiguredWithItsCode) {
  struct Case {
    std::string content;
    std::string want;
  };
  DesktopFixture probe;
  // The second row is valid JSON without runner_config. The third is complete but names a missing
  // runner, which is reported although /p.json is not created either. The last is 16385 bytes, one
  // more than 16 KiB, and fails as unavailable at reading rather than as invalid at parsing.
  const Case cases[] = {
      {"not json", "workbench_config_invalid"},
      {R"({"runner_path":"/x"})", "workbench_config_invalid"},
      {R"({"runner_path":"/nonexistent/runner","runner_config":"/p.json"})",
       "runner_binary_unavailable"},
      {std::string(16385, ' '), "workbench_config_unavailable"},
  };
  for (const Case& c : cases) {
    // A fresh folder for each row, because the file has to be there before Make reads it.
    DesktopFixture f;
    f.dir.Write("Vantorra/workbench.json", c.content);
    auto d = f.Make();
    Settings s = d->CurrentSettings();
    EXPECT_FALSE(s.Configured) << c.want;
    EXPECT_EQ(s.ErrorCode, c.want);
    // The runner path in a rejected file is not taken over; the default stays.
    EXPECT_EQ(s.RunnerPath, test::FakeRunnerPath());
  }
}

TEST(DesktopTest, SnapshotShowsTheBridgeAccounts) {
  testing::FakeBridge bridge;
  ASSERT_TRUE(bridge.Start());
  DesktopFixture f;
  // Written to the default credential path, so the desktop finds the bridge without being
  // configured.
  const std::string credentials = f.dir.Write(
      "agent-bridge.json", R"({"port":)" + std::to_string(bridge.Port()) + R"(,"token":")" +
                               std::string(testing::FakeBridge::kDefaultToken) + R"("})");
  auto d = f.Make();
  Snapshot snap = d->Snapshot(Context::Background());
  EXPECT_EQ(snap.Status.HalyraBridge.State, "ready");
  ASSERT_EQ(snap.Status.Accounts.size(), 1u);
  EXPECT_EQ(snap.Status.Accounts[0].ID, "101");
  Result<std::string> text = json::Canonical(snap);
  ASSERT_TRUE(text);
  Result<json::Value> v = json::Parse(*text);
  ASSERT_TRUE(v);
  std::vector<std::string> keys;
  for (const auto& [key, value] : v->Find("settings")->AsObject())
    keys.push_back(key);
  // The empty control_plane and error_code are omitted, while runner_config is written although it
  // is empty. The keys follow the order of the field list.
  EXPECT_THAT(keys, ElementsAre("configured", "runner_path", "runner_config", "bridge_config"));
}

}  // namespace
}  // namespace vantorra::workbench
