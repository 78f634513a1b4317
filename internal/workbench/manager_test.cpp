/*
 * Checks the manager and the diagnostics report against scripted components, without a real
 * runner, relay or network. Tests build a Fixture, adjust its scripts through pointers shared with
 * the manager, then call the manager and examine the result or the recorded calls. The handler
 * test passes hand-made requests straight to the handler and uses the bridge's manifest count to
 * show that refused ones stop at the gate. The last test turns a Refresh result into a report and
 * searches its text for setting values.
 */
#include "internal/workbench/manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "internal/platform/json.h"
#include "internal/testing/http_response_recorder.h"
#include "internal/workbench/diagnostics.h"
#include "internal/workbench/test_support.h"

namespace vantorra::workbench {
namespace {

using ::testing::ElementsAre;
using testing::HttpResponseRecorder;

// A component scripted per test, recording its calls.
class ScriptedProcess : public Process {
 public:
  explicit ScriptedProcess(Component c) : component(std::move(c)) {}
  Result<void> Start(const Context&) override {
    // Recorded before the scripted result is returned, so a failing start is in the list as well;
    // Stop does the same.
    calls.push_back("start");
    return start;
  }
  // Leaves `calls` alone: status reads would otherwise disturb the exact start and stop lists that
  // the tests compare.
  Result<Component> Status(const Context&) override {
    if (!status_ok) return platform::Fail("status_broken");
    return component;
  }
  Result<void> Stop(const Context&) override {
    calls.push_back("stop");
    return stop;
  }
  Component component;
  Result<void> start{};
  Result<void> stop{};
  bool status_ok = true;
  std::vector<std::string> calls;
};

class ScriptedBridge : public HalyraAdapter {
 public:
  Result<ManifestResult> Manifest(const Context&) override {
    // Counts failed requests too. The script is returned as a copy, because Refresh moves the
    // accounts out of what it receives and a later Refresh must still find "101".
    ++manifests;
    return manifest;
  }
  Result<std::vector<Session>> Sessions(const Context&) override { return sessions; }
  Result<ManifestResult> manifest = ManifestResult{
      .Accounts = {Account{.ID = "101", .Alias = "Loja", .Status = "ready"}}, .Version = "2.4"};
  Result<std::vector<Session>> sessions =
      std::vector<Session>{Session{.ID = "s-1", .AccountID = "101", .State = "active"}};
  std::atomic<int> manifests = 0;
};

Component Ready(Component c) {
  c.State = "ready";
  return c;
}

// Members are initialised in declaration order, so `manager` must stay last. It shares the
// scripted objects, which is why a test can change a script after the manager exists.
struct Fixture {
  std::shared_ptr<ScriptedProcess> runner =
      std::make_shared<ScriptedProcess>(Ready(runnerComponent()));
  std::shared_ptr<ScriptedProcess> relay =
      std::make_shared<ScriptedProcess>(Ready(relayComponent()));
  std::shared_ptr<ScriptedBridge> bridge = std::make_shared<ScriptedBridge>();
  std::shared_ptr<Manager> manager = NewManager(runner, relay, bridge);
};

TEST(ManagerTest, RefreshWithEverythingReady) {
  Fixture f;
  Status s = f.manager->Refresh(Context::Background());
  EXPECT_EQ(s.Workbench.Name, "workbench");
  EXPECT_EQ(s.Workbench.Version, "0.3.0");
  EXPECT_FALSE(s.Workbench.LastSeen.IsZero());
  EXPECT_EQ(s.Runner.State, "ready");
  EXPECT_EQ(s.Relay.State, "ready");
  EXPECT_EQ(s.HalyraBridge.Name, "halyra-bridge");
  EXPECT_EQ(s.HalyraBridge.State, "ready");
  EXPECT_EQ(s.HalyraBridge.Version, "2.4");
  // Refresh does not write this field, so the value shows that the record starts from
  // bridgeComponent().
  EXPECT_EQ(s.HalyraBridge.Connection, "loopback-only");
  EXPECT_FALSE(s.HalyraBridge.LastSeen.IsZero());
  EXPECT_EQ(s.Accounts.size(), 1u);
  EXPECT_THAT(s.Sessions, ElementsAre(Session{.ID = "s-1", .AccountID = "101", .State = "active"}));
}

TEST(ManagerTest, BridgeDownIsDegradedWithoutAccounts) {
  Fixture f;
  // Refresh drops the adapter's own code, so the status reads "bridge_unavailable" whatever the
  // manifest failed with.
  f.bridge->manifest = platform::Fail("bridge_config_invalid");
  Status s = f.manager->Refresh(Context::Background());
  EXPECT_EQ(s.HalyraBridge.State, "degraded");
  EXPECT_EQ(s.HalyraBridge.ErrorCode, "bridge_unavailable");
  // Refresh returns before it sets version and time, so both keep the values of bridgeComponent().
  EXPECT_EQ(s.HalyraBridge.Version, "unknown");
  EXPECT_TRUE(s.HalyraBridge.LastSeen.IsZero());
  EXPECT_TRUE(s.Accounts.empty());
  Result<std::string> text = json::Canonical(s);
  ASSERT_TRUE(text);
  // Empty lists are left out of the JSON altogether, not written as [].
  EXPECT_EQ(text->find("\"accounts\""), std::string::npos);
  EXPECT_EQ(text->find("\"sessions\""), std::string::npos);
}

TEST(ManagerTest, FailedSessionsKeepTheAccounts) {
  Fixture f;
  // The status must read "bridge_sessions_unavailable" even though the adapter fails with the code
  // used for a lost manifest: the reported code tells which of the two requests failed.
  f.bridge->sessions = platform::Fail("bridge_unavailable");
  Status s = f.manager->Refresh(Context::Background());
  EXPECT_EQ(s.HalyraBridge.State, "degraded");
  EXPECT_EQ(s.HalyraBridge.ErrorCode, "bridge_sessions_unavailable");
  EXPECT_EQ(s.Accounts.size(), 1u);
  EXPECT_TRUE(s.Sessions.empty());
}

TEST(ManagerTest, FailedStatusFallsBackToDegradedWithItsCode) {
  Fixture f;
  f.runner->status_ok = false;
  f.relay->status_ok = false;
  Status s = f.manager->Refresh(Context::Background());
  // The name comes from the fixed record given to componentStatus, since a failed Status returns
  // no component.
  EXPECT_EQ(s.Runner.Name, "runner");
  EXPECT_EQ(s.Runner.State, "degraded");
  EXPECT_EQ(s.Runner.ErrorCode, "runner_status_unavailable");
  EXPECT_EQ(s.Relay.Name, "relay");
  EXPECT_EQ(s.Relay.State, "degraded");
  EXPECT_EQ(s.Relay.ErrorCode, "relay_status_unavailable");
  // A runner whose state cannot be read may be running.
  EXPECT_TRUE(f.manager->RunnerActive(Context::Background()));
}

TEST(ManagerTest, RunnerActiveFollowsTheRunnerState) {
  for (const auto& [state, active] :
       std::vector<std::pair<std::string, bool>>{{"stopped", false},
                                                 {"failed", false},
                                                 {"ready", true},
                                                 {"starting", true},
                                                 {"degraded", true}}) {
    Fixture f;
    f.runner->component.State = state;
    EXPECT_EQ(f.manager->RunnerActive(Context::Background()), active) << state;
  }
  // Having no runner at all is inactive, unlike a runner whose status fails.
  EXPECT_FALSE(NewManager(nullptr, nullptr, nullptr)->RunnerActive(Context::Background()));
}

TEST(ManagerTest, StartAndStopOrder) {
  Fixture f;
  ASSERT_TRUE(f.manager->Start(Context::Background()));
  ASSERT_TRUE(f.manager->Stop(Context::Background()));
  EXPECT_THAT(f.runner->calls, ElementsAre("start", "stop"));
  EXPECT_THAT(f.relay->calls, ElementsAre("start", "stop"));
  // Start refuses the null relay before it calls the runner, so the shared runner records no
  // second "start".
  EXPECT_EQ(CodeOf(NewManager(f.runner, nullptr, f.bridge)->Start(Context::Background())),
            "workbench_components_required");
}

TEST(ManagerTest, RelayStartFailureStopsTheRunnerAgain) {
  Fixture f;
  f.relay->start = platform::Fail("relay_broken");
  // Both calls fail so that the order of joining is visible: the relay's error leads and the one
  // from the rollback goes into its detail.
  f.runner->stop = platform::Fail("runner_stop_failed");
  Result<void> r = f.manager->Start(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "relay_broken");
  EXPECT_NE(r.error().detail().find("runner_stop_failed"), std::string::npos);
  EXPECT_THAT(f.runner->calls, ElementsAre("start", "stop"));
}

TEST(ManagerTest, StopJoinsBothErrorsRelayFirst) {
  Fixture f;
  f.relay->stop = platform::Fail("relay_stop_broken");
  f.runner->stop = platform::Fail("runner_stop_failed");
  Result<void> r = f.manager->Stop(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "relay_stop_broken");
  // Present only if the runner was still stopped after the relay's stop had failed.
  EXPECT_NE(r.error().detail().find("runner_stop_failed"), std::string::npos);
}

// Carries one Host and neither Origin nor Sec-Fetch-Site, like a client that is not a browser.
// With the default host it passes the gate, so a test needs to change just one field to be
// refused.
platform::HttpRequest Get(std::string path, std::string host = "127.0.0.1:19090") {
  platform::HttpRequest req;
  req.method = "GET";
  req.path = req.target = std::move(path);
  req.headers.Add("Host", host);
  return req;
}

TEST(ManagerTest, LegacyStatusHandlerServesTheStatusBehindTheOriginGate) {
  Fixture f;
  platform::HttpHandler handler = f.manager->Handler("http://127.0.0.1:19090");
  HttpResponseRecorder ok;
  handler(Context::Background(), Get("/api/workbench/v1/status"), ok);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(ok.headers.Get("Cache-Control"), "no-store");
  EXPECT_EQ(ok.headers.Get("X-Content-Type-Options"), "nosniff");
  Result<json::Value> body = json::Parse(ok.body);
  ASSERT_TRUE(body) << ok.body;
  ASSERT_TRUE(body->Find("halyra_bridge"));
  EXPECT_EQ(body->Find("accounts")->AsArray().size(), 1u);

  // This request and the POST below pass the gate and then fail on path or method; the wrong
  // method gets 404, not 405.
  HttpResponseRecorder missing;
  handler(Context::Background(), Get("/api/workbench/v1/desktop"), missing);
  EXPECT_EQ(missing.status, 404);
  platform::HttpRequest post = Get("/api/workbench/v1/status");
  post.method = "POST";
  HttpResponseRecorder posted;
  handler(Context::Background(), post, posted);
  EXPECT_EQ(posted.status, 404);

  struct Refused {
    std::string host;
    std::string header;
    std::string value;
  };
  // Two rows each for Host, Origin and Sec-Fetch-Site; an empty `header` means that the Host alone
  // is wrong. The gate compares text, not resolved addresses, so "localhost" with the right port
  // is still refused.
  const Refused refused[] = {
      {"localhost:19090", "", ""},
      {"127.0.0.1:19091", "", ""},
      {"127.0.0.1:19090", "Origin", "http://evil.example"},
      {"127.0.0.1:19090", "Origin", "http://localhost:19090"},
      {"127.0.0.1:19090", "Sec-Fetch-Site", "cross-site"},
      {"127.0.0.1:19090", "Sec-Fetch-Site", "same-site"},
  };
  // The count is 1 here: the first GET refreshed once, and both 404 replies were sent without a
  // Refresh.
  const int before = f.bridge->manifests;
  for (const Refused& r : refused) {
    platform::HttpRequest req = Get("/api/workbench/v1/status", r.host);
    if (!r.header.empty()) req.headers.Add(r.header, r.value);
    HttpResponseRecorder res;
    handler(Context::Background(), req, res);
    EXPECT_EQ(res.status, 403) << r.host << " " << r.header << " " << r.value;
    EXPECT_EQ(res.body, "{\"error\":\"workbench_origin_rejected\"}\n");
    // The handler sets the security fields before it runs the gate, so refusals carry them too.
    EXPECT_EQ(res.headers.Get("X-Frame-Options"), "DENY");
  }
  // No refused request reached the bridge: nothing about shops leaks.
  EXPECT_EQ(f.bridge->manifests, before);

  // Browsers send "same-origin" for the page's own fetches and "none" for a navigation the user
  // starts, such as a typed address; the gate refuses neither.
  for (std::string site : {"same-origin", "none"}) {
    platform::HttpRequest req = Get("/api/workbench/v1/status");
    req.headers.Add("Sec-Fetch-Site", site);
    req.headers.Add("Origin", "http://127.0.0.1:19090");
    HttpResponseRecorder res;
    handler(Context::Background(), req, res);
    EXPECT_EQ(res.status, 200) << site;
  }
}

TEST(DiagnosticsTest, BridgeDownReportHasExactlyItsKeys) {
  Fixture f;
  // Without a manifest Refresh returns no accounts, hence the count of 0 checked below.
  f.bridge->manifest = platform::Fail("bridge_unavailable");
  // The settings are filled with paths and an address so that the search at the end would find
  // them if the report copied any.
  Snapshot snapshot{.Status = f.manager->Refresh(Context::Background()),
                    .Settings = {.Configured = true,
                                 .RunnerPath = "/opt/vantorra/vantorra-runner",
                                 .RunnerConfig = "/home/m/.config/Vantorra/runner-1.json",
                                 .BridgeConfig = "/home/m/agent-bridge.json",
                                 .ControlPlane = "https://cp.example.com"},
                    .ObservedAt = Time::Now()};
  Result<std::string> text = json::Canonical(redactedDiagnostics(snapshot));
  ASSERT_TRUE(text);
  Result<json::Value> v = json::Parse(*text);
  ASSERT_TRUE(v);
  std::vector<std::string> keys;
  for (const auto& [key, value] : v->AsObject())
    keys.push_back(key);
  // ElementsAre compares number and order as well, so an added, renamed or moved key fails here.
  EXPECT_THAT(keys, ElementsAre("format", "observed_at", "configured", "components",
                                "accounts_count", "sessions_count"));
  EXPECT_EQ(v->Find("format")->AsString(), "workbench-diagnostics.v1");
  EXPECT_EQ(v->Find("accounts_count")->AsInt(), 0);
  const json::Array& components = v->Find("components")->AsArray();
  ASSERT_EQ(components.size(), 4u);
  std::vector<std::string> names;
  for (const json::Value& c : components) {
    std::vector<std::string> ckeys;
    for (const auto& [key, value] : c.AsObject())
      ckeys.push_back(key);
    EXPECT_THAT(ckeys, ElementsAre("component", "version", "state", "error_code"));
    names.push_back(c.Find("component")->AsString());
  }
  // The report spells the bridge "halyra_bridge", while the component's own Name is
  // "halyra-bridge". The order matters for the indexes below: 2 is the bridge, 0 the workbench.
  EXPECT_THAT(names, ElementsAre("workbench", "runner", "halyra_bridge", "relay"));
  EXPECT_EQ(components[2].Find("error_code")->AsString(), "bridge_unavailable");
  // The key is present without an error too, holding an empty string.
  EXPECT_EQ(components[0].Find("error_code")->AsString(), "");
  // The raw text is searched, so a match in a key, a value or a nested object counts. "/opt",
  // "runner-1" and "agent-bridge" are pieces of the paths above; "loopback-only" is the bridge's
  // Connection.
  for (std::string secret : {"/opt", "cp.example.com", "runner-1", "agent-bridge", "Loja",
                             "signed-workflows", "loopback-only"}) {
    EXPECT_EQ(text->find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace vantorra::workbench
