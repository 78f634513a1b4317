// The bridge client's launch, session and page-action operations against the fake bridge.
#include "internal/runner/bridge_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/platform/crypto.h"
#include "internal/platform/encoding.h"
#include "internal/runner/test_support.h"
#include "internal/testing/fake_bridge.h"

namespace vantorra::runner {
namespace {

using namespace std::chrono_literals;
using platform::CodeOf;
using vantorra::testing::FakeBridge;
using vantorra::testing::RecordedRequest;
using TestReply = vantorra::testing::Reply;

constexpr std::string_view kScript = "document.title";
constexpr std::string_view kPage = "https://seller-br.example.com/order/";

class BridgeClientTest : public testing::FakeBridgeTest {
 protected:
  // Launches a session of the default account allowing kScript.
  Result<Session> LaunchAllowingScript() {
    return client_.Launch(ctx_, "101",
                          LaunchRequest{.AllowLogin = false,
                                        .RequireVerifiedEgress = true,
                                        .AllowedScripts = {platform::Sha256Hex(kScript)}});
  }

  std::string OnlyBody(std::string_view route) const {
    std::vector<RecordedRequest> seen = bridge_.Requests(route);
    EXPECT_EQ(seen.size(), 1u) << route;
    return seen.empty() ? std::string() : seen.back().body;
  }
};

TEST_F(BridgeClientTest, LaunchSendsTheContractRequestAndReadsTheSession) {
  Result<Session> s = LaunchAllowingScript();
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->Account, 101);
  EXPECT_EQ(s->Status, "active");
  EXPECT_TRUE(s->Boundary.VerifiedEgress());
  EXPECT_EQ(bridge_.AllowedScripts(s->ID), std::vector<std::string>{platform::Sha256Hex(kScript)});
  EXPECT_EQ(OnlyBody(FakeBridge::kLaunch),
            R"({"allow_login":false,"require_verified_egress":true,"allowed_script_sha256":[")" +
                platform::Sha256Hex(kScript) + R"("]})");
  EXPECT_EQ(bridge_.Requests(FakeBridge::kLaunch).back().path, "/v1/accounts/101/launch");

  // A refused launch comes back with the bridge's code.
  EXPECT_EQ(CodeOf(LaunchAllowingScript()), "account_session_exists");
}

TEST_F(BridgeClientTest, LaunchWaitsUnderTheLaunchLimitOtherCallsUnderTheClients) {
  client_.Transport().HTTP.timeout = 50ms;
  bridge_.Script(
      FakeBridge::kLaunch,
      TestReply::Of(SessionDocument{.ID = "s-9", .Account = 101, .Status = "active"}).After(300ms));
  Result<Session> s = LaunchAllowingScript();
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->ID, "s-9");

  bridge_.Script(FakeBridge::kSessions, TestReply::JsonText(R"({"sessions":[]})").After(300ms));
  EXPECT_EQ(CodeOf(client_.Sessions(ctx_)), "bridge_unavailable");
}

TEST_F(BridgeClientTest, ReadsListsAndClosesSessions) {
  Result<Session> s = LaunchAllowingScript();
  ASSERT_TRUE(s) << s.error();

  Result<Session> again = client_.Session(ctx_, s->ID);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->ID, s->ID);
  Result<std::vector<Session>> all = client_.Sessions(ctx_);
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].ID, s->ID);

  ASSERT_TRUE(client_.Close(ctx_, s->ID));
  EXPECT_EQ(OnlyBody(FakeBridge::kClose), "{}");
  EXPECT_TRUE(bridge_.OpenSessions().empty());
  EXPECT_EQ(CodeOf(client_.Session(ctx_, s->ID)), "not_found");

  // A session document that contradicts itself is no session.
  bridge_.Script(FakeBridge::kSession,
                 TestReply::JsonText(R"({"session_id":"x","status":"active","ready":false})"));
  EXPECT_EQ(CodeOf(client_.Session(ctx_, "x")), "response_invalid");
}

TEST_F(BridgeClientTest, SendsEachActionsArgumentsAndReadsItsOutcome) {
  bridge_.AddSession(testing::ActiveBridgeSession("https://seller-br.example.com/"));
  Result<ActionResult> navigated = client_.Navigate(ctx_, "s-1", kPage, /*new_tab=*/true);
  ASSERT_TRUE(navigated) << navigated.error();
  EXPECT_TRUE(navigated->OK);
  EXPECT_EQ(bridge_.Session("s-1")->URL, kPage);
  ASSERT_TRUE(client_.Navigate(ctx_, "s-1", kPage));
  ASSERT_TRUE(client_.Click(ctx_, "s-1", "e12", ""));
  ASSERT_TRUE(client_.Click(ctx_, "s-1", "", "#buscar"));
  ASSERT_TRUE(client_.Type(ctx_, "s-1", "", "#q", "pedido 1", /*clear=*/true));
  ASSERT_TRUE(
      client_.Action(ctx_, "s-1", "scroll", json::Value(json::Object{{"dy", json::Value(400)}})));

  struct Want {
    std::string action;
    std::vector<std::string> bodies;
  };
  const std::vector<Want> wants = {
      {"navigate",
       {R"({"url":")" + std::string(kPage) + R"(","new_tab":true})",
        R"({"url":")" + std::string(kPage) + R"(","new_tab":false})"}},
      {"click", {R"({"ref":"e12"})", R"({"selector":"#buscar"})"}},
      {"type", {R"({"selector":"#q","text":"pedido 1","clear":true})"}},
      {"scroll", {R"({"dy":400})"}},
  };
  for (const Want& w : wants) {
    std::vector<std::string> bodies;
    for (const RecordedRequest& r : bridge_.Actions(w.action))
      bodies.push_back(r.body);
    EXPECT_EQ(bodies, w.bodies) << w.action;
  }

  // An element that cannot take the action is an answer, not an error.
  bridge_.Script(FakeBridge::kAction,
                 TestReply::JsonText(R"({"result":{"ok":false,"reason":"element_not_found"}})"));
  Result<ActionResult> missed = client_.Click(ctx_, "s-1", "e99", "");
  ASSERT_TRUE(missed) << missed.error();
  EXPECT_FALSE(missed->OK);
  EXPECT_EQ(missed->Reason, "element_not_found");
}

TEST_F(BridgeClientTest, EvaluateSendsTheScriptWithItsHashAndReturnsItsValue) {
  Result<Session> s = LaunchAllowingScript();
  ASSERT_TRUE(s) << s.error();
  bridge_.OnEvaluate([](const std::string& script) { return json::Value("ran " + script); });

  Result<json::Value> value = client_.Evaluate(ctx_, s->ID, kScript);
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(*value, json::Value("ran " + std::string(kScript)));
  EXPECT_EQ(OnlyBody(FakeBridge::kEvaluate), R"({"script":"document.title","script_sha256":")" +
                                                 platform::Sha256Hex(kScript) + R"("})");
  // A script the launch did not allow never runs.
  EXPECT_EQ(CodeOf(client_.Evaluate(ctx_, s->ID, "document.cookie")), "script_hash_not_allowed");
}

TEST_F(BridgeClientTest, ReadsTheScreenshotAndTheEgressProof) {
  Result<Session> s = LaunchAllowingScript();
  ASSERT_TRUE(s) << s.error();
  bridge_.SetScreenshot("\x89PNG-bytes");

  Result<Screenshot> shot = client_.Screenshot(ctx_, s->ID);
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_EQ(shot->ContentType, "image/png");
  EXPECT_EQ(shot->DataBase64, platform::Base64Encode("\x89PNG-bytes"));

  Result<EgressProof> proof = client_.Egress(ctx_, s->ID);
  ASSERT_TRUE(proof) << proof.error();
  EXPECT_EQ(proof->Session, s->ID);
  EXPECT_EQ(proof->ExpectedIP, s->Boundary.ExpectedIP);
  EXPECT_EQ(proof->Probe, contract::kEgressProbe);
  EXPECT_EQ(CodeOf(client_.Egress(ctx_, "gone")), "not_found");
}

}  // namespace
}  // namespace vantorra::runner
