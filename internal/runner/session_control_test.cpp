// Engine::readSession, Engine::preAction and Engine::closeControlledSession against the fake
// bridge and control plane, and BridgeClient::SessionIDs, which the close reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "internal/operations/digest.h"
#include "internal/platform/crypto.h"
#include "internal/runner/task_test_support.h"

namespace vantorra::runner {
namespace {

namespace vt = vantorra::testing;
using namespace std::chrono_literals;
using platform::CodeOf;
using ::testing::ElementsAreArray;
using vt::FakeBridge;
using vt::FakeControlPlane;
using vt::RecordedRequest;
using vt::Reply;

const std::string kOrderPage = std::string(vt::kTaskOrigin) + "/order";

// The session-list reply for these ids, each entry a bare object with `session_id`.
std::string ListOf(const std::vector<std::string>& ids) {
  std::string body = R"({"sessions":[)";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) body += ",";
    body += R"({"session_id":")" + ids[i] + R"("})";
  }
  return body + "]}";
}

// `n` plausible ids other than the task's session, each `bytes` long.
std::vector<std::string> OtherIDs(std::size_t n, std::size_t bytes = 8) {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < n; ++i) {
    std::string id = "x" + std::to_string(i);
    id.resize(bytes, 'y');
    ids.push_back(std::move(id));
  }
  return ids;
}

class SessionControlTest : public testing::TaskFixture {
 protected:
  void SetUp() override {
    TaskFixture::SetUp();
    if (HasFatalFailure()) return;
    // The engine's clock runs `ahead_` in front of the wall clock.
    engine_->Settings.now = [this] { return platform::Time::Now().Add(ahead_.load()); };
  }

  // Opens session "s-1" of account 101 at `url` on the bridge and reads it back as the task's
  // launched session; the recorded requests start afresh.
  Session Open(std::string url = kOrderPage, vt::SessionBoundary boundary = vt::PassingBoundary()) {
    bridge_.AddSession(vt::BridgeSession{
        .ID = "s-1", .Account = 101, .URL = std::move(url), .Boundary = std::move(boundary)});
    Result<Session> read = GetSession(Context::Background(), engine_->Bridge, "s-1");
    EXPECT_TRUE(read) << read.error();
    bridge_.ClearRequests();
    return read.value_or(Session{});
  }

  std::size_t SessionReads() const { return bridge_.Count(FakeBridge::kSession); }
  std::size_t Probes() const { return bridge_.Count(FakeBridge::kEgress); }
  std::size_t Heartbeats() const { return cp_.Count(FakeControlPlane::ReportRoute("heartbeat")); }

  std::atomic<std::chrono::nanoseconds> ahead_{0ns};
};

// --- readSession -------------------------------------------------------------------------------

TEST_F(SessionControlTest, ReadSessionOfAnUnchangedActiveSessionProbesEgressOnceAndFillsDest) {
  Session launched = Open();
  Session dest;
  ASSERT_TRUE(engine_->readSession(Context::Background(), launched, &dest));
  EXPECT_EQ(dest.ID, "s-1");
  EXPECT_EQ(dest.URL, kOrderPage);
  EXPECT_EQ(dest.Uploads, launched.Uploads) << "the re-read keeps the task's clean-up list";
  ASSERT_TRUE(engine_->readSession(Context::Background(), launched, &dest));
  EXPECT_EQ(SessionReads(), 2u);
  EXPECT_EQ(Probes(), 1u) << "a re-read reuses a fresh proof";
}

TEST_F(SessionControlTest, ReadSessionThatCannotBeReadIsSessionLost) {
  const std::vector<Reply> replies = {Reply::Error(404, "not_found"),
                                      Reply::Error(500, "internal_error"),
                                      Reply::JsonText("{", 200),
                                      Reply::JsonText(R"({"session_id":"s-1","account_id":101,)"
                                                      R"("status":"active","ready":false})")};
  Session launched = Open();
  for (const Reply& reply : replies) {
    SCOPED_TRACE(reply.body);
    bridge_.Script(FakeBridge::kSession, reply);
    Session dest;
    EXPECT_EQ(CodeOf(engine_->readSession(Context::Background(), launched, &dest)), "session_lost");
  }
  EXPECT_EQ(Probes(), 0u);
}

struct ChangedSessionCase {
  std::string name;
  std::function<void(Session&)> change;  // applied to the session the bridge answers with
};

class ReadSessionChangedTest : public SessionControlTest,
                               public ::testing::WithParamInterface<ChangedSessionCase> {};

TEST_P(ReadSessionChangedTest, IsPolicyDeniedWithoutAProbeAndDestHoldsWhatWasRead) {
  Session launched = Open();
  Session served = launched;
  GetParam().change(served);
  bridge_.Script(FakeBridge::kSession, Reply::Of(EncodeSession(served)));

  Session dest;
  EXPECT_EQ(CodeOf(engine_->readSession(Context::Background(), launched, &dest)), "policy_denied");
  EXPECT_EQ(dest.ID, served.ID);
  EXPECT_EQ(dest.Account, served.Account);
  EXPECT_EQ(dest.Status, served.Status);
  EXPECT_EQ(json::Canonical(dest.Boundary).value_or("?"),
            json::Canonical(served.Boundary).value_or("!"));
  EXPECT_EQ(Probes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadSessionChangedTest,
    ::testing::Values(
        ChangedSessionCase{"AnotherID", [](Session& s) { s.ID = "s-2"; }},
        ChangedSessionCase{"AnotherAccount", [](Session& s) { s.Account = 102; }},
        ChangedSessionCase{"AnotherProfile", [](Session& s) { s.Boundary.Profile = "profile-2"; }},
        ChangedSessionCase{
            "OneMoreAllowedHost",
            [](Session& s) { s.Boundary.Policy.AllowedHosts.push_back("other.example.com"); }},
        ChangedSessionCase{"LoginNowAuthorized",
                           [](Session& s) { s.Boundary.LoginAuthorized = true; }},
        ChangedSessionCase{"Starting", [](Session& s) { s.Status = "starting"; }},
        ChangedSessionCase{"Closing", [](Session& s) { s.Status = "closing"; }},
        ChangedSessionCase{"Failed", [](Session& s) { s.Status = "failed"; }}),
    [](const auto& info) { return info.param.name; });

TEST_F(SessionControlTest, ReadSessionClosingSkipsTheEgressCheckOtherwiseItsFailureIsReturned) {
  struct Case {
    bool closing;
    bool egress_fails;
    std::string code;
    std::size_t probes;
  };
  const std::vector<Case> cases = {
      {true, true, "", 0}, {false, true, "egress_verification_failed", 1}, {false, false, "", 1}};
  Session launched = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "closing " << c.closing << " egress fails " << c.egress_fails);
    bridge_.ClearRequests();
    bridge_.SetObservedExitIp(c.egress_fails ? platform::Sha256Hex("198.51.100.7") : "");
    {
      std::lock_guard lock(engine_->egressMu);
      engine_->runtimeEvidence.reset();
    }
    Session expected = launched;
    expected.Closing = c.closing;
    Session dest;
    EXPECT_EQ(CodeOf(engine_->readSession(Context::Background(), expected, &dest)), c.code);
    EXPECT_EQ(dest.ID, "s-1") << "dest is filled also when the egress check fails";
    EXPECT_EQ(dest.Closing, c.closing);
    EXPECT_EQ(Probes(), c.probes);
  }
}

// --- preAction ---------------------------------------------------------------------------------

// What a preAction case may change before the guard runs.
struct Scene {
  FakeBridge& bridge;
  FakeControlPlane& cp;
  Assignment& assignment;
  std::atomic<std::chrono::nanoseconds>& ahead;
  platform::CancelFunc& cancel;  // ends the context the guard runs under
};

// Evidence that agrees with the fake bridge's passing boundary.
RuntimeEvidence PinnedEvidence() {
  const vt::SessionBoundary b = vt::PassingBoundary();
  return RuntimeEvidence{.Profile = operations::Hash(b.Profile),
                         .Node = b.Node,
                         .ExpectedIP = b.ExpectedIP,
                         .Policy = b.Policy.Version};
}

struct PreActionCase {
  std::string name;
  std::function<void(Scene&)> setup;
  std::string code;  // "" for success
  // The calls made, which show where the guard stopped.
  std::size_t session_reads;
  std::size_t probes;
  std::size_t heartbeats;
  std::string url = kOrderPage;  // the session's page
  bool allow_blank = false;
  std::vector<std::string> extra_hosts = {};  // added to the session boundary's allowed hosts
};

class PreActionTest : public SessionControlTest,
                      public ::testing::WithParamInterface<PreActionCase> {};

TEST_P(PreActionTest, StopsAtTheFirstFailingCheck) {
  const PreActionCase& c = GetParam();
  vt::SessionBoundary boundary = vt::PassingBoundary();
  for (const std::string& host : c.extra_hosts)
    boundary.Policy.AllowedHosts.push_back(host);
  Session session = Open(c.url, boundary);
  Assignment a = Leased();
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  Scene scene{bridge_, cp_, a, ahead_, cancel};
  if (c.setup) c.setup(scene);

  EXPECT_EQ(CodeOf(engine_->preAction(ctx, c.allow_blank, a, session)), c.code);
  EXPECT_EQ(SessionReads(), c.session_reads);
  EXPECT_EQ(Probes(), c.probes);
  EXPECT_EQ(Heartbeats(), c.heartbeats);
  for (const FakeControlPlane::Report& beat : cp_.Reports("heartbeat")) {
    EXPECT_EQ(beat.request.Session, "s-1");
    EXPECT_EQ(beat.request.Lease, "lease-1");
  }
}

// The guard's checks in order: ended context, expired envelope, readSession, forced egress
// probe, pinned evidence, readSession again, heartbeat, envelope again, the page's address.
INSTANTIATE_TEST_SUITE_P(
    Checks, PreActionTest,
    ::testing::Values(
        PreActionCase{"TaskOriginPagePasses", nullptr, "", 2, 2, 1},
        PreActionCase{"ContextEnded", [](Scene& s) { s.cancel(); }, "step_timeout", 0, 0, 0},
        PreActionCase{
            "EnvelopeExpired",
            [](Scene& s) { s.assignment.Envelope.Expires = platform::Time::Now().Add(-1s); },
            "policy_denied", 0, 0, 0},
        PreActionCase{
            "SessionUnreadable",
            [](Scene& s) { s.bridge.Script(FakeBridge::kSession, Reply::Error(404, "not_found")); },
            "session_lost", 1, 0, 0},
        PreActionCase{"SessionNoLongerActive",
                      [](Scene& s) { s.bridge.SetSessionStatuses("s-1", {"closing"}); },
                      "policy_denied", 1, 0, 0},
        PreActionCase{"ForcedProbeFails",
                      [](Scene& s) {
                        s.bridge.RefuseNth(FakeBridge::kEgress, 2,
                                           Reply::Error(500, "internal_error"));
                      },
                      "egress_verification_failed", 1, 2, 0},
        PreActionCase{"PinnedProfileDiffers",
                      [](Scene& s) {
                        s.assignment.Task.Runtime = PinnedEvidence();
                        s.assignment.Task.Runtime->Profile = operations::Hash("profile-2");
                      },
                      "policy_denied", 1, 2, 0},
        PreActionCase{"PinnedNodeDiffers",
                      [](Scene& s) {
                        s.assignment.Task.Runtime = PinnedEvidence();
                        s.assignment.Task.Runtime->Node = platform::Sha256Hex("node-2");
                      },
                      "policy_denied", 1, 2, 0},
        PreActionCase{"PinnedExitAddressDiffers",
                      [](Scene& s) {
                        s.assignment.Task.Runtime = PinnedEvidence();
                        s.assignment.Task.Runtime->ExpectedIP = platform::Sha256Hex("198.51.100.7");
                      },
                      "policy_denied", 1, 2, 0},
        PreActionCase{"PinnedPolicyDiffers",
                      [](Scene& s) {
                        s.assignment.Task.Runtime = PinnedEvidence();
                        s.assignment.Task.Runtime->Policy = "tiktok-shop-br.v0";
                      },
                      "policy_denied", 1, 2, 0},
        PreActionCase{"PinnedEvidenceAgrees",
                      [](Scene& s) { s.assignment.Task.Runtime = PinnedEvidence(); }, "", 2, 2, 1},
        PreActionCase{"SecondReadFails",
                      [](Scene& s) {
                        s.bridge.RefuseNth(FakeBridge::kSession, 2, Reply::Error(404, "not_found"));
                      },
                      "session_lost", 2, 2, 0},
        PreActionCase{"HeartbeatRefused",
                      [](Scene& s) {
                        s.cp.Script(FakeControlPlane::ReportRoute("heartbeat"),
                                    Reply::Error(409, "lease_expired"));
                      },
                      "policy_denied", 2, 2, 1},
        PreActionCase{"ContextEndsDuringHeartbeat",
                      [](Scene& s) {
                        s.cp.Handle(FakeControlPlane::ReportRoute("heartbeat"),
                                    [cancel = s.cancel](const RecordedRequest&) {
                                      cancel();
                                      return Reply::JsonText("{}");
                                    });
                      },
                      "policy_denied", 2, 2, 1},
        PreActionCase{"EnvelopeExpiresDuringHeartbeat",
                      [](Scene& s) {
                        s.cp.Handle(FakeControlPlane::ReportRoute("heartbeat"),
                                    [&ahead = s.ahead](const RecordedRequest&) {
                                      ahead = std::chrono::hours(2);
                                      return Reply::JsonText("{}");
                                    });
                      },
                      "policy_denied", 2, 2, 1},
        PreActionCase{"BlankPageAllowedWithTheFlag", nullptr, "", 2, 2, 1, "about:blank", true},
        PreActionCase{"BlankPageRefusedWithoutTheFlag", nullptr, "policy_denied", 2, 2, 1,
                      "about:blank", false},
        PreActionCase{"PageOutsideTheEnvelopeOrigins",
                      nullptr,
                      "policy_denied",
                      2,
                      2,
                      1,
                      "https://other.example.com/order",
                      true,
                      {"other.example.com"}},
        PreActionCase{
            "PageOutsideTheBoundary",
            [](Scene& s) { s.assignment.Envelope.Origins.push_back("https://other.example.com"); },
            "policy_denied", 2, 2, 1, "https://other.example.com/order", true},
        PreActionCase{
            "PageAllowedByBothPasses",
            [](Scene& s) { s.assignment.Envelope.Origins.push_back("https://other.example.com"); },
            "",
            2,
            2,
            1,
            "https://other.example.com/order",
            false,
            {"other.example.com"}}),
    [](const auto& info) { return info.param.name; });

// --- closeControlledSession --------------------------------------------------------------------

TEST_F(SessionControlTest, CloseConfirmedWhenTheSessionLeavesTheListAfterSomePolls) {
  // The engine's clock reads in a zone three hours west of UTC.
  const platform::Time now = platform::Time::Now().In(-3 * 3600);
  engine_->Settings.now = [now] { return now; };
  for (int polls : {1, 4}) {
    SCOPED_TRACE(::testing::Message() << polls << " polls");
    Session session = Open();
    session.Closing = true;
    bridge_.Script(FakeBridge::kClose, Reply::JsonText(R"({"result":{"ok":true}})"));
    std::atomic<int> listed = 0;
    bridge_.Handle(FakeBridge::kSessions, [&](const RecordedRequest&) {
      return Reply::JsonText(++listed < polls ? ListOf({"s-0", "s-1"}) : ListOf({"s-0"}));
    });

    operations::Observation seen;
    Result<void> r =
        engine_->closeControlledSession(Context::Background(), Leased(), session, &seen);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(seen.Closed);
    EXPECT_EQ(seen.Closed->Session, "s-1");
    EXPECT_EQ(seen.Closed->Method, "bridge.sessions.absent");
    EXPECT_TRUE(seen.Closed->Confirmed.Equal(now));
    EXPECT_EQ(seen.Closed->Confirmed.OffsetSeconds(), 0) << "confirmed_at is written in UTC";
    EXPECT_EQ(bridge_.Count(FakeBridge::kSessions), static_cast<std::size_t>(polls));
    ASSERT_EQ(bridge_.Count(FakeBridge::kClose), 1u);
    EXPECT_EQ(bridge_.Requests(FakeBridge::kClose).front().path, "/v1/sessions/s-1/close");
    EXPECT_EQ(bridge_.Requests(FakeBridge::kClose).front().body, "{}");
    EXPECT_EQ(Probes(), 0u) << "a closing session is not probed";

    bridge_.Unscript(FakeBridge::kClose);
    bridge_.Unscript(FakeBridge::kSessions);
    ASSERT_TRUE(engine_->Bridge.Close(Context::Background(), "s-1"));
  }
}

TEST_F(SessionControlTest, CloseAgainstTheRealListOfTheBridge) {
  Session session = Open();
  operations::Observation seen;
  Result<void> r = engine_->closeControlledSession(Context::Background(), Leased(), session, &seen);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(seen.Closed);
  EXPECT_TRUE(bridge_.OpenSessions().empty());
  EXPECT_EQ(bridge_.Count(FakeBridge::kSessions), 1u);
}

TEST_F(SessionControlTest, CloseIsUnconfirmedByAnUnreadableOrImplausibleList) {
  struct Case {
    std::string name;
    Reply list;
    std::string code;
  };
  std::vector<std::string> thousand = OtherIDs(1000, 128);
  const std::vector<Case> cases = {
      {"refused", Reply::Error(500, "internal_error"), "close_unconfirmed"},
      {"not json", Reply::JsonText("{"), "close_unconfirmed"},
      {"no sessions member", Reply::JsonText("{}"), "close_unconfirmed"},
      {"null sessions", Reply::JsonText(R"({"sessions":null})"), "close_unconfirmed"},
      {"1001 entries", Reply::JsonText(ListOf(OtherIDs(1001))), "close_unconfirmed"},
      {"an empty id", Reply::JsonText(ListOf({"s-0", ""})), "close_unconfirmed"},
      {"an entry without id", Reply::JsonText(R"({"sessions":[{"status":"active"}]})"),
       "close_unconfirmed"},
      {"an id of 129 bytes", Reply::JsonText(ListOf(OtherIDs(1, 129))), "close_unconfirmed"},
      {"1000 entries of 128 bytes", Reply::JsonText(ListOf(thousand)), ""},
      {"an empty list", Reply::JsonText(R"({"sessions":[]})"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session = Open();
    bridge_.Script(FakeBridge::kSessions, c.list);
    operations::Observation seen;
    EXPECT_EQ(
        CodeOf(engine_->closeControlledSession(Context::Background(), Leased(), session, &seen)),
        c.code);
    EXPECT_EQ(seen.Closed.has_value(), c.code.empty());
    EXPECT_EQ(bridge_.Count(FakeBridge::kSessions), 1u) << "one read decides";
    bridge_.Unscript(FakeBridge::kSessions);
  }
}

TEST_F(SessionControlTest, CloseRefusedIsUnconfirmedWhileListedAndConfirmedWhenGone) {
  Session session = Open();
  bridge_.Script(FakeBridge::kClose, Reply::Error(500, "internal_error"));
  operations::Observation seen;
  EXPECT_EQ(
      CodeOf(engine_->closeControlledSession(Context::Background(), Leased(), session, &seen)),
      "close_unconfirmed");
  EXPECT_FALSE(seen.Closed);
  EXPECT_EQ(bridge_.Count(FakeBridge::kSessions), 1u) << "a refused close is not polled for";

  bridge_.Script(FakeBridge::kSessions, Reply::JsonText(ListOf({"s-0"})));
  EXPECT_TRUE(engine_->closeControlledSession(Context::Background(), Leased(), session, &seen));
  ASSERT_TRUE(seen.Closed);
  EXPECT_EQ(seen.Closed->Session, "s-1");
}

TEST_F(SessionControlTest, CloseStillListedWhenTheContextEndsIsUnconfirmed) {
  Session session = Open();
  bridge_.Script(FakeBridge::kClose, Reply::JsonText(R"({"result":{"ok":true}})"));
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  // The session stays listed; the step's context ends while the third list is read.
  std::atomic<int> listed = 0;
  bridge_.Handle(FakeBridge::kSessions, [&listed, cancel = cancel](const RecordedRequest&) {
    if (++listed == 3) cancel();
    return Reply::JsonText(ListOf({"s-1"}));
  });
  operations::Observation seen;
  EXPECT_EQ(CodeOf(engine_->closeControlledSession(ctx, Leased(), session, &seen)),
            "close_unconfirmed");
  EXPECT_FALSE(seen.Closed);
  EXPECT_EQ(bridge_.Count(FakeBridge::kSessions), 3u) << "polled until the context ended";
}

TEST_F(SessionControlTest, CloseRefusedByTheGuardSendsNoClose) {
  Session session = Open();
  cp_.Script(FakeControlPlane::ReportRoute("heartbeat"), Reply::Error(409, "lease_expired"));
  operations::Observation seen;
  EXPECT_EQ(
      CodeOf(engine_->closeControlledSession(Context::Background(), Leased(), session, &seen)),
      "policy_denied");
  EXPECT_EQ(bridge_.Count(FakeBridge::kClose), 0u);
  EXPECT_EQ(bridge_.Count(FakeBridge::kSessions), 0u);
  EXPECT_FALSE(seen.Closed);
}

TEST_F(SessionControlTest, CloseOfALaunchedSessionLeavesNoSessionOpen) {
  Session launched;
  Assignment a = Leased();
  ASSERT_TRUE(engine_->launchSession(Context::Background(), &launched, a));
  bridge_.SetTabs(launched.ID, {vt::BridgeTab{.ID = "tab-1", .URL = kOrderPage, .Active = true}});
  operations::Observation seen;
  Result<void> r = engine_->closeControlledSession(Context::Background(), a, launched, &seen);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(seen.Closed);
  EXPECT_EQ(seen.Closed->Session, launched.ID);
  EXPECT_TRUE(bridge_.OpenSessions().empty());
}

// --- BridgeClient::SessionIDs ------------------------------------------------------------------

TEST_F(SessionControlTest, SessionIDsListsTheOpenSessionsInOrder) {
  bridge_.AddSession(vt::BridgeSession{.ID = "s-b", .Account = 101});
  bridge_.AddSession(vt::BridgeSession{.ID = "s-a", .Account = 102});
  Result<std::vector<std::string>> ids = engine_->Bridge.SessionIDs(Context::Background());
  ASSERT_TRUE(ids) << ids.error();
  EXPECT_THAT(*ids, ElementsAreArray({"s-b", "s-a"}));
  EXPECT_EQ(bridge_.Requests(FakeBridge::kSessions).front().path, "/v1/sessions");
}

TEST_F(SessionControlTest, SessionIDsReadsOnlyTheIds) {
  struct Case {
    std::string name;
    Reply reply;
    std::string code;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"empty list", Reply::JsonText(R"({"sessions":[]})"), "", {}},
      {"an entry without id and other members",
       Reply::JsonText(R"({"sessions":[{"session_id":"s-1","status":42},{"x":1}],"more":true})"),
       "",
       {"s-1", ""}},
      {"no sessions", Reply::JsonText(R"({"count":0})"), "response_invalid", {}},
      {"sessions not a list", Reply::JsonText(R"({"sessions":{}})"), "response_invalid", {}},
      {"refused", Reply::Error(503, "service_unreachable"), "service_unreachable", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bridge_.Script(FakeBridge::kSessions, c.reply);
    Result<std::vector<std::string>> ids = engine_->Bridge.SessionIDs(Context::Background());
    EXPECT_EQ(CodeOf(ids), c.code);
    if (ids) {
      EXPECT_EQ(*ids, c.ids);
    }
  }
}

}  // namespace
}  // namespace vantorra::runner
