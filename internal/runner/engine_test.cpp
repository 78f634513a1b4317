#include "internal/runner/engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/log.h"
#include "internal/runner/task_test_support.h"
#include "internal/testing/eventually.h"
#include "internal/testing/fake_bridge.h"
#include "internal/testing/fake_control_plane.h"
#include "internal/testing/loopback_tcp.h"

namespace vantorra::runner {
namespace {

using namespace std::chrono_literals;
using platform::CodeOf;
using platform::Fail;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using vantorra::testing::BridgeAccount;
using vantorra::testing::ClosedPort;
using vantorra::testing::FakeBridge;
using vantorra::testing::FakeControlPlane;
using vantorra::testing::RecordedRequest;
using vantorra::testing::Reply;

constexpr auto kRoute = [](const RecordedRequest& r) { return r.route; };

// The runner's two partners and an Engine paired with them, as the entry builds it.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cp_.Start());
    ASSERT_TRUE(bridge_.Start());
    engine_ = testing::PairedEngine(cp_, bridge_, EngineSettings{.idle_pause = 20ms});
    ASSERT_TRUE(engine_);
    engine_->CloudReasoner = CloudReasoner{.Control = engine_->Control};
  }

  // The bodies of the heartbeats the control plane received, in order.
  std::vector<std::string> HeartbeatBodies() const {
    std::vector<std::string> out;
    for (const RecordedRequest& r : cp_.Requests(FakeControlPlane::kHeartbeat)) {
      out.push_back(r.body);
    }
    return out;
  }

  // Strict reading turns a body that does not fit the Heartbeat record into a failure. ADD_FAILURE
  // is used because the ASSERT macros need a function that returns void.
  Heartbeat LastHeartbeat() const {
    std::vector<std::string> bodies = HeartbeatBodies();
    if (bodies.empty()) {
      ADD_FAILURE() << "no heartbeat";
      return {};
    }
    Result<Heartbeat> doc = json::Read<Heartbeat>(bodies.back(), {.mode = json::Mode::kStrict});
    EXPECT_TRUE(doc) << doc.error();
    return doc.value_or(Heartbeat{});
  }

  // Every request both partners received, in arrival order, as "manifest", "heartbeat",
  // "acquire" or the route.
  std::vector<std::string> Conversation() const {
    // Each fake keeps its own log, so the two are joined and ordered by arrival time. The sort is
    // stable: on equal times the control plane's request stays before the bridge's, and each log
    // keeps its own order.
    std::vector<RecordedRequest> all = cp_.Requests();
    std::vector<RecordedRequest> bridge = bridge_.Requests();
    all.insert(all.end(), bridge.begin(), bridge.end());
    std::ranges::stable_sort(all, {}, &RecordedRequest::at);
    std::vector<std::string> out;
    for (const RecordedRequest& r : all) {
      if (r.route == FakeBridge::kManifest) {
        out.push_back("manifest");
      } else if (r.route == FakeControlPlane::kHeartbeat) {
        out.push_back("heartbeat");
      } else if (r.route == FakeControlPlane::kAcquire) {
        out.push_back("acquire");
      } else {
        out.push_back(r.route);
      }
    }
    return out;
  }

  FakeControlPlane cp_;
  FakeBridge bridge_;
  std::unique_ptr<Engine> engine_;
};

// Runs Engine::Run on a thread of its own until Stop (or the destructor) ends its context.
class BackgroundRun {
 public:
  explicit BackgroundRun(Engine& engine)
      : run_(platform::WithCancel(Context::Background())),
        thread_([this, &engine] { result_ = engine.Run(run_.ctx); }) {}
  ~BackgroundRun() { Stop(); }
  const Context& Ctx() const { return run_.ctx; }
  void Cancel() { run_.cancel(); }
  // The join comes before result_ is read, since the runner thread writes it. The joinable check
  // lets the destructor call this again after a test has already stopped the run.
  Result<void> Stop() {
    run_.cancel();
    if (thread_.joinable()) thread_.join();
    return result_;
  }
  Result<void> Join() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  // The order of these members matters: the thread starts as soon as thread_ is initialised and at
  // once uses run_ and result_, so both must be declared, and therefore built, before it.
  platform::WithCancelResult run_;
  Result<void> result_;
  std::thread thread_;
};

// Keeps the lines the process-wide logger writes while it lives.
class LogCapture {
 public:
  LogCapture() {
    // The sink may be called from the runner's thread while the test reads the lines, hence the
    // lock on both sides.
    platform::SetLogSinkForTesting([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  // Removes the sink, which holds a pointer to this object, before the members it writes to are
  // destroyed.
  ~LogCapture() { platform::SetLogSinkForTesting(nullptr); }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// A task hook that records the assignments it is handed and answers with `outcome`.
class RecordingExecutor {
 public:
  using Outcome = std::function<TaskEnd(const Context&)>;
  RecordingExecutor(Engine& engine, Outcome outcome) : outcome_(std::move(outcome)) {
    engine.Hooks.execute = [this](const Context& ctx, const Assignment& assignment) {
      {
        std::lock_guard lock(mu_);
        tasks_.push_back(assignment.Task.ID);
      }
      return outcome_(ctx);
    };
  }
  std::vector<std::string> Tasks() const {
    std::lock_guard lock(mu_);
    return tasks_;
  }

 private:
  Outcome outcome_;
  mutable std::mutex mu_;
  std::vector<std::string> tasks_;
};

// Derives the lease from the task, so "task-9" is leased as "lease-task-9" and a test can tell the
// two apart in a report.
Assignment LeasedTask(std::string id) {
  Assignment a;
  a.Task.ID = std::move(id);
  // Reads a.Task.ID because id has already been moved from.
  a.Task.Lease = "lease-" + a.Task.ID;
  return a;
}

// The clients part of a heartbeat for a bridge that passed its check while the relay is not
// listening. It is compared byte for byte, so the order of members and of entries counts as well
// as the values.
constexpr std::string_view kClientsReadyOffline =
    R"([{"id":"runner","kind":"runner","version":"0.3.0","protocol":"workbench.v2",)"
    R"("status":"ready","capabilities":["task.acquire","signed-workflows","postconditions",)"
    R"("cloud-super-codex","video-metrics.request.v2"]},)"
    R"({"id":"halyra-bridge","kind":"halyra-bridge","version":"unknown",)"
    R"("protocol":"workbench.v2","status":"ready",)"
    R"("capabilities":["profile","proxy","credentials.boundary"]},)"
    R"({"id":"relay","kind":"relay","version":"0.3.0","protocol":"workbench.v2",)"
    R"("status":"offline","capabilities":["human_takeover"]}])";

// All nine inspection versions in the order they are sent, which is what a first heartbeat lists
// before any step down.
constexpr std::string_view kAllVersions =
    R"(["channel-form.v1","tiktok-orders.v2","tiktok-orders.v3-login","tiktok-orders.v4-br",)"
    R"("tiktok-products.v2-br","video-metrics.v1","tiktok-orders.semantic.v1",)"
    R"("tiktok-read.semantic.v1","tiktok-orders.v4-br-codex"])";

// The three accounts cover different rules. A store name is put before the operator's name with a
// middle dot, but a blank one ("  ") is dropped and leaves just "Maria". The platform "tiktok" is
// sent as "tiktok-shop". The ID 4294967296 is one more than 32 bits can hold and must arrive
// undamaged, as decimal text.
TEST_F(EngineTest, SyncSendsTheHeartbeatDocumentInCanonicalBytes) {
  bridge_.SetAccounts({FakeBridge::DefaultAccount(),
                       BridgeAccount{.ID = 7,
                                     .Name = "Maria",
                                     .StoreName = "  ",
                                     .Platform = "tiktok",
                                     .Region = "MX",
                                     .Launchable = false},
                       BridgeAccount{.ID = 4294967296,
                                     .Name = "ops",
                                     .StoreName = "Temu <BR> & co",
                                     .Platform = "temu",
                                     .Region = "BR",
                                     .Launchable = false}});
  ASSERT_TRUE(engine_->Sync(Context::Background()));

  std::string want =
      R"({"protocol":"workbench.v2","version":"0.3.0","clients":)" +
      std::string(kClientsReadyOffline) + R"(,"accounts":[)" +
      R"({"native_id":"101","id":"","name":"Loja Teste )"
      "\u00B7"
      R"( operador",)" +
      R"("platform":"tiktok-shop","region":"BR","runner_id":"","launchable":true,)"
      R"("updated_at":"0001-01-01T00:00:00Z"},)"
      R"({"native_id":"7","id":"","name":"Maria","platform":"tiktok-shop","region":"MX",)"
      R"("runner_id":"","launchable":false,"updated_at":"0001-01-01T00:00:00Z"},)"
      R"({"native_id":"4294967296","id":"",)"
      R"("name":"Temu \u003cBR\u003e \u0026 co )"
      "\u00B7"
      R"( ops","platform":"temu","region":"BR",)"
      R"("runner_id":"","launchable":false,"updated_at":"0001-01-01T00:00:00Z"}],)"
      R"("mode":"live","model_ready":true,"inspection_versions":)" +
      std::string(kAllVersions) + "}";
  EXPECT_THAT(HeartbeatBodies(), ElementsAre(want));
  // The manifest is read first because the heartbeat reports what that read found.
  EXPECT_THAT(Conversation(), ElementsAre("manifest", "heartbeat"));
  EXPECT_TRUE(engine_->bridgeHas("runtime_boundary"));
  EXPECT_TRUE(engine_->bridgeHas("tabs_v1"));
  // Shows that a passed check keeps just what the bridge listed: this profile capability is not
  // among the fake's defaults, though the check would accept it.
  EXPECT_FALSE(engine_->bridgeHas("isolated_webview2_profile"));
}

TEST_F(EngineTest, HeartbeatFollowsTheRelayAndTheReasoners) {
  // Clients[2] is the relay's entry. Its status follows this flag alone, which is read anew at
  // each Sync.
  engine_->SetRelayReady(true);
  ASSERT_TRUE(engine_->Sync(Context::Background()));
  Heartbeat doc = LastHeartbeat();
  ASSERT_EQ(doc.Clients.size(), 3u);
  EXPECT_EQ(doc.Clients[2].Status, "ready");
  EXPECT_TRUE(doc.ModelReady);

  engine_->SetRelayReady(false);
  // Neither kind of reasoner is left now, so model_ready turns false although the bridge still
  // passes.
  engine_->CloudReasoner.reset();
  ASSERT_TRUE(engine_->Sync(Context::Background()));
  doc = LastHeartbeat();
  ASSERT_EQ(doc.Clients.size(), 3u);
  EXPECT_EQ(doc.Clients[2].Status, "offline");
  EXPECT_FALSE(doc.ModelReady);
}

// One state of the bridge and the code Sync must return for it. An empty setup function is a case
// of its own, as the loop below tests it before calling it.
struct DegradedCase {
  const char* name;
  std::function<void(FakeBridge&)> setup;
  std::string want;  // Sync's code; "" when the bridge passes
};

// Whatever is wrong with the bridge, one heartbeat still goes out, marked as degraded, and only
// then does Sync return the bridge's error. The cases cover a manifest that fails the check, one
// that cannot be fetched and one that cannot be decoded.
TEST(EngineSync, ADegradedBridgeIsReportedWithoutAccountsAndItsErrorReturned) {
  // Builds a setup that takes one capability out of the healthy list, so the case can fail only
  // because of that one.
  auto drop = [](std::string capability) {
    return [capability](FakeBridge& b) {
      std::vector<std::string> caps = FakeBridge::HealthyCapabilities();
      std::erase(caps, capability);
      b.SetCapabilities(caps);
    };
  };
  const std::vector<DegradedCase> cases = {
      {"healthy", [](FakeBridge&) {}, ""},
      {"disconnected with every capability", [](FakeBridge& b) { b.SetConnected(false); },
       "bridge_upgrade_required"},
      {"no runtime boundary", drop("runtime_boundary"), "bridge_upgrade_required"},
      {"no verified egress", drop("verified_proxy_egress"), "bridge_upgrade_required"},
      {"no profile capability", drop("isolated_chromium_profile"), "bridge_upgrade_required"},
      {"webview2 profile only",
       [](FakeBridge& b) {
         b.SetCapabilities({"verified_proxy_egress", "isolated_proxy_per_launch",
                            "runtime_boundary", "isolated_webview2_profile"});
       },
       ""},
      {"bridge down", nullptr, "bridge_unavailable"},
      {"manifest refused",
       [](FakeBridge& b) { b.Script(FakeBridge::kManifest, Reply::Error(500, "internal_error")); },
       "internal_error"},
      {"negative account id",
       [](FakeBridge& b) {
         b.Script(FakeBridge::kManifest,
                  Reply::JsonText(R"({"connected":true,"capabilities":["verified_proxy_egress",)"
                                  R"("isolated_proxy_per_launch","runtime_boundary",)"
                                  R"("isolated_chromium_profile"],"accounts":[{"id":-1}]})"));
       },
       "response_invalid"},
  };
  for (const DegradedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets fresh partners and a fresh Engine, so neither a script nor a capability list
    // carries over from the case before.
    FakeControlPlane cp;
    FakeBridge bridge;
    ASSERT_TRUE(cp.Start());
    ASSERT_TRUE(bridge.Start());
    // A null setup stands for a bridge that is not running: nothing listens on its port.
    ClosedPort closed;
    std::string bridge_base = c.setup ? bridge.BaseUrl() : closed.Base();
    Engine engine(
        ControlPlaneClient(
            NewClient(cp.BaseUrl(), std::string(FakeControlPlane::kDefaultToken), false).value()),
        BridgeClient(NewClient(bridge_base, std::string(FakeBridge::kDefaultToken), true).value()));
    if (c.setup) c.setup(bridge);

    EXPECT_EQ(CodeOf(engine.Sync(Context::Background())), c.want);

    std::vector<RecordedRequest> sent = cp.Requests(FakeControlPlane::kHeartbeat);
    // Exactly one: the control plane accepts the document, so there is no step down, and the
    // bridge's error does not suppress it.
    ASSERT_EQ(sent.size(), 1u);
    Result<Heartbeat> doc = json::Read<Heartbeat>(sent[0].body, {.mode = json::Mode::kStrict});
    ASSERT_TRUE(doc) << doc.error();
    const bool ready = c.want.empty();
    ASSERT_EQ(doc->Clients.size(), 3u);
    // The runner's entry and the bridge's entry both follow the bridge's state, while the relay's
    // entry stays offline in every case because nothing here sets it ready.
    EXPECT_EQ(doc->Clients[0].Status, ready ? "ready" : "degraded");
    EXPECT_EQ(doc->Clients[1].Status, ready ? "ready" : "degraded");
    EXPECT_EQ(doc->Clients[2].Status, "offline");
    EXPECT_EQ(doc->Accounts.size(), ready ? 1u : 0u);
    if (!ready) {
      // Looks at the raw text because the decoded list would be empty for an absent member too;
      // the body must carry an explicit empty array.
      EXPECT_NE(sent[0].body.find(R"("accounts":[],)"), std::string::npos) << sent[0].body;
    }
    EXPECT_EQ(engine.bridgeHas("runtime_boundary"), ready);
  }
}

// A capability seen once must not outlive a later failed check, or bridgeHas would go on answering
// for a bridge that no longer passes.
TEST_F(EngineTest, AFailedCheckEmptiesTheCapabilitiesOfAnEarlierOne) {
  ASSERT_TRUE(engine_->Sync(Context::Background()));
  EXPECT_TRUE(engine_->bridgeHas("evaluate_hash"));
  bridge_.SetConnected(false);
  EXPECT_EQ(CodeOf(engine_->Sync(Context::Background())), "bridge_upgrade_required");
  EXPECT_FALSE(engine_->bridgeHas("evaluate_hash"));
}

// Both calls fail in this test, so the code shows which error wins: the bridge would give
// "bridge_upgrade_required", yet the heartbeat's "maintenance" is returned.
TEST_F(EngineTest, AFailedHeartbeatComesBeforeTheBridgeError) {
  bridge_.SetConnected(false);
  cp_.Script(FakeControlPlane::kHeartbeat, Reply::Error(503, "maintenance"));
  EXPECT_EQ(CodeOf(engine_->Sync(Context::Background())), "maintenance");
}

// The inspection versions each heartbeat listed.
std::vector<std::vector<std::string>> ListedVersions(const FakeControlPlane& cp) {
  std::vector<std::vector<std::string>> out;
  for (const RecordedRequest& r : cp.Requests(FakeControlPlane::kHeartbeat)) {
    Result<Heartbeat> doc = json::Read<Heartbeat>(r.body);
    EXPECT_TRUE(doc);
    out.emplace_back(doc->InspectionVersions.begin(), doc->InspectionVersions.end());
  }
  return out;
}

// The versions left after the first `removed` steps, in their original order: 0 gives all nine and
// 4 gives five. `removed` must not exceed the length of kInspectionStepDown, which is indexed
// directly.
std::vector<std::string> VersionsAfter(std::size_t removed) {
  std::vector<std::string> out(kInspectionVersions.begin(), kInspectionVersions.end());
  for (std::size_t i = 0; i < removed; ++i)
    std::erase(out, kInspectionStepDown[i]);
  return out;
}

TEST_F(EngineTest, HeartbeatStepsDownUntilTheControlPlaneAcceptsFiveVersions) {
  cp_.Handle(FakeControlPlane::kHeartbeat, [](const RecordedRequest& r) {
    const json::Value* versions = r.json_body.Find("inspection_versions");
    // Refuses the lists of nine, eight, seven and six versions and accepts the one of five, so one
    // Sync takes five requests. A body without the member is refused as well and cannot pass by
    // accident.
    if (versions == nullptr || versions->AsArray().size() > 5) {
      return Reply::Error(422, "runner_manifest_invalid");
    }
    return Reply::JsonText("{}");
  });
  // The four refusals on the way leave no trace in the result: Sync succeeds once a shorter
  // document is accepted.
  ASSERT_TRUE(engine_->Sync(Context::Background()));
  EXPECT_THAT(ListedVersions(cp_), ElementsAre(VersionsAfter(0), VersionsAfter(1), VersionsAfter(2),
                                               VersionsAfter(3), VersionsAfter(4)));
  EXPECT_EQ(VersionsAfter(4).size(), 5u);

  // Nothing is remembered: the next Sync starts again from nine.
  cp_.ClearRequests();
  ASSERT_TRUE(engine_->Sync(Context::Background()));
  EXPECT_EQ(ListedVersions(cp_).size(), 5u);
  EXPECT_EQ(ListedVersions(cp_).front().size(), 9u);
}

// The script answers every heartbeat alike, so all five steps are used up: nine versions, then
// eight, down to four. The refusal of the sixth request is returned and no seventh is sent.
TEST_F(EngineTest, HeartbeatRefusedSixTimesEndsSyncWithTheRefusal) {
  cp_.Script(FakeControlPlane::kHeartbeat, Reply::Error(422, "runner_manifest_invalid"));
  EXPECT_EQ(CodeOf(engine_->Sync(Context::Background())), "runner_manifest_invalid");
  std::vector<std::vector<std::string>> listed = ListedVersions(cp_);
  ASSERT_EQ(listed.size(), 6u);
  EXPECT_THAT(listed.back(), ElementsAre("tiktok-orders.v2", "tiktok-orders.v3-login",
                                         "tiktok-orders.v4-br", "tiktok-products.v2-br"));
}

// The first refusal asks for a step down, the second has another code and must end the attempts.
// Its error code is empty, so the client names the failure after the HTTP status, which gives
// "remote_status_500".
TEST_F(EngineTest, HeartbeatStopsSteppingDownAtAnyOtherRefusal) {
  cp_.RefuseNth(FakeControlPlane::kHeartbeat, 1, Reply::Error(422, "runner_manifest_invalid"));
  cp_.RefuseNth(FakeControlPlane::kHeartbeat, 2, Reply::Error(500, ""));
  EXPECT_EQ(CodeOf(engine_->Sync(Context::Background())), "remote_status_500");
  EXPECT_EQ(cp_.Count(FakeControlPlane::kHeartbeat), 2u);
}

TEST_F(EngineTest, AnIdleRunnerPausesThenHeartbeatsBeforeItAsksAgain) {
  engine_->Settings.idle_pause = 50ms;
  BackgroundRun run(*engine_);
  // The second acquire proves that a whole idle round is over: acquire, pause, manifest and
  // heartbeat.
  ASSERT_TRUE(cp_.WaitForRequests(FakeControlPlane::kAcquire, 2, 10s));
  EXPECT_EQ(CodeOf(run.Stop()), "context_canceled");

  std::vector<std::string> talk = Conversation();
  ASSERT_GE(talk.size(), 6u);
  // Only the first six entries are compared, because the runner may get further before Stop takes
  // effect.
  EXPECT_THAT(std::vector<std::string>(talk.begin(), talk.begin() + 6),
              ElementsAre("manifest", "heartbeat", "acquire", "manifest", "heartbeat", "acquire"));
  EXPECT_EQ(cp_.Requests(FakeControlPlane::kAcquire)[0].body, "{}");
  // The second manifest read waited for the idle pause after the first acquire.
  auto acquired = cp_.Requests(FakeControlPlane::kAcquire)[0].at;
  auto next = bridge_.Requests(FakeBridge::kManifest)[1].at;
  // The first time is taken when the acquire arrives, before its answer goes back and the pause
  // begins, so the gap can be longer than 50ms but not shorter.
  EXPECT_GE(next - acquired, 50ms);
}

TEST_F(EngineTest, ALeasedTaskIsExecutedAndTheNextAcquireFollowsAtOnce) {
  LogCapture log;
  engine_->Settings.idle_pause = std::chrono::hours(1);  // only a stop ends the pause
  RecordingExecutor seen(*engine_, [](const Context&) {
    return TaskEnd{.Outcome = Fail("step_timeout"), .Launched = true};
  });
  cp_.ScriptAcquireOnce(LeasedTask("task-1"));

  BackgroundRun run(*engine_);
  ASSERT_TRUE(cp_.WaitForRequests(FakeControlPlane::kAcquire, 2, 10s));
  EXPECT_EQ(CodeOf(run.Stop()), "context_canceled");

  EXPECT_THAT(seen.Tasks(), ElementsAre("task-1"));
  EXPECT_THAT(Conversation(), ElementsAre("manifest", "heartbeat", "acquire", "acquire"));
  std::vector<std::string> lines = log.Lines();
  EXPECT_EQ(std::ranges::count_if(lines,
                                  [](const std::string& line) {
                                    return line.ends_with(" task task-1 started\n") ||
                                           line.ends_with(" task task-1 ended: step_timeout\n");
                                  }),
            2)
      << ::testing::PrintToString(lines);
}

TEST_F(EngineTest, ATaskErrorEndsRunOnlyWhenTheContextHasEnded) {
  platform::WithCancelResult run = platform::WithCancel(Context::Background());
  RecordingExecutor seen(*engine_, [&run](const Context&) {
    run.cancel();  // a stop request while the task runs
    return TaskEnd{.Outcome = Fail("task_failed"), .Launched = true};
  });
  cp_.ScriptAcquireOnce(LeasedTask("task-2"));
  EXPECT_EQ(CodeOf(engine_->Run(run.ctx)), "task_failed");
  EXPECT_EQ(cp_.Count(FakeControlPlane::kAcquire), 1u);
}

TEST_F(EngineTest, ATaskRefusedBeforeItsLaunchIsLoggedAndFollowedByTheIdlePause) {
  LogCapture log;
  engine_->Settings.idle_pause = std::chrono::hours(1);  // only a stop ends the pause
  cp_.ScriptAcquire(LeasedTask("task-3"));               // offered again and again
  BackgroundRun run(*engine_);
  ASSERT_TRUE(cp_.WaitForRequests(FakeControlPlane::kAcquire, 1, 10s));
  // The unsigned workflow is refused, and Run pauses instead of acquiring it again at once.
  ASSERT_TRUE(vantorra::testing::Eventually([&] {
    return std::ranges::any_of(log.Lines(), [](const std::string& line) {
      return line.ends_with(" task task-3 ended: workflow_signature_invalid\n");
    });
  }));
  EXPECT_EQ(CodeOf(run.Stop()), "context_canceled");

  EXPECT_EQ(cp_.Count(FakeControlPlane::kAcquire), 1u);
  EXPECT_TRUE(cp_.Reports().empty());
  EXPECT_EQ(bridge_.Count(FakeBridge::kLaunch), 0u);
  std::vector<std::string> lines = log.Lines();
  EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) {
    return line.ends_with(
        " task task-3 refused before launch (workflow): workflow_signature_invalid\n");
  })) << ::testing::PrintToString(lines);
}

TEST_F(EngineTest, RunReturnsTheFirstSyncOrAcquireError) {
  bridge_.SetConnected(false);
  // This context never ends by itself, so it is the error that makes Run return. It comes from the
  // first Sync, which is why no acquire follows.
  EXPECT_EQ(CodeOf(engine_->Run(Context::Background())), "bridge_upgrade_required");
  EXPECT_THAT(Conversation(), ElementsAre("manifest", "heartbeat"));

  bridge_.SetConnected(true);
  // Emptying both logs lets the second conversation be compared on its own.
  cp_.ClearRequests();
  bridge_.ClearRequests();
  // The bridge passes now, so Sync succeeds and the refusal comes from the acquire. Run returns it
  // at once instead of pausing and trying again.
  cp_.Script(FakeControlPlane::kAcquire, Reply::Error(409, "runner_disabled"));
  EXPECT_EQ(CodeOf(engine_->Run(Context::Background())), "runner_disabled");
  EXPECT_THAT(Conversation(), ElementsAre("manifest", "heartbeat", "acquire"));
}

// The stop has to cut an hour's pause short. A count that stays at one shows that the loop ended
// there and did not go round once more.
TEST_F(EngineTest, RunEndsWithTheContextDuringTheIdlePause) {
  engine_->Settings.idle_pause = std::chrono::hours(1);
  BackgroundRun run(*engine_);
  ASSERT_TRUE(cp_.WaitForRequests(FakeControlPlane::kAcquire, 1, 10s));
  EXPECT_EQ(CodeOf(run.Stop()), "context_canceled");
  EXPECT_EQ(cp_.Count(FakeControlPlane::kAcquire), 1u);
}

// --- report ---------------------------------------------------------------------------------

RuntimeEvidence Evidence() {
  return RuntimeEvidence{.Session = "session-1",
                         .Profile = std::string(64, 'a'),
                         .Node = std::string(64, 'b'),
                         .ExpectedIP = std::string(64, 'c'),
                         .ObservedIP = std::string(64, 'c'),
                         .Policy = "tiktok-shop-br.v1",
                         .Probe = "cloudflare-trace-v1",
                         .Checked = platform::Time::FromUnix(1'800'000'000, 0).value(),
                         .Expires = platform::Time::FromUnix(1'800'000'020, 0).value()};
}

TEST_F(EngineTest, ReportAddsLeaseCommandAndEvidence) {
  Assignment a = LeasedTask("task-9");
  a.Command = operations::CoDriveCommand{.ID = "cmd-1", .IdempotencyKey = "idem-1"};
  {
    // The block releases egressMu before the reports below. reportBody takes the same mutex on
    // this same thread, and a std::mutex must not be locked twice by its holder.
    std::lock_guard lock(engine_->egressMu);
    engine_->runtimeEvidence = Evidence();
  }
  ASSERT_TRUE(engine_->report(Context::Background(), a, "receipt",
                              RunnerRequest{.Index = 2, .Digest = std::string(64, 'd')}));
  // A request that carries its own idempotency key keeps it.
  ASSERT_TRUE(engine_->report(Context::Background(), a, "begin",
                              RunnerRequest{.IdempotencyKey = "own-key", .Index = 3}));

  auto reports = cp_.Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].task_id, "task-9");
  EXPECT_EQ(reports[0].kind, "receipt");
  EXPECT_EQ(reports[0].decode_error, "");
  // Comparing the whole record shows both halves of the merge: the lease, command, key and
  // evidence were added, while Index and Digest came through from the request.
  EXPECT_EQ(reports[0].request, (RunnerRequest{.CommandID = "cmd-1",
                                               .IdempotencyKey = "idem-1",
                                               .Runtime = Evidence(),
                                               .Lease = "lease-task-9",
                                               .Index = 2,
                                               .Digest = std::string(64, 'd')}));
  EXPECT_EQ(reports[1].kind, "begin");
  // The key was present and is kept, but the command's ID is written over the request's in any
  // case.
  EXPECT_EQ(reports[1].request.IdempotencyKey, "own-key");
  EXPECT_EQ(reports[1].request.CommandID, "cmd-1");
}

TEST_F(EngineTest, ReportWithoutCommandOrEvidenceLeavesThemOut) {
  Assignment a = LeasedTask("task-10");
  // Both fields are filled in beforehand to show the difference: the lease is always overwritten,
  // while the command ID is touched only when the assignment has a command.
  ASSERT_TRUE(engine_->report(Context::Background(), a, "heartbeat",
                              RunnerRequest{.CommandID = "stale", .Lease = "other"}));
  std::vector<RecordedRequest> sent = cp_.Requests(FakeControlPlane::ReportRoute("heartbeat"));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/api/runner/v1/tasks/task-10/heartbeat");
  // The member must be missing from the body altogether, not sent as null or as an empty record.
  EXPECT_EQ(sent[0].json_body.Find("runtime_evidence"), nullptr) << sent[0].body;
  auto reports = cp_.Reports("heartbeat");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].request.Lease, "lease-task-10");
  EXPECT_EQ(reports[0].request.CommandID, "stale");  // only a command replaces it
}

TEST_F(EngineTest, ReportReadsTheReplyAndPassesRefusalsOn) {
  Assignment a = LeasedTask("task-11");
  operations::CollectionSummary want{.Pages = 2, .Count = 40, .Complete = true};
  // Scripted for one request, so only the first report gets this summary as its answer.
  cp_.ScriptOnce(FakeControlPlane::ReportRoute("page"), Reply::Of(want));
  operations::CollectionSummary got;
  // Uses the overload with a reply. It shares reportBody with the plain one and differs only in
  // decoding the answer into `got`.
  ASSERT_TRUE(engine_->report(Context::Background(), a, "page", RunnerRequest{}, &got));
  EXPECT_EQ(got, want);

  cp_.ScriptOnce(FakeControlPlane::ReportRoute("exception"),
                 Reply::Error(422, "exception_code_invalid"));
  // A refusal's code reaches the caller unchanged; report neither retries nor renames it.
  EXPECT_EQ(CodeOf(engine_->report(Context::Background(), a, "exception", RunnerRequest{})),
            "exception_code_invalid");
}

// --- ensureWorkflowCapabilities -----------------------------------------------------------------

struct CapabilityCase {
  const char* name;
  json::List<std::string> wanted;
  bool bridge_up;
  std::string want;
  std::size_t manifest_reads;
};

// No Sync runs first, so the engine's stored capability list is empty throughout. The case "all
// held" can therefore pass only through a manifest read of its own.
TEST_F(EngineTest, EnsureWorkflowCapabilitiesChecksAFreshManifest) {
  const std::vector<CapabilityCase> cases = {
      {"none wanted", {}, true, "", 0},
      {"all held", {"tabs_v1", "runtime_boundary"}, true, "", 1},
      {"one missing", {"tabs_v1", "upload_v2"}, true, "bridge_upgrade_required", 1},
      {"case differs", {"TABS_V1"}, true, "bridge_upgrade_required", 1},
      {"manifest unreadable", {"tabs_v1"}, false, "bridge_upgrade_required", 1},
  };
  for (const CapabilityCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one bridge, so the log is emptied to let the count cover this case alone.
    bridge_.ClearRequests();
    if (c.bridge_up) {
      // Takes back a refusal an earlier case may have scripted, which keeps the cases independent
      // of their order.
      bridge_.Unscript(FakeBridge::kManifest);
    } else {
      // The caller does not see this code as the result: an unreadable manifest is reported as
      // "bridge_upgrade_required", just like a missing capability.
      bridge_.Script(FakeBridge::kManifest, Reply::Error(503, "service_unreachable"));
    }
    operations::Workflow workflow{.MinBridgeCapabilities = c.wanted};
    EXPECT_EQ(CodeOf(engine_->ensureWorkflowCapabilities(Context::Background(), workflow)), c.want);
    EXPECT_EQ(bridge_.Count(FakeBridge::kManifest), c.manifest_reads);
  }
}

// The live record is changed and copied whole: writers change two members together, readers
// on other threads never see one without the other. Run under the sanitizer build.
TEST_F(EngineTest, ActiveRecordIsChangedAndCopiedWholeAcrossThreads) {
  // Without a live record a snapshot is empty and an update returns false without touching its
  // argument; the same is checked again after the record is cleared.
  EXPECT_FALSE(engine_->activeSnapshot().has_value());
  bool called = false;
  EXPECT_FALSE(engine_->updateActive([&](Live&) { called = true; }));
  EXPECT_FALSE(called);

  Live live;
  live.Assignment.Task.ID = "t1";
  live.Session.ID = "s1";
  engine_->publishActive(std::move(live))();  // nothing was active: an empty cancel

  constexpr int kWriters = 4;
  constexpr int kReaders = 4;
  constexpr int kRounds = 500;
  // The threads only count what they see and the checks follow after the joins; the counters are
  // atomic because all readers and writers share them.
  std::atomic<int> torn = 0;
  std::atomic<int> missing = 0;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&] {
      for (int k = 0; k < kRounds; ++k) {
        // The other two members are derived from the new number: 3 goes with "3" and Human true, 4
        // with "4" and false. A copy made halfway through a change would break that match.
        bool ok = engine_->updateActive([](Live& l) {
          ++l.RecordingAfter;
          l.HandoffMode = std::to_string(l.RecordingAfter);
          l.Human = l.RecordingAfter % 2 == 1;
        });
        if (!ok) ++missing;
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      for (int k = 0; k < kRounds; ++k) {
        std::optional<Live> seen = engine_->activeSnapshot();
        if (!seen) {
          ++missing;
          continue;
        }
        // Zero is a case of its own: until the first writer has run, the mode is still empty and
        // not "0".
        const bool whole = seen->RecordingAfter == 0
                               ? seen->HandoffMode.empty() && !seen->Human
                               : seen->HandoffMode == std::to_string(seen->RecordingAfter) &&
                                     seen->Human == (seen->RecordingAfter % 2 == 1);
        // The two IDs are never written after publishing, so a difference there would mean a
        // damaged copy rather than an unlucky moment.
        if (!whole || seen->Session.ID != "s1" || seen->Assignment.Task.ID != "t1") ++torn;
      }
    });
  }
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(missing.load(), 0);
  std::optional<Live> last = engine_->activeSnapshot();
  ASSERT_TRUE(last);
  // Four writers with 500 rounds each give 2000. A smaller number would mean that two increments
  // had overlapped and one was lost.
  EXPECT_EQ(last->RecordingAfter, kWriters * kRounds);

  engine_->clearActive()();
  EXPECT_FALSE(engine_->activeSnapshot().has_value());
  EXPECT_FALSE(engine_->updateActive([&](Live&) { called = true; }));
  EXPECT_FALSE(called);
}

// clearActive and publishActive hand the handoff watcher's cancel back without running it; the
// caller runs it outside mu, so a cancel that reads or changes the live record itself (as the
// watcher's clean-up does) finds the task gone instead of waiting on mu.
TEST_F(EngineTest, ClearingTheActiveTaskHandsBackTheWatcherCancel) {
  platform::WithCancelResult first = platform::WithCancel(Context::Background());
  platform::WithCancelResult second = platform::WithCancel(Context::Background());
  struct Seen {
    bool ran = false;
    bool active = false;
    bool updated = false;
  };
  Seen seen_first;
  Seen seen_second;
  // Stands in for a watcher's clean-up that goes back to the live record. Both accessors take mu,
  // so if the cancel ran while mu was held, this thread would block on itself and the test would
  // hang.
  auto watch = [this](Seen& seen) {
    return [this, &seen] {
      seen.ran = true;
      seen.active = engine_->activeSnapshot().has_value();
      seen.updated = engine_->updateActive([](Live& l) { l.Human = true; });
    };
  };
  // Each context runs its hook when it is cancelled, so `ran` tells exactly when a cancel
  // operation was carried out, and the other two fields what it found at that moment.
  platform::DoneHook first_hook = first.ctx.OnDone(watch(seen_first));
  platform::DoneHook second_hook = second.ctx.OnDone(watch(seen_second));

  engine_->publishActive(Live{.cancelWatcher = first.cancel})();
  // Publishing over a live record hands back the replaced record's cancel, not yet run.
  platform::CancelFunc replaced = engine_->publishActive(Live{.cancelWatcher = second.cancel});
  // Publishing has already put the second record in place, yet the first context is still alive:
  // the cancel is handed over and not run.
  EXPECT_FALSE(first.ctx.Done());
  replaced();
  EXPECT_TRUE(first.ctx.Done());
  EXPECT_TRUE(seen_first.ran);
  // The hook runs after the exchange, so it meets the second record and its update succeeds on
  // that one.
  EXPECT_TRUE(seen_first.active);  // the replacing record
  EXPECT_TRUE(seen_first.updated);

  platform::CancelFunc cancel = engine_->clearActive();
  // clearActive has emptied the record but the second context lives on until the caller runs what
  // it was given.
  EXPECT_FALSE(second.ctx.Done());
  EXPECT_FALSE(seen_second.ran);
  EXPECT_FALSE(engine_->activeSnapshot().has_value());
  cancel();
  EXPECT_TRUE(second.ctx.Done());
  EXPECT_TRUE(seen_second.ran);
  // By the time this cancel runs the record is gone, so the snapshot is empty and the update is
  // refused.
  EXPECT_FALSE(seen_second.active);
  EXPECT_FALSE(seen_second.updated);

  engine_->clearActive()();  // idle: an empty cancel
  EXPECT_FALSE(engine_->activeSnapshot().has_value());
}

}  // namespace
}  // namespace vantorra::runner
