/*
 * Checks the relay probe against real loopback servers: a fake runner whose relay answers in a
 * chosen way, a port nobody listens on, and small HTTP servers that record what reaches them. Most
 * cases go through Status and compare the component. The last one calls probe directly with a
 * made-up key, so it needs no running child.
 */
#include "internal/workbench/relay_probe.h"

#include <gtest/gtest.h>

#include "internal/platform/http_server.h"
#include "internal/testing/loopback_tcp.h"
#include "internal/workbench/test_support.h"

namespace vantorra::workbench {
namespace {

using test::FakeRunnerFolder;

// A fake runner whose relay answers the probe in `mode`, and the probe aimed at it.
struct ProbedRunner {
  explicit ProbedRunner(const std::string& mode)
      : runner({.Path = test::FakeRunnerPath(), .Config = folder.Pairing()}) {
    // The port is chosen by the child, so the behaviour must be written before Start, and URL is
    // usable only once the port file has been read.
    folder.Behave("probe=" + mode + "\nport_file=" + folder.Path("port"));
    Result<void> started = runner.Start(Context::Background());
    EXPECT_TRUE(started) << started.error();
    port = test::WaitForFile(folder.Path("port"));
  }
  std::string URL() const { return "http://127.0.0.1:" + port; }

  // The folder comes before the runner because the runner's settings use its pairing path, and
  // because members are destroyed in reverse: the child is killed before its folder object goes.
  FakeRunnerFolder folder;
  RunnerProcess runner;
  std::string port;
};

TEST(RelayProbeTest, AnswersDecideTheRelayComponent) {
  struct Case {
    std::string mode;
    std::string state;
    std::string error_code;
    std::string version;
  };
  // "long-version" carries a correct proof, so only the version falls back to "unknown"; the three
  // degraded modes keep the component's initial version.
  const Case cases[] = {
      {"right", "ready", "", "0.3.0"},
      {"long-version", "ready", "", "unknown"},
      {"wrong", "degraded", "relay_owner_unverified", "unknown"},
      {"404", "degraded", "relay_owner_unverified", "unknown"},
      {"redirect", "degraded", "relay_owner_unverified", "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ProbedRunner probed(c.mode);
    RelayProbe relay(probed.runner, probed.URL());
    Result<Component> got = relay.Status(Context::Background());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->State, c.state);
    EXPECT_EQ(got->ErrorCode, c.error_code);
    EXPECT_EQ(got->Version, c.version);
    EXPECT_EQ(got->Name, "relay");
    EXPECT_EQ(got->Connection, "child-of-runner");
    if (c.state == "ready") {
      EXPECT_FALSE(got->LastSeen.IsZero());
      ASSERT_EQ(got->Capabilities.size(), 1u);
      EXPECT_EQ(got->Capabilities[0], "human_takeover");
    } else {
      EXPECT_TRUE(got->LastSeen.IsZero());
      EXPECT_TRUE(got->Capabilities.empty());
    }
  }
}

TEST(RelayProbeTest, NobodyListeningIsUnreachable) {
  FakeRunnerFolder folder;
  RunnerProcess runner({.Path = test::FakeRunnerPath(), .Config = folder.Pairing()});
  ASSERT_TRUE(runner.Start(Context::Background()));
  // The runner is up and has a key, so Status does probe; the failed connection is what yields the
  // code.
  testing::ClosedPort closed;
  RelayProbe relay(runner, closed.Base());
  Result<Component> got = relay.Status(Context::Background());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->State, "degraded");
  EXPECT_EQ(got->ErrorCode, "relay_unreachable");
}

TEST(RelayProbeTest, WithoutARunningChildTheRelayIsStoppedAndNotProbed) {
  FakeRunnerFolder folder;
  RunnerProcess runner({.Path = test::FakeRunnerPath(), .Config = folder.Pairing()});
  // The runner is never started, so there is no key and Status returns before making a request;
  // the count would reveal one.
  int requests = 0;
  auto server = platform::HttpServer::Listen("127.0.0.1:0");
  ASSERT_TRUE(server);
  ASSERT_TRUE((*server)->Serve(
      [&](const Context&, const platform::HttpRequest&, platform::HttpResponder& res) {
        ++requests;
        (void)res.Send(404, "text/plain", "");
      }));
  RelayProbe relay(runner, "http://" + (*server)->Address());
  Result<Component> got = relay.Status(Context::Background());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->State, "stopped");
  EXPECT_EQ(got->ErrorCode, "");
  EXPECT_EQ(requests, 0);
}

TEST(RelayProbeTest, ProbeSendsAFreshChallengeEachTime) {
  std::vector<std::string> challenges;
  // The handler runs on the server's side while the test reads the list, hence the lock. Both are
  // declared before the server and so outlive it.
  std::mutex mu;
  auto server = platform::HttpServer::Listen("127.0.0.1:0");
  ASSERT_TRUE(server);
  ASSERT_TRUE((*server)->Serve(
      [&](const Context&, const platform::HttpRequest& req, platform::HttpResponder& res) {
        std::lock_guard lock(mu);
        EXPECT_EQ(req.path, "/workbench/probe");
        challenges.emplace_back(req.headers.Get("X-Workbench-Challenge").value_or(""));
        (void)res.Send(404, "text/plain", "");
      }));
  FakeRunnerFolder folder;
  RunnerProcess runner({.Path = test::FakeRunnerPath(), .Config = folder.Pairing()});
  RelayProbe relay(runner, "http://" + (*server)->Address());
  const std::string key(32, 'k');
  EXPECT_EQ(CodeOf(relay.probe(Context::Background(), key)), "relay_owner_unverified");
  EXPECT_EQ(CodeOf(relay.probe(Context::Background(), key)), "relay_owner_unverified");
  std::lock_guard lock(mu);
  ASSERT_EQ(challenges.size(), 2u);
  // 32 random bytes in hex make 64 characters.
  EXPECT_EQ(challenges[0].size(), 64u);
  EXPECT_NE(challenges[0], challenges[1]);
}

}  // namespace
}  // namespace vantorra::workbench
