// The launch of a task's session (Engine::launchSession, launchWithLease, launchException) and
// the rows of Engine::Execute up to and around the launch, against the fake bridge and control
// plane.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/operations/constants.h"
#include "internal/runner/scripts.h"
#include "internal/runner/task_test_support.h"

namespace vantorra::runner {
namespace {

namespace vt = vantorra::testing;
using namespace std::chrono_literals;
using platform::CodeOf;
using std::chrono::steady_clock;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vt::FakeBridge;
using vt::FakeControlPlane;
using vt::Reply;

// An exception report as (code, bridge_code).
using Exception = std::pair<std::string, std::string>;

// A leased task of the codex order-list workflow on the store's real origin, with an envelope
// that allows model reasoning.
Assignment CodexAssignment(const vt::TestSigner& signer) {
  Assignment a = vt::LeasedAssignment(signer, vt::OrderListCodexWorkflow());
  a.Task.Origin = std::string(operations::kTikTokShopBrazilOrigin);
  a.Envelope.Origins = {a.Task.Origin};
  a.Envelope.AllowModel = true;
  a.Envelope.MaxModelCalls = 5;
  vt::Resign(signer, a);
  return a;
}

class LaunchTest : public testing::TaskFixture {
 protected:
  std::vector<Exception> Exceptions() const {
    std::vector<Exception> out;
    for (const FakeControlPlane::Report& r : cp_.Reports("exception")) {
      out.emplace_back(r.request.Code, r.request.BridgeCode);
    }
    return out;
  }

  // The launch heartbeats: task heartbeats whose body holds only the lease.
  std::size_t LaunchBeats() const {
    std::size_t n = 0;
    for (const vt::RecordedRequest& r : cp_.Requests(FakeControlPlane::ReportRoute("heartbeat"))) {
      const json::Value* lease = r.json_body.Find("lease_id");
      EXPECT_TRUE(r.json_body.IsObject() && r.json_body.AsObject().size() == 1 && lease &&
                  lease->IsString() && lease->AsString() == "lease-1")
          << r.body;
      EXPECT_EQ(r.path, "/api/runner/v1/tasks/task-1/heartbeat");
      ++n;
    }
    return n;
  }

  vt::TestSigner other_;  // a key the runner does not trust
};

// --- The launch body ---------------------------------------------------------------------------

TEST_F(LaunchTest, LaunchBodyFollowsTheEnvelopeAndTheAssignmentScripts) {
  for (bool login : {false, true}) {
    SCOPED_TRACE(::testing::Message() << "login " << login);
    bridge_.ClearRequests();
    Assignment a = Leased();
    if (login) a.Envelope.Verifications.push_back("login");
    Result<std::vector<std::string>> scripts = assignmentScripts(a);
    ASSERT_TRUE(scripts) << scripts.error();
    ASSERT_FALSE(scripts->empty());

    Session launched;
    Result<void> r = engine_->launchSession(Context::Background(), &launched, a);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(launched.ID.empty());
    EXPECT_EQ(launched.Account, 101);
    EXPECT_EQ(launched.Boundary.LoginAuthorized, login);

    std::vector<vt::RecordedRequest> sent = bridge_.Requests(FakeBridge::kLaunch);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/v1/accounts/101/launch");
    Result<LaunchRequest> body = json::Read<LaunchRequest>(sent[0].body);
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(body->AllowLogin, login);
    EXPECT_TRUE(body->RequireVerifiedEgress);
    EXPECT_EQ(std::vector<std::string>(body->AllowedScripts.begin(), body->AllowedScripts.end()),
              *scripts);
    EXPECT_EQ(bridge_.AllowedScripts(launched.ID), *scripts);
    ASSERT_TRUE(engine_->Bridge.Close(Context::Background(), launched.ID));
  }
}

TEST_F(LaunchTest, LaunchEscapesTheAccountAsOnePathSegment) {
  Assignment a = Leased();
  a.Account.NativeID = "10 1/x";
  Session launched;
  EXPECT_EQ(CodeOf(engine_->launchSession(Context::Background(), &launched, a)), "not_found");
  ASSERT_EQ(bridge_.Count(FakeBridge::kLaunch), 1u);
  EXPECT_EQ(bridge_.Requests(FakeBridge::kLaunch).front().Param("account"), "10 1/x");
}

// --- Refused launches in Execute ---------------------------------------------------------------

struct RefusalCase {
  std::string name;
  Reply launch;
  std::vector<Reply> exception_replies;  // the control plane's answers to the exceptions
  std::vector<Exception> exceptions;
  std::string result;  // Execute's code, "" for success
};

class LaunchRefusedTest : public LaunchTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(LaunchRefusedTest, ReportsTheBridgeCodeAndNothingElse) {
  const RefusalCase& c = GetParam();
  bridge_.Script(FakeBridge::kLaunch, c.launch);
  for (const Reply& reply : c.exception_replies) {
    cp_.ScriptOnce(FakeControlPlane::ReportRoute("exception"), reply);
  }
  EXPECT_EQ(CodeOf(engine_->Execute(Context::Background(), Leased())), c.result);
  EXPECT_EQ(Exceptions(), c.exceptions);
  EXPECT_EQ(Kinds(), std::vector<std::string>(c.exceptions.size(), "exception"));
  EXPECT_EQ(bridge_.Count(FakeBridge::kClose), 0u) << "no session, nothing to close";
}

const Reply kSessionExists = Reply::Error(409, "account_session_exists");
const Exception kLaunchFailed = {"bridge_launch_failed", "account_session_exists"};
const Exception kUnavailable = {"bridge_unavailable", ""};

INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchRefusedTest,
    ::testing::Values(RefusalCase{"AccountSessionExists", kSessionExists, {}, {kLaunchFailed}, ""},
                      RefusalCase{"LoginNotAuthorized",
                                  Reply::Error(403, "login_not_authorized"),
                                  {},
                                  {{"bridge_launch_failed", "login_not_authorized"}},
                                  ""},
                      RefusalCase{"UnknownCode",
                                  Reply::Error(409, "profile_on_fire"),
                                  {},
                                  {{"bridge_launch_failed", "unrecognized"}},
                                  ""},
                      RefusalCase{"NoCodeInANonJsonBody",
                                  Reply::Raw("Service Unavailable", "text/plain", 503),
                                  {},
                                  {{"bridge_launch_failed", "remote_status_503"}},
                                  ""},
                      RefusalCase{"NoCodeInAJsonBody",
                                  Reply::JsonText(R"({"message":"busy"})", 500),
                                  {},
                                  {{"bridge_launch_failed", "remote_status_500"}},
                                  ""},
                      RefusalCase{"ExceptionCodeInvalid",
                                  kSessionExists,
                                  {Reply::Error(400, "exception_code_invalid")},
                                  {kLaunchFailed, kUnavailable},
                                  ""},
                      RefusalCase{"InvalidJson",
                                  kSessionExists,
                                  {Reply::Error(400, "invalid_json")},
                                  {kLaunchFailed, kUnavailable},
                                  ""},
                      RefusalCase{"SecondExceptionRefusedToo",
                                  kSessionExists,
                                  {Reply::Error(400, "exception_code_invalid"),
                                   Reply::Error(400, "invalid_json")},
                                  {kLaunchFailed, kUnavailable},
                                  "invalid_json"},
                      RefusalCase{"OtherRefusalOfTheExceptionIsFinal",
                                  kSessionExists,
                                  {Reply::Error(409, "lease_expired")},
                                  {kLaunchFailed},
                                  "lease_expired"}),
    [](const auto& info) { return info.param.name; });

TEST_F(LaunchTest, ExecuteWithASessionOfTheAccountAlreadyOpenReportsAccountSessionExists) {
  bridge_.AddSession(vt::BridgeSession{.ID = "left-over", .Account = 101});
  EXPECT_TRUE(engine_->Execute(Context::Background(), Leased()));
  EXPECT_THAT(Exceptions(), ElementsAre(kLaunchFailed));
  EXPECT_EQ(bridge_.Count(FakeBridge::kClose), 0u) << "another task's session is left alone";
}

// --- Other launch failures in Execute ----------------------------------------------------------

struct FailureCase {
  std::string name;
  std::function<void(FakeBridge&, EngineSettings&)> setup;
};

class LaunchFailedTest : public LaunchTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LaunchFailedTest, ReportsBridgeUnavailableOnly) {
  GetParam().setup(bridge_, engine_->Settings);
  const auto start = steady_clock::now();
  EXPECT_TRUE(engine_->Execute(Context::Background(), Leased()));
  EXPECT_LT(steady_clock::now() - start, 5s);
  EXPECT_THAT(Exceptions(), ElementsAre(kUnavailable));
  EXPECT_THAT(Kinds(), ElementsAre("exception"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchFailedTest,
    ::testing::Values(
        FailureCase{"BridgeUnreachable", [](FakeBridge& b, EngineSettings&) { b.Stop(); }},
        FailureCase{"ReplyNotJson",
                    [](FakeBridge& b, EngineSettings&) {
                      b.Script(FakeBridge::kLaunch, Reply::Raw("ok", "text/plain", 200));
                    }},
        FailureCase{"ReplyContradictsItself",
                    [](FakeBridge& b, EngineSettings&) {
                      b.Script(FakeBridge::kLaunch,
                               Reply::JsonText(R"({"session_id":"s-1","account_id":101,)"
                                               R"("status":"failed","ready":true})"));
                    }},
        FailureCase{"LaunchLimitRunsOut",
                    [](FakeBridge& b, EngineSettings& s) {
                      s.launch_limit = 100ms;
                      b.Script(FakeBridge::kLaunch, Reply::Stall());
                    }}),
    [](const auto& info) { return info.param.name; });

// --- The launch keeper -------------------------------------------------------------------------

TEST_F(LaunchTest, KeeperSendsLaunchHeartbeatsWhileTheLaunchIsSlowAndStopsWithIt) {
  engine_->Settings.lease_interval = 20ms;
  bridge_.Delay(FakeBridge::kLaunch, 300ms);
  Session launched;
  Result<void> r = engine_->launchSession(Context::Background(), &launched, Leased());
  ASSERT_TRUE(r) << r.error();
  const std::size_t beats = LaunchBeats();
  EXPECT_GE(beats, 3u);
  // A beat sent just before the launch ended may still be on its way; a keeper that went on
  // would send five more in the next 100 ms.
  std::this_thread::sleep_for(100ms);
  EXPECT_LE(LaunchBeats(), beats + 1) << "the keeper ended with the launch";
}

TEST_F(LaunchTest, RefusedLaunchHeartbeatCutsTheLaunchShortAndWins) {
  engine_->Settings.lease_interval = 20ms;
  bridge_.Delay(FakeBridge::kLaunch, 10s);
  cp_.Script(FakeControlPlane::ReportRoute("heartbeat"), Reply::Error(409, "lease_expired"));
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  Session launched;
  const auto start = steady_clock::now();
  EXPECT_EQ(CodeOf(engine_->launchWithLease(ctx, cancel, &launched, 20ms, Leased())),
            "policy_denied");
  EXPECT_LT(steady_clock::now() - start, 3s);
  EXPECT_TRUE(ctx.Done()) << "the keeper ended the launch";
  EXPECT_EQ(LaunchBeats(), 1u);
  EXPECT_TRUE(launched.ID.empty());
}

TEST_F(LaunchTest, ExecuteReportsARefusedLaunchHeartbeatAsBridgeUnavailable) {
  engine_->Settings.lease_interval = 20ms;
  bridge_.Delay(FakeBridge::kLaunch, 10s);
  cp_.Script(FakeControlPlane::ReportRoute("heartbeat"), Reply::Error(409, "lease_expired"));
  const auto start = steady_clock::now();
  EXPECT_TRUE(engine_->Execute(Context::Background(), Leased()));
  EXPECT_LT(steady_clock::now() - start, 3s);
  EXPECT_THAT(Exceptions(), ElementsAre(kUnavailable));
  EXPECT_THAT(Kinds(), ElementsAre("heartbeat", "exception"));
}

TEST_F(LaunchTest, LaunchUnderAnEndingContextGivesTheContextsError) {
  // The launch call and the keeper both see the end; whichever is first, the result is the
  // context's error (tried a few times, as the two race).
  bridge_.Script(FakeBridge::kLaunch, Reply::Stall());
  for (int i = 0; i < 10; ++i) {
    auto [ctx, cancel] = platform::WithTimeout(Context::Background(), 20ms);
    Session launched;
    ASSERT_EQ(CodeOf(engine_->launchSession(ctx, &launched, Leased())),
              "context_deadline_exceeded");
  }
  EXPECT_EQ(LaunchBeats(), 0u);
}

TEST_F(LaunchTest, LaunchExceptionOfAFailureWithoutStatusIsBridgeUnavailable) {
  for (const char* code : {"bridge_unavailable", "policy_denied", "context_deadline_exceeded"}) {
    SCOPED_TRACE(code);
    cp_.ClearRequests();
    EXPECT_TRUE(engine_->launchException(Context::Background(), Error(code), Leased()));
    EXPECT_THAT(Exceptions(), ElementsAre(kUnavailable));
  }
}

// --- Execute before the launch -----------------------------------------------------------------

struct PreLaunchCase {
  std::string name;
  std::function<void(Assignment&, const vt::TestSigner& trusted, const vt::TestSigner& other)>
      change;
  std::vector<std::string> exceptions;  // empty: the task ends without any report
};

class PreLaunchTest : public LaunchTest, public ::testing::WithParamInterface<PreLaunchCase> {};

TEST_P(PreLaunchTest, EndsBeforeTheLaunch) {
  const PreLaunchCase& c = GetParam();
  Assignment a = Leased();
  c.change(a, signer_, other_);
  Result<void> r = engine_->Execute(Context::Background(), a);
  if (c.exceptions.empty()) {
    EXPECT_FALSE(r);
    EXPECT_EQ(cp_.Count(""), 0u) << "no report at all";
  }
  std::vector<std::string> codes;
  for (const Exception& e : Exceptions())
    codes.push_back(e.first);
  EXPECT_EQ(codes, c.exceptions);
  EXPECT_EQ(Kinds(), std::vector<std::string>(c.exceptions.size(), "exception"));
  EXPECT_EQ(bridge_.Count(FakeBridge::kLaunch), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PreLaunchTest,
    ::testing::Values(
        PreLaunchCase{"WorkflowChangedAfterSigning",
                      [](Assignment& a, auto&, auto&) { a.Workflow.Steps.pop_back(); },
                      {}},
        PreLaunchCase{"WorkflowSignedByAnotherKey",
                      [](Assignment& a, auto& trusted, auto& other) {
                        vt::SignWorkflow(other, a.Workflow);
                        a.Envelope.WorkflowHash = a.Workflow.Hash;
                        vt::SignEnvelope(trusted, a.Envelope);
                      },
                      {}},
        PreLaunchCase{
            "EnvelopeSignedByAnotherKey",
            [](Assignment& a, auto&, auto& other) { vt::SignEnvelope(other, a.Envelope); },
            {}},
        PreLaunchCase{"EnvelopeExpired",
                      [](Assignment& a, auto& trusted, auto&) {
                        a.Envelope.Expires = platform::Time::Now().Add(-1min);
                        vt::SignEnvelope(trusted, a.Envelope);
                      },
                      {}},
        PreLaunchCase{"EnvelopeOfAnotherAccount",
                      [](Assignment& a, auto& trusted, auto&) {
                        a.Envelope.Account = "store-2";
                        vt::SignEnvelope(trusted, a.Envelope);
                      },
                      {}},
        PreLaunchCase{"BridgeLacksACapability",
                      [](Assignment& a, auto& trusted, auto&) {
                        a.Workflow.MinBridgeCapabilities = {"teleport_v1"};
                        vt::Resign(trusted, a);
                      },
                      {"bridge_upgrade_required"}},
        PreLaunchCase{"CapabilityCheckedBeforeTheAuthorisation",
                      [](Assignment& a, auto& trusted, auto&) {
                        a.Workflow.MinBridgeCapabilities = {"teleport_v1"};
                        a.Envelope.Expires = platform::Time::Now().Add(-1min);
                        vt::Resign(trusted, a);
                      },
                      {"bridge_upgrade_required"}},
        PreLaunchCase{"CodexWithoutAReasoner",
                      [](Assignment& a, auto& trusted, auto&) { a = CodexAssignment(trusted); },
                      {"low_confidence"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(LaunchTest, CodexWithACloudReasonerIsLaunched) {
  vt::SessionBoundary boundary = vt::PassingBoundary();
  boundary.Policy.AllowedHosts = {"seller-br.tiktok.com"};
  bridge_.SetLaunchBoundary(boundary);
  Assignment a = CodexAssignment(signer_);
  engine_->CloudReasoner = CloudReasoner{.Control = engine_->Control};
  StepsSucceed();
  Result<void> r = engine_->Execute(Context::Background(), a);
  EXPECT_TRUE(r) << r.error();
  EXPECT_EQ(bridge_.Count(FakeBridge::kLaunch), 1u);
  EXPECT_THAT(Exceptions(), IsEmpty());
}

TEST_F(LaunchTest, CapabilityPresentInTheManifestIsLaunched) {
  Assignment a = Leased();
  a.Workflow.MinBridgeCapabilities = {"teleport_v1"};
  vt::Resign(signer_, a);
  bridge_.AddCapability("teleport_v1");
  StepsSucceed();
  Result<void> r = engine_->Execute(Context::Background(), a);
  EXPECT_TRUE(r) << r.error();
  EXPECT_EQ(bridge_.Count(FakeBridge::kManifest), 1u);
  EXPECT_EQ(bridge_.Count(FakeBridge::kLaunch), 1u);
}

// --- The way out -------------------------------------------------------------------------------

TEST_F(LaunchTest, ExecuteReturnsWithinTheCloseLimitWhenTheBridgeStallsAfterTheLaunch) {
  engine_->Settings.close_limit = 300ms;
  for (std::string_view route : {FakeBridge::kSession, FakeBridge::kSessions, FakeBridge::kClose,
                                 FakeBridge::kAction, FakeBridge::kEgress}) {
    bridge_.Script(route, Reply::Stall());
  }
  StepsSucceed();
  auto [ctx, cancel] = platform::WithTimeout(Context::Background(), 100ms);
  const auto start = steady_clock::now();
  Result<void> r = engine_->Execute(ctx, Leased());
  const auto took = steady_clock::now() - start;
  EXPECT_FALSE(r);
  EXPECT_LT(took, 100ms + 300ms + 1s);
  EXPECT_EQ(bridge_.Count(FakeBridge::kLaunch), 1u);
  EXPECT_EQ(bridge_.Count(FakeBridge::kClose), 1u) << "the final close was tried";
  EXPECT_EQ(steps_run_, 0);
}

}  // namespace
}  // namespace vantorra::runner
