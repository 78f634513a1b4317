// Engine::verifyEgress and Engine::runtimeSnapshot against the fake bridge.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/operations/digest.h"
#include "internal/runner/engine.h"
#include "internal/runner/test_support.h"
#include "internal/testing/fake_bridge.h"

namespace vantorra::runner {
namespace {

using namespace std::chrono_literals;
using platform::CodeOf;
using vantorra::testing::FakeBridge;
using vantorra::testing::PassingBoundary;
using vantorra::testing::Reply;

// Runs an engine against the fake bridge with a clock the test can move. The control-plane client
// stays default-constructed, since verifyEgress talks only to the bridge. `session_` starts with a
// boundary that passes, and each test alters a copy of it or the bridge's answers.
class EgressTest : public testing::FakeBridgeTest {
 protected:
  void SetUp() override {
    FakeBridgeTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it is checked here
    // before the bridge and client are used.
    if (HasFatalFailure()) return;
    // The engine's clock runs `ahead_` in front of the wall clock, so a test moves time
    // forward without sleeping.
    engine_ = std::make_unique<Engine>(
        ControlPlaneClient{}, client_,
        EngineSettings{.idle_pause = 20ms, .egress_reuse = 10s, .now = [this] {
                         return platform::Time::Now().Add(ahead_.load());
                       }});
    bridge_.AddSession(testing::ActiveBridgeSession("https://seller-br.example.com/order"));
    // This id goes into the probe's path, and the proof must name the same session to be accepted.
    session_.ID = "s-1";
    session_.Account = 101;
    session_.Status = "active";
    session_.Boundary = PassingBoundary();
  }

  // Counting the bridge's egress requests is how the tests tell a reused proof from a new probe.
  std::size_t Probes() const { return bridge_.Count(FakeBridge::kEgress); }

  std::unique_ptr<Engine> engine_;
  std::atomic<std::chrono::nanoseconds> ahead_{0ns};
  Session session_;
};

TEST_F(EgressTest, AnAcceptedProofBecomesTheRuntimeEvidence) {
  EXPECT_FALSE(engine_->runtimeSnapshot());
  ASSERT_TRUE(engine_->verifyEgress(ctx_, false, session_));
  std::optional<RuntimeEvidence> e = engine_->runtimeSnapshot();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Session, "s-1");
  // The evidence holds the hash of the profile, while the proof and the boundary hold its plain
  // name.
  EXPECT_EQ(e->Profile, operations::Hash("profile-test"));
  EXPECT_EQ(e->Node, session_.Boundary.Node);
  EXPECT_EQ(e->ExpectedIP, session_.Boundary.ExpectedIP);
  EXPECT_EQ(e->ObservedIP, session_.Boundary.ExpectedIP);
  EXPECT_EQ(e->Policy, "tiktok-shop-br.v1");
  EXPECT_EQ(e->Probe, "cloudflare-trace-v1");
  EXPECT_EQ(bridge_.Requests(FakeBridge::kEgress).front().path, "/v1/sessions/s-1/egress");
}

TEST_F(EgressTest, ReusesAProofForTenSecondsUnlessForced) {
  ASSERT_TRUE(engine_->verifyEgress(ctx_, false, session_));
  // The proof now looks about 9 s old to the engine, below the 10 s egress_reuse set in SetUp.
  ahead_ = 9s;
  ASSERT_TRUE(engine_->verifyEgress(ctx_, false, session_));
  EXPECT_EQ(Probes(), 1u) << "two reads within 10 s make one probe";

  ASSERT_TRUE(engine_->verifyEgress(ctx_, true, session_));
  EXPECT_EQ(Probes(), 2u) << "a forced check always probes";

  ahead_ = 11s;  // 11 s after the forced probe's check
  ASSERT_TRUE(engine_->verifyEgress(ctx_, false, session_));
  EXPECT_EQ(Probes(), 3u);
}

TEST_F(EgressTest, ProbesAgainForAnotherSessionOrBoundary) {
  ASSERT_TRUE(engine_->verifyEgress(ctx_, false, session_));
  Session other_policy = session_;
  // Only the policy version changes. The proof is not compared on it, so the second probe is
  // accepted and the new evidence takes its version from the changed boundary.
  other_policy.Boundary.Policy.Version = "tiktok-shop-br.v2";
  ASSERT_TRUE(engine_->verifyEgress(ctx_, false, other_policy));
  EXPECT_EQ(Probes(), 2u);
  EXPECT_EQ(engine_->runtimeSnapshot()->Policy, "tiktok-shop-br.v2");
}

TEST_F(EgressTest, AsksOnceMoreAfterAProbeTimeout) {
  // Only the first probe gets this answer; the retry reaches the fake's normal reply and succeeds,
  // which makes two probes.
  bridge_.ScriptOnce(FakeBridge::kEgress, Reply::Error(504, "egress_probe_timeout"));
  ASSERT_TRUE(engine_->verifyEgress(ctx_, false, session_));
  EXPECT_EQ(Probes(), 2u);
  EXPECT_TRUE(engine_->runtimeSnapshot());
}

TEST_F(EgressTest, TwoProbeTimeoutsFailAndEmptyTheCache) {
  // Fills the cache first, so the empty snapshot at the end shows that the failed check cleared
  // it.
  ASSERT_TRUE(engine_->verifyEgress(ctx_, false, session_));
  bridge_.ScriptOnce(FakeBridge::kEgress, Reply::Error(504, "egress_probe_timeout"));
  bridge_.ScriptOnce(FakeBridge::kEgress, Reply::Error(504, "egress_probe_timeout"));
  EXPECT_EQ(CodeOf(engine_->verifyEgress(ctx_, true, session_)), "egress_verification_failed");
  // One probe for the first check plus the two attempts of the forced one; there is no third
  // attempt.
  EXPECT_EQ(Probes(), 3u);
  EXPECT_FALSE(engine_->runtimeSnapshot()) << "a failed probe leaves no evidence";
}

TEST_F(EgressTest, OtherProbeErrorsAreNotRetried) {
  // Any code other than "egress_probe_timeout" fails at once, so the count stays at one.
  bridge_.ScriptOnce(FakeBridge::kEgress, Reply::Error(502, "egress_probe_unavailable"));
  EXPECT_EQ(CodeOf(engine_->verifyEgress(ctx_, false, session_)), "egress_verification_failed");
  EXPECT_EQ(Probes(), 1u);
}

TEST_F(EgressTest, RefusesProofsThatDoNotSpeakForTheSession) {
  struct Case {
    std::string name;
    std::function<void(FakeBridge&, Session&)> setup;
  };
  // Each case changes either what the bridge answers or what the session expects, and any such
  // disagreement must end in the same error code with an empty cache.
  const std::vector<Case> cases = {
      {"observed address differs",
       [](FakeBridge& b, Session&) { b.SetObservedExitIp(platform::Sha256Hex("198.51.100.7")); }},
      {"another profile", [](FakeBridge&, Session& s) { s.Boundary.Profile = "profile-other"; }},
      {"another machine",
       [](FakeBridge&, Session& s) { s.Boundary.Node = platform::Sha256Hex("other-node"); }},
      {"another expected address",
       [](FakeBridge&, Session& s) { s.Boundary.ExpectedIP = platform::Sha256Hex("192.0.2.1"); }},
      {"a proof that expires too late",
       [](FakeBridge& b, Session&) {
         // The identity fields all match the session, so the comparison with the boundary passes
         // and the refusal comes from the evidence check: 31 s between Checked and Expires is too
         // long.
         b.Script(FakeBridge::kEgress,
                  Reply::Of(EgressProof{.Session = "s-1",
                                        .Node = PassingBoundary().Node,
                                        .Profile = "profile-test",
                                        .ExpectedIP = PassingBoundary().ExpectedIP,
                                        .ObservedIP = PassingBoundary().ExpectedIP,
                                        .Checked = platform::Time::Now(),
                                        .Expires = platform::Time::Now().Add(31s),
                                        .Probe = "cloudflare-trace-v1"}));
       }},
      {"a proof of another session",
       [](FakeBridge& b, Session&) {
         // The probe is made for "s-1" but the proof names "s-2", so the comparison with
         // session.ID refuses it before its times are looked at.
         b.Script(FakeBridge::kEgress,
                  Reply::Of(EgressProof{.Session = "s-2",
                                        .Node = PassingBoundary().Node,
                                        .Profile = "profile-test",
                                        .ExpectedIP = PassingBoundary().ExpectedIP,
                                        .ObservedIP = PassingBoundary().ExpectedIP,
                                        .Checked = platform::Time::Now(),
                                        .Expires = platform::Time::Now().Add(20s),
                                        .Probe = "cloudflare-trace-v1"}));
       }},
      {"a probe answer that is not a proof",
       [](FakeBridge& b, Session&) {
         // The reply is well-formed JSON, but its "checked_at" is not a timestamp and the other
         // proof fields are absent.
         b.Script(FakeBridge::kEgress, Reply::JsonText(R"({"checked_at":"yesterday"})"));
       }},
  };
  for (const Case& c : cases) {
    // A good proof is cached first with the unchanged session, so the empty snapshot below shows
    // that the refusal removed it.
    ASSERT_TRUE(engine_->verifyEgress(ctx_, true, session_)) << c.name;
    // A new copy for each case keeps one case's boundary changes out of the next.
    Session s = session_;
    c.setup(bridge_, s);
    // The check must be forced: cases that change only the bridge leave the session matching the
    // cached evidence, which would be reused without a probe.
    EXPECT_EQ(CodeOf(engine_->verifyEgress(ctx_, true, s)), "egress_verification_failed") << c.name;
    EXPECT_FALSE(engine_->runtimeSnapshot()) << c.name;
    // The bridge is shared by all cases, so both kinds of override are undone here; otherwise the
    // next case's first check would fail.
    bridge_.SetObservedExitIp("");
    bridge_.Unscript(FakeBridge::kEgress);
  }
}

TEST_F(EgressTest, ABoundaryWithoutVerifiedEgressFailsWithoutAProbe) {
  Session s = session_;
  s.Boundary.EgressRequired = false;
  EXPECT_EQ(CodeOf(engine_->verifyEgress(ctx_, false, s)), "egress_verification_failed");
  // Starting again from `session_` restores EgressRequired, so the malformed address alone causes
  // the second refusal.
  s = session_;
  s.Boundary.ExpectedIP = "abc";
  EXPECT_EQ(CodeOf(engine_->verifyEgress(ctx_, true, s)), "egress_verification_failed");
  // Both calls stop at the boundary check, forced or not, before the bridge is asked.
  EXPECT_EQ(Probes(), 0u);
}

}  // namespace
}  // namespace vantorra::runner
