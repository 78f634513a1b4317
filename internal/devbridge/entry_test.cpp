#include "internal/devbridge/entry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "contract/credentials.h"
#include "internal/chromium/process.h"
#include "internal/devbridge/credentials.h"
#include "internal/runner/bridge_client.h"
#include "internal/runner/config.h"
#include "internal/runner/manifest.h"

namespace vantorra::devbridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An empty code stands for success; want is compared only then, so the failing cases leave it at
// its default.
TEST(CommandLineTest, ParsesTheFlagsInBothForms) {
  struct Case {
    std::vector<std::string> args;
    std::string code;
    CommandLine want;
  };
  // The refused ports lie outside the accepted range: 80 is below 1024 and 65536 is one above the
  // top. The case without digits shows that a missing port is not read as 0.
  const Case cases[] = {
      {{"--sites", "s"}, "", CommandLine{.sites = "s"}},
      {{"-sites=s", "--listen=127.0.0.1:18770", "--credentials", "c.json", "--accounts", "a.json"},
       "",
       CommandLine{.sites = "s",
                   .listen = "127.0.0.1:18770",
                   .credentials = "c.json",
                   .accounts = "a.json"}},
      {{"--sites", "a", "--sites", "b"}, "", CommandLine{.sites = "b"}},
      {{"--help"}, "", CommandLine{.help = true}},
      {{}, "flag_sites_required", {}},
      {{"--sites"}, "flag_value_missing", {}},
      {{"--sites", "s", "--port", "1"}, "flag_unknown", {}},
      {{"--sites", "s", "extra"}, "flag_unexpected_argument", {}},
      {{"--sites", "s", "--listen", "localhost:18770"}, "flag_value_invalid", {}},
      {{"--sites", "s", "--listen", "0.0.0.0:18770"}, "flag_value_invalid", {}},
      {{"--sites", "s", "--listen", "127.0.0.1:80"}, "flag_value_invalid", {}},
      {{"--sites", "s", "--listen", "127.0.0.1:65536"}, "flag_value_invalid", {}},
      {{"--sites", "s", "--listen", "127.0.0.1:"}, "flag_value_invalid", {}},
  };
  for (const Case& c : cases) {
    // Labels a failure with the command line that caused it.
    std::string joined;
    for (const std::string& a : c.args)
      joined += a + " ";
    SCOPED_TRACE(joined);
    auto parsed = ParseCommandLine(c.args);
    EXPECT_EQ(CodeOf(parsed), c.code);
    if (parsed) {
      EXPECT_EQ(*parsed, c.want);
    }
  }
}

class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = chromium::MakePrivateDirectory({}, "devbridge-entry-");
    ASSERT_TRUE(dir) << dir.error();
    base_ = *dir;
  }
  void TearDown() override {
    // The error_code overload keeps a failed clean-up from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  fs::path base_;
};

TEST_F(EntryTest, CredentialsAreWrittenPrivatelyAndRemovedOnlyWithTheirToken) {
  // Both missing folders are made owner-only, the parent of the "Halyra" folder included.
  const fs::path folder = base_ / "share" / "Halyra";
  std::string path = (folder / "agent-bridge.json").string();
  ASSERT_TRUE(WriteCredentials(path, 18770, "first-token"));
  auto loaded = contract::LoadBridgeConfig(path);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->Port, 18770);
  EXPECT_EQ(loaded->Token, "first-token");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(base_ / "share").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  ASSERT_TRUE(WriteCredentials(path, 18771, "second-token"));  // a newer bridge replaces it
  RemoveCredentials(path, "first-token");
  EXPECT_TRUE(fs::exists(path));
  RemoveCredentials(path, "second-token");
  EXPECT_FALSE(fs::exists(path));
  // A link planted where the file goes is replaced, never written through.
  const fs::path elsewhere = base_ / "elsewhere.json";
  { std::ofstream(elsewhere) << "{}"; }
  fs::create_symlink(elsewhere, path);
  ASSERT_TRUE(WriteCredentials(path, 18772, "third-token"));
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(path)));
  EXPECT_EQ(contract::LoadBridgeConfig(path)->Token, "third-token");
  EXPECT_EQ(contract::ReadPrivateConfigText(elsewhere.string()).value(), "{}");
  // A folder where the file should be cannot be replaced.
  EXPECT_EQ(CodeOf(WriteCredentials(folder.string(), 18770, "t")), "credentials_unwritable");
}

TEST_F(EntryTest, ServesUntilTheContextEndsThenCleansUp) {
  std::string credentials = (base_ / "agent-bridge.json").string();
  auto [ctx, stop] = platform::WithCancel(platform::Context::Background());
  std::ostringstream out;
  std::ostringstream err;
  // Written by the program thread and read only after join, which orders the two accesses. The
  // value -1 is none of the exit codes.
  int status = -1;
  std::thread program([&] {
    std::vector<std::string> args = {"--sites", DEVBRIDGE_SITES, "--credentials", credentials};
    status = DevbridgeMain(args, EntryOptions{.out = &out, .err = &err, .context = ctx});
  });

  // Starts as a failure so that the loop below runs until a client has been made.
  platform::Result<runner::Client> bridge = platform::Fail("not yet");
  auto [wait, give_up] = platform::WithTimeout(platform::Context::Background(), 20s);
  // The program writes the file after the server is listening, so its appearance is the signal to
  // connect. A client that cannot be made yet is tried again after 10 ms, for at most 20 seconds
  // in all.
  while (!bridge && !wait.Done()) {
    if (fs::exists(credentials)) bridge = runner::NewBridgeClient(credentials);
    if (!bridge) (void)platform::pause(wait, 10ms);
  }
  give_up();
  EXPECT_TRUE(bridge) << bridge.error();
  if (bridge) {
    auto manifest =
        runner::ReadManifest(platform::Context::Background(), runner::BridgeClient(*bridge));
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_TRUE(runner::CheckManifest(*manifest));
  }
  // The cancel must come before the join: DevbridgeMain waits for this context, and join would
  // otherwise never return.
  stop();
  program.join();
  EXPECT_EQ(status, kExitOK);
  EXPECT_FALSE(fs::exists(credentials));
  EXPECT_EQ(err.str(), "");
}

// The background context never ends, so each call here has to return before the program reaches
// its wait; a start that wrongly succeeded would hang the test.
TEST_F(EntryTest, ABadCommandLineOrSitesFolderEndsTheProgram) {
  std::ostringstream out;
  std::ostringstream err;
  auto ctx = platform::Context::Background();
  std::vector<std::string> unknown = {"--bogus"};
  EXPECT_EQ(DevbridgeMain(unknown, EntryOptions{.out = &out, .err = &err, .context = ctx}),
            kExitUsage);
  EXPECT_NE(err.str().find("usage: devbridge"), std::string::npos);
  std::vector<std::string> help = {"-h"};
  EXPECT_EQ(DevbridgeMain(help, EntryOptions{.out = &out, .err = &err, .context = ctx}), kExitOK);
  EXPECT_NE(out.str().find("no egress guarantee"), std::string::npos);
  // The folder exists but has no host folders in it, so the start of the server fails.
  std::vector<std::string> empty_sites = {"--sites", base_.string(), "--credentials",
                                          (base_ / "c.json").string()};
  EXPECT_EQ(DevbridgeMain(empty_sites, EntryOptions{.out = &out, .err = &err, .context = ctx}),
            kExitFatal);
  // The accounts file is missing, which ends the program before a server exists. That is why no
  // --credentials path is needed here.
  std::vector<std::string> bad_accounts = {"--sites", DEVBRIDGE_SITES, "--accounts",
                                           (base_ / "none.json").string()};
  EXPECT_EQ(DevbridgeMain(bad_accounts, EntryOptions{.out = &out, .err = &err, .context = ctx}),
            kExitFatal);
  // The failed start with empty sites must not leave a credential file for a bridge that is not
  // running.
  EXPECT_FALSE(fs::exists(base_ / "c.json"));
}

}  // namespace
}  // namespace vantorra::devbridge
