#include "internal/runner/session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/runner/client.h"
#include "internal/runner/test_support.h"
#include "internal/testing/fake_bridge.h"

namespace vantorra::runner {
namespace {

using platform::CodeOf;
using vantorra::testing::FakeBridge;
using vantorra::testing::Reply;

constexpr std::string_view kBoundaryJson =
    R"({"verified_egress_required":true,"expected_exit_ip_sha256":"x","login_authorized":false,)"
    R"("profile_id":"p","node_fingerprint":"n","proxy_active":true,)"
    R"("browser_policy":{"version":"v1","allowed_navigation_hosts":["h"],)"
    R"("blocked_url_fragments":[]}})";

std::string Doc(std::string_view members) {
  std::string out = R"({"session_id":"s-1","account_id":7,"boundary":)";
  out += kBoundaryJson;
  if (!members.empty()) {
    out += ',';
    out += members;
  }
  return out + "}";
}

TEST(SessionReadingTest, ReconcilesReadyWithStatusAndUrlWithCurrentUrl) {
  struct Case {
    std::string members;
    std::string code;  // "" for success
    std::string status;
    std::string url;
  };
  const std::vector<Case> cases = {
      {R"("status":"active")", "", "active", ""},
      {R"("status":"paused")", "", "paused", ""},
      {R"("ready":true)", "", "active", ""},
      {R"("ready":false)", "", "starting", ""},
      {R"("ready":false,"status":"")", "", "starting", ""},
      {R"("ready":true,"status":"active")", "", "active", ""},
      {R"("ready":false,"status":"failed")", "", "failed", ""},
      {R"("ready":false,"status":"closed")", "", "closed", ""},
      {R"("ready":true,"status":"closing")", "session_contract_conflict", "", ""},
      {R"("ready":false,"status":"active")", "session_contract_conflict", "", ""},
      {R"("ready":true,"status":"starting")", "session_contract_conflict", "", ""},
      {R"("ready":false,"status":"paused")", "session_contract_conflict", "", ""},
      {R"("ready":null,"status":"paused")", "", "paused", ""},
      {R"("current_url":"https://a.example/x")", "", "", "https://a.example/x"},
      {R"("url":"https://a.example/y")", "", "", "https://a.example/y"},
      {R"("current_url":"https://a.example/x","url":"https://a.example/x")", "", "",
       "https://a.example/x"},
      {R"("current_url":"https://a.example/x","url":"https://a.example/y")",
       "session_contract_conflict", "", ""},
      {R"("current_url":"","url":"https://a.example/y")", "session_contract_conflict", "", ""},
      {R"("status":"active","account_id":-1)", "response_invalid", "", ""},
  };
  for (const Case& c : cases) {
    Result<Session> s = ReadSession(Doc(c.members));
    EXPECT_EQ(CodeOf(s), c.code) << c.members;
    if (!s || !c.code.empty()) continue;
    EXPECT_EQ(s->Status, c.status) << c.members;
    EXPECT_EQ(s->URL, c.url) << c.members;
    EXPECT_EQ(s->ID, "s-1");
    EXPECT_EQ(s->Account, 7);
    EXPECT_EQ(s->Boundary.Policy.AllowedHosts, json::List<std::string>{"h"});
    EXPECT_FALSE(s->Closing);
    EXPECT_NE(s->Uploads, nullptr);
  }
}

TEST(SessionReadingTest, EncodeSessionReadsBackAsTheSameSession) {
  Session s;
  s.UploadDirectory = "/tmp/uploads";
  s.ID = "s-9";
  s.Account = 12;
  s.Status = "active";
  s.URL = "https://seller-br.example.com/order";
  s.Boundary = vantorra::testing::PassingBoundary();
  Result<std::string> text = json::Canonical(EncodeSession(s));
  ASSERT_TRUE(text) << text.error();
  Result<Session> back = ReadSession(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(EncodeSession(*back), EncodeSession(s));
}

TEST(UploadCleanupsTest, EveryCopyOfASessionSharesOneListRunOnceInOrder) {
  Session launched;
  Session step_copy = launched;
  step_copy.Closing = true;
  std::vector<int> ran;
  step_copy.Uploads->Add([&] { ran.push_back(1); });
  Session another = step_copy;
  another.Uploads->Add([&] { ran.push_back(2); });
  another.Uploads->Add({});  // ignored
  EXPECT_EQ(launched.Uploads->Size(), 2u);
  EXPECT_FALSE(launched.Closing);

  launched.Uploads->Run();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  launched.Uploads->Run();
  step_copy.Uploads->Run();
  EXPECT_EQ(ran, (std::vector<int>{1, 2})) << "each clean-up runs once";
  EXPECT_EQ(launched.Uploads->Size(), 0u);
}

class SessionBridgeTest : public testing::FakeBridgeTest {
 protected:
  void SetUp() override {
    FakeBridgeTest::SetUp();
    if (HasFatalFailure()) return;
    bridge_.AddSession(testing::ActiveBridgeSession("https://seller-br.example.com/order",
                                                    "/tmp/vantorra-uploads"));
  }
};

TEST_F(SessionBridgeTest, ReadingAgainKeepsTheCleanUpListAndTheClosingFlag) {
  Result<Session> launched = GetSession(ctx_, client_, "s-1");
  ASSERT_TRUE(launched) << launched.error();
  EXPECT_EQ(launched->Status, "active");
  EXPECT_EQ(launched->URL, "https://seller-br.example.com/order");
  EXPECT_EQ(launched->UploadDirectory, "/tmp/vantorra-uploads");
  EXPECT_EQ(launched->Boundary, vantorra::testing::PassingBoundary());

  Session step = *launched;
  step.Closing = true;
  int runs = 0;
  step.Uploads->Add([&] { ++runs; });
  Result<Session> again = RereadSession(ctx_, client_, step);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->Closing);
  EXPECT_EQ(again->Uploads, launched->Uploads);

  launched->Uploads->Run();
  EXPECT_EQ(runs, 1);
}

TEST_F(SessionBridgeTest, AContradictingReplyIsAnInvalidResponse) {
  bridge_.Script(FakeBridge::kSession, Reply::JsonText(Doc(R"("ready":true,"status":"closing")")));
  Result<Session> s = GetSession(ctx_, client_, "s-1");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "response_invalid");
  EXPECT_EQ(s.error().detail(), "session_contract_conflict");

  bridge_.Unscript(FakeBridge::kSession);
  bridge_.Script(FakeBridge::kSessions,
                 Reply::JsonText(R"({"sessions":[)" + Doc(R"("status":"active")") + "," +
                                 Doc(R"("current_url":"a","url":"b")") + "]}"));
  EXPECT_EQ(CodeOf(ListSessions(ctx_, client_)), "response_invalid");
  EXPECT_EQ(CodeOf(GetSession(ctx_, client_, "unknown")), "not_found");
}

TEST_F(SessionBridgeTest, ListsTheOpenSessions) {
  Result<std::vector<Session>> all = ListSessions(ctx_, client_);
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].ID, "s-1");
  EXPECT_EQ((*all)[0].Account, 101);
}

}  // namespace
}  // namespace vantorra::runner
