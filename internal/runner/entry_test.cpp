#include "internal/runner/entry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/http_client.h"
#include "internal/platform/http_server.h"
#include "internal/platform/log.h"
#include "internal/platform/version.h"
#include "internal/runner/relay_probe.h"
#include "internal/runner/test_support.h"
#include "internal/testing/fake_bridge.h"
#include "internal/testing/fake_control_plane.h"

namespace vantorra::runner {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vantorra::testing::FakeBridge;
using vantorra::testing::FakeControlPlane;
using vantorra::testing::RecordedRequest;

// The messages the process-wide logger received while it lives, without their time prefix.
class LogCapture {
 public:
  LogCapture() {
    platform::SetLogSinkForTesting([this](std::string_view line) {
      std::lock_guard lock(mu_);
      line.remove_prefix(std::min<std::size_t>(line.size(), 20));  // "YYYY/MM/DD HH:MM:SS "
      if (line.ends_with('\n')) line.remove_suffix(1);
      messages_.emplace_back(line);
    });
  }
  ~LogCapture() { platform::SetLogSinkForTesting(nullptr); }
  std::vector<std::string> Messages() const {
    std::lock_guard lock(mu_);
    return messages_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> messages_;
};

class EntryTest : public ::testing::Test {
 protected:
  int Main(std::vector<std::string> args, EntryOptions options = {}) {
    options.out = &out_;
    options.err = &err_;
    if (options.default_bridge_config.empty()) {
      options.default_bridge_config = dir_.Path("agent-bridge.json");
    }
    // Tests never take the relay's real port.
    if (options.relay.address == kRelayAddress) options.relay.address = "127.0.0.1:0";
    return RunnerMain(args, std::move(options));
  }

  std::string PairingFor(const FakeControlPlane& cp) {
    return dir_.Write("runner.json", R"({"control_plane":")" + cp.BaseUrl() + R"(","token":")" +
                                         std::string(FakeControlPlane::kDefaultToken) +
                                         R"(","workflow_public_key":"key-1"})");
  }
  std::string CredentialsFor(const FakeBridge& bridge) {
    return dir_.Write("agent-bridge.json", R"({"port":)" + std::to_string(bridge.Port()) +
                                               R"(,"token":")" +
                                               std::string(FakeBridge::kDefaultToken) + R"("})");
  }

  testing::TempDir dir_;
  std::ostringstream out_;
  std::ostringstream err_;
  LogCapture log_;
};

TEST_F(EntryTest, HelpPrintsTheUsageAndExits0) {
  EXPECT_EQ(Main({"-help"}), kExitOK);
  EXPECT_THAT(out_.str(), HasSubstr("Usage of runner:\n"));
  EXPECT_THAT(out_.str(), HasSubstr("(default \"" + dir_.Path("agent-bridge.json") + "\")"));
  EXPECT_EQ(err_.str(), "");
}

TEST_F(EntryTest, ABadFlagPrintsTheProblemAndTheUsage) {
  EXPECT_EQ(Main({"-version", "--bogus=1"}), kExitUsage);
  EXPECT_THAT(err_.str(), ::testing::StartsWith("flag provided but not defined: -bogus\n"
                                                "Usage of runner:\n"));
  EXPECT_EQ(out_.str(), "");  // -version was not acted on
  EXPECT_TRUE(log_.Messages().empty());
}

TEST_F(EntryTest, VersionComesBeforeAnyFile) {
  EXPECT_EQ(Main({"-config", dir_.Path("absent.json"), "-version"}), kExitOK);
  EXPECT_EQ(out_.str(), std::string(platform::ReleaseVersion()) + "\n");
  EXPECT_TRUE(log_.Messages().empty());
}

TEST_F(EntryTest, FixtureModeNeedsLinux) {
  std::string pairing = dir_.Write("runner.json", R"({"control_plane":"https://cp.example"})");
  EXPECT_EQ(Main({"-config", pairing, "-fixture-repo", "/src", "-fixture-once"},
                 {.fixture_worker_supported = false}),
            kExitFatal);
  EXPECT_EQ(Main({"-config", pairing, "-fixture-repo", "/src"}, {.fixture_worker_supported = true}),
            kExitFatal);
  EXPECT_THAT(log_.Messages(), ElementsAre("fixture_worker_linux_required",
                                           "fixture worker is not available in this build"));
}

TEST_F(EntryTest, AFailedRunIsLoggedAndRetriedUntilTheContextEnds) {
  FakeControlPlane cp;
  FakeBridge bridge;
  ASSERT_TRUE(cp.Start());
  ASSERT_TRUE(bridge.Start());
  bridge.SetConnected(false);
  std::string pairing = PairingFor(cp);
  std::string credentials = CredentialsFor(bridge);
  ASSERT_EQ(::setenv(std::string(kRelayProbeKeyVariable).c_str(), std::string(64, '0').c_str(), 1),
            0);

  platform::WithCancelResult process = platform::WithCancel(Context::Background());
  int status = -1;
  std::thread entry([&] {
    status = Main({"-config", pairing, "-bridge-config", credentials},
                  {.context = process.ctx, .retry_wait = 20ms});
  });
  Result<std::vector<RecordedRequest>> beats =
      cp.WaitForRequests(FakeControlPlane::kHeartbeat, 3, 10s);
  process.cancel();
  entry.join();
  ASSERT_TRUE(beats);

  EXPECT_EQ(status, kExitOK);
  EXPECT_EQ(::getenv(std::string(kRelayProbeKeyVariable).c_str()), nullptr);
  std::vector<std::string> messages = log_.Messages();
  ASSERT_GE(messages.size(), 3u);
  const std::string waiting =
      "Runner waiting (bridge_upgrade_required); retrying in 10 seconds. Check Halyra, network "
      "and pairing configuration.";
  ASSERT_GE(messages.size(), 4u);
  EXPECT_THAT(messages[0], ::testing::StartsWith("local relay listening at http://127.0.0.1:"));
  EXPECT_THAT(std::vector<std::string>(messages.begin() + 1, messages.begin() + 4),
              ElementsAre("Runner " + std::string(platform::ReleaseVersion()) + " started", waiting,
                          waiting));
  // The engine speaks with the pairing's token and reports a ready model and a ready relay.
  for (const RecordedRequest& r : *beats)
    EXPECT_TRUE(r.authorized);
  Result<Heartbeat> doc = json::Read<Heartbeat>((*beats)[0].body);
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->ModelReady);
  ASSERT_EQ(doc->Clients.size(), 3u);
  EXPECT_EQ(doc->Clients[0].Status, "degraded");
  EXPECT_EQ(doc->Clients[2].ID, "relay");
  EXPECT_EQ(doc->Clients[2].Status, "ready");
  EXPECT_EQ(cp.Count(FakeControlPlane::kAcquire), 0u);
}

TEST_F(EntryTest, AHealthyRunnerPollsWithoutWaitingLines) {
  FakeControlPlane cp;
  FakeBridge bridge;
  ASSERT_TRUE(cp.Start());
  ASSERT_TRUE(bridge.Start());
  std::string pairing = PairingFor(cp);
  std::string credentials = CredentialsFor(bridge);

  platform::WithCancelResult process = platform::WithCancel(Context::Background());
  int status = -1;
  std::thread entry([&] {
    status = Main(
        {"--config=" + pairing, "--bridge-config=" + credentials, "-secret-broker", "/opt/broker"},
        {.context = process.ctx, .engine = {.idle_pause = 10ms}});
  });
  Result<std::vector<RecordedRequest>> acquires =
      cp.WaitForRequests(FakeControlPlane::kAcquire, 2, 10s);
  process.cancel();
  entry.join();
  ASSERT_TRUE(acquires);
  EXPECT_EQ(status, kExitOK);
  std::vector<std::string> messages = log_.Messages();
  ASSERT_EQ(messages.size(), 2u);
  const std::string listening = "local relay listening at http://";
  ASSERT_THAT(messages[0], ::testing::StartsWith(listening + "127.0.0.1:"));
  EXPECT_EQ(messages[1], "Runner " + std::string(platform::ReleaseVersion()) + " started");
  // The relay stopped with the runner: its port takes no more connections.
  Result<platform::HttpClientReply> after =
      platform::HttpDo(Context::Background(),
                       {.method = "GET", .url = "http://" + messages[0].substr(listening.size())},
                       {.timeout = 5s}, 1024);
  EXPECT_EQ(platform::CodeOf(after), "http_dial_failed");
}

TEST_F(EntryTest, ASecondRunnerWhoseRelayPortIsTakenRunsWithoutItAndReportsItOffline) {
  FakeControlPlane cp;
  FakeBridge bridge;
  ASSERT_TRUE(cp.Start());
  ASSERT_TRUE(bridge.Start());
  std::string pairing = PairingFor(cp);
  std::string credentials = CredentialsFor(bridge);
  // The first runner's relay holds the port.
  auto first = platform::HttpServer::Listen("127.0.0.1:0");
  ASSERT_TRUE(first) << first.error();

  platform::WithCancelResult process = platform::WithCancel(Context::Background());
  int status = -1;
  EntryOptions options{.context = process.ctx, .engine = {.idle_pause = 10ms}};
  options.relay.address = (*first)->Address();
  std::thread entry([&] {
    status = Main({"--config=" + pairing, "--bridge-config=" + credentials}, options);
  });
  // It keeps working: it heartbeats and asks for work again and again.
  Result<std::vector<RecordedRequest>> acquires =
      cp.WaitForRequests(FakeControlPlane::kAcquire, 2, 10s);
  process.cancel();
  entry.join();
  ASSERT_TRUE(acquires);
  EXPECT_EQ(status, kExitOK);
  EXPECT_THAT(log_.Messages(),
              ElementsAre("relay unavailable; another runner may already be using the port",
                          "Runner " + std::string(platform::ReleaseVersion()) + " started"));
  std::vector<RecordedRequest> beats = cp.Requests(FakeControlPlane::kHeartbeat);
  ASSERT_FALSE(beats.empty());
  Result<Heartbeat> doc = json::Read<Heartbeat>(beats.back().body);
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->Clients.size(), 3u);
  EXPECT_EQ(doc->Clients[2].Status, "offline");
}

}  // namespace
}  // namespace vantorra::runner
