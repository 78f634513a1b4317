#include "internal/testing/fake_bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/platform/crypto.h"
#include "internal/platform/encoding.h"
#include "internal/testing/test_http_client.h"

namespace vantorra::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class FakeBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bridge_.Start());
    client_ = {.base = bridge_.BaseUrl(), .token = std::string(FakeBridge::kDefaultToken)};
  }

  // The reply's status and parsed body; a body that is not JSON fails the test.
  struct Answer {
    int status = 0;
    json::Value body;
  };
  Answer Call(std::string_view method, std::string_view path, std::string body = {}) {
    auto reply = client_.Do(method, path, std::move(body));
    if (!reply) {
      ADD_FAILURE() << method << " " << path << ": " << reply.error();
      return {};
    }
    auto doc = json::Parse(reply->body);
    if (!doc) ADD_FAILURE() << method << " " << path << " answered non-JSON";
    return {reply->status, doc ? *doc : json::Value()};
  }

  static std::string Text(const json::Value& v, std::string_view key) {
    const json::Value* m = v.Find(key);
    return m && m->IsString() ? m->AsString() : "<absent>";
  }

  std::string Launch(std::string_view allowed_hash) {
    std::string body = R"({"allow_login":true,"require_verified_egress":true,)"
                       R"("allowed_script_sha256":[")" +
                       std::string(allowed_hash) + R"("]})";
    Answer a = Call("POST", "/v1/accounts/101/launch", body);
    EXPECT_EQ(a.status, 200);
    return Text(a.body, "session_id");
  }

  FakeBridge bridge_;
  TestHttpClient client_;
};

TEST_F(FakeBridgeTest, ManifestDescribesAHealthyBridgeWithOneLaunchableAccount) {
  Answer a = Call("GET", "/v1/manifest");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(*a.body.Find("connected"), json::Value(true));
  std::vector<std::string> capabilities;
  for (const json::Value& c : a.body.Find("capabilities")->AsArray()) {
    capabilities.push_back(c.AsString());
  }
  EXPECT_EQ(capabilities, FakeBridge::HealthyCapabilities());
  const json::Array& accounts = a.body.Find("accounts")->AsArray();
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(*accounts[0].Find("id"), json::Value(101));
  EXPECT_EQ(Text(accounts[0], "platform"), "tiktok_shop");
  EXPECT_EQ(*accounts[0].Find("launchable"), json::Value(true));

  bridge_.SetConnected(false);
  EXPECT_EQ(*Call("GET", "/v1/manifest").body.Find("connected"), json::Value(false));
}

TEST_F(FakeBridgeTest, LaunchedSessionServesItsStatusesInTurnUntilClosed) {
  bridge_.SetLaunchStatuses({"starting", "active"});
  std::string hash = platform::Sha256Hex("program");
  Answer launched = Call("POST", "/v1/accounts/101/launch",
                         R"({"allow_login":true,"allowed_script_sha256":[")" + hash + R"("]})");
  ASSERT_EQ(launched.status, 200);
  EXPECT_EQ(Text(launched.body, "session_id"), "session-1");
  EXPECT_EQ(Text(launched.body, "status"), "starting");
  EXPECT_EQ(*launched.body.Find("account_id"), json::Value(101));
  EXPECT_EQ(*launched.body.Find("boundary")->Find("login_authorized"), json::Value(true));
  EXPECT_THAT(bridge_.AllowedScripts("session-1"), ElementsAre(hash));

  std::vector<std::string> statuses;
  for (int i = 0; i < 3; ++i)
    statuses.push_back(Text(Call("GET", "/v1/sessions/session-1").body, "status"));
  EXPECT_THAT(statuses, ElementsAre("starting", "active", "active"));

  Answer again = Call("POST", "/v1/accounts/101/launch", "{}");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(Text(again.body, "error"), "account_session_exists");
  EXPECT_EQ(Call("POST", "/v1/accounts/55/launch", "{}").status, 404);

  EXPECT_EQ(Call("GET", "/v1/sessions").body.Find("sessions")->AsArray().size(), 1u);
  EXPECT_EQ(Call("POST", "/v1/sessions/session-1/close", "{}").status, 200);
  EXPECT_TRUE(Call("GET", "/v1/sessions").body.Find("sessions")->AsArray().empty());
  Answer gone = Call("GET", "/v1/sessions/session-1");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(Text(gone.body, "error"), "not_found");
}

TEST_F(FakeBridgeTest, EvaluateAcceptsOnlyHashedAndAllowedScripts) {
  std::string allowed = "return 1";
  std::string session = Launch(platform::Sha256Hex(allowed));
  bridge_.OnEvaluate([](const std::string& script) {
    return json::Value(
        json::Object{{"length", json::Value(static_cast<std::int64_t>(script.size()))}});
  });
  struct Case {
    std::string script;
    std::string hash;
    int status;
    std::string answer;
  };
  const Case cases[] = {
      {allowed, platform::Sha256Hex(allowed), 200, R"({"result":{"length":8}})"},
      {allowed, platform::Sha256Hex("other"), 409, R"({"error":"script_hash_mismatch"})"},
      {"other", platform::Sha256Hex("other"), 403, R"({"error":"script_hash_not_allowed"})"},
  };
  for (const Case& c : cases) {
    std::string body;
    json::AppendValue(body, json::Value(json::Object{{"script", json::Value(c.script)},
                                                     {"script_sha256", json::Value(c.hash)}}));
    auto reply = client_.Do("POST", "/v1/sessions/" + session + "/evaluate", body);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status) << c.script;
    EXPECT_EQ(reply->body, c.answer) << c.script;
  }
}

// A scripted evaluate reply stands for the page's answer only: the bridge's own checks still
// refuse what the real bridge refuses, so a runner evaluating an unlisted program fails its test.
TEST_F(FakeBridgeTest, ScriptedEvaluateRepliesAnswerOnlyAllowedScripts) {
  const std::string allowed = "return 1";
  const std::string session = Launch(platform::Sha256Hex(allowed));
  auto evaluate = [&](const std::string& on, const std::string& script, const std::string& hash) {
    std::string body;
    json::AppendValue(body, json::Value(json::Object{{"script", json::Value(script)},
                                                     {"script_sha256", json::Value(hash)}}));
    auto reply = client_.Do("POST", "/v1/sessions/" + on + "/evaluate", body);
    EXPECT_TRUE(reply);
    return reply ? std::pair(reply->status, reply->body) : std::pair(0, std::string());
  };
  const std::string scripted = R"({"result":{"found":true}})";
  struct Case {
    std::string name;
    std::function<void()> script;
  };
  const std::vector<Case> scripts = {
      {"Script", [&] { bridge_.Script(FakeBridge::kEvaluate, Reply::JsonText(scripted)); }},
      {"Handle",
       [&] {
         bridge_.Handle(FakeBridge::kEvaluate,
                        [&](const RecordedRequest&) { return Reply::JsonText(scripted); });
       }},
      {"RefuseNth",
       [&] { bridge_.RefuseNth(FakeBridge::kEvaluate, 1, Reply::JsonText(scripted)); }},
  };
  for (const Case& c : scripts) {
    SCOPED_TRACE(c.name);
    bridge_.Unscript(FakeBridge::kEvaluate);
    c.script();
    EXPECT_EQ(evaluate(session, "other", platform::Sha256Hex("other")),
              std::pair(403, std::string(R"({"error":"script_hash_not_allowed"})")));
    EXPECT_EQ(evaluate(session, allowed, platform::Sha256Hex("other")),
              std::pair(409, std::string(R"({"error":"script_hash_mismatch"})")));
    EXPECT_EQ(evaluate("session-9", allowed, platform::Sha256Hex(allowed)).first, 404);
    EXPECT_EQ(evaluate(session, allowed, platform::Sha256Hex(allowed)), std::pair(200, scripted));
  }

  // A refused request leaves a one-shot reply for the next allowed one.
  bridge_.Unscript(FakeBridge::kEvaluate);
  bridge_.ScriptOnce(FakeBridge::kEvaluate, Reply::JsonText(scripted));
  EXPECT_EQ(evaluate(session, "other", platform::Sha256Hex("other")).first, 403);
  EXPECT_EQ(evaluate(session, allowed, platform::Sha256Hex(allowed)), std::pair(200, scripted));
  EXPECT_EQ(evaluate(session, allowed, platform::Sha256Hex(allowed)),
            std::pair(200, std::string(R"({"result":null})")));
}

TEST_F(FakeBridgeTest, StalledLaunchEndsWhenTheClientGivesUp) {
  bridge_.Script(FakeBridge::kLaunch, Reply::Stall());
  auto [ctx, cancel] = platform::WithTimeout(Context::Background(), 50ms);
  auto reply = client_.Do("POST", "/v1/accounts/101/launch", "{}", ctx);
  EXPECT_EQ(CodeOf(reply), platform::kContextDeadlineExceeded);
  EXPECT_TRUE(bridge_.WaitIdle(5s));
  EXPECT_TRUE(bridge_.OpenSessions().empty());

  bridge_.Script(FakeBridge::kLaunch, Reply::Error(409, "egress_proxy_unavailable"));
  Answer refused = Call("POST", "/v1/accounts/101/launch", "{}");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(Text(refused.body, "error"), "egress_proxy_unavailable");
}

TEST_F(FakeBridgeTest, PageRoutesAnswerInTheBridgeShapes) {
  std::string s = Launch(platform::Sha256Hex("x"));
  std::string base = "/v1/sessions/" + s;

  Answer shot = Call("GET", base + "/screenshot");
  EXPECT_EQ(Text(shot.body, "content_type"), "image/png");
  EXPECT_EQ(platform::Base64Decode(Text(shot.body, "data_base64")).value(), OnePixelPng());

  EXPECT_EQ(
      Call("POST", base + "/navigate", R"({"url":"https://seller-br.example.com/o"})").body,
      json::Value(json::Object{{"result", json::Value(json::Object{{"ok", json::Value(true)}})}}));
  EXPECT_THAT(bridge_.Actions("navigate"), ::testing::SizeIs(1));
  Answer snapshot = Call("POST", base + "/snapshot");
  EXPECT_EQ(Text(snapshot.body, "url"), "https://seller-br.example.com/o");
  EXPECT_THAT(Text(snapshot.body, "text"), HasSubstr("[ref="));

  Answer egress = Call("GET", base + "/egress");
  EXPECT_EQ(Text(egress.body, "probe"), "cloudflare-trace-v1");
  EXPECT_EQ(Text(egress.body, "observed_ip_sha256"), Text(egress.body, "expected_ip_sha256"));
  EXPECT_EQ(Text(egress.body, "profile_id"), PassingBoundary().Profile);

  Answer tabs = Call("GET", base + "/tabs");
  EXPECT_EQ(Text(tabs.body, "active_tab_id"), "tab-1");
  Answer last = Call("POST", base + "/tabs/tab-1/close");
  EXPECT_EQ(last.status, 409);
  EXPECT_EQ(Text(last.body, "error"), "last_tab");

  std::string h = platform::Sha256Hex("file");
  Answer upload = Call("POST", base + "/upload",
                       R"({"selector":"#f","files":[{"path":"/tmp/a","sha256":")" + h + R"("}]})");
  EXPECT_EQ(*upload.body.Find("result")->Find("selected"), json::Value(1));
  EXPECT_EQ(Text(upload.body, "session_id"), s);

  EXPECT_EQ(Call("GET", "/v1/sessions/nobody/tabs").status, 404);
}

TEST_F(FakeBridgeTest, HandoffAndRecordingRoutesAnswerInTheBridgeShapes) {
  bridge_.AddSession({.ID = "s-1"});
  const std::string base = "/v1/sessions/s-1";
  Answer handed =
      Call("POST", base + "/handoff", R"({"reason":"otp","mode":"relay","ttl_seconds":90})");
  EXPECT_EQ(handed.status, 200);
  EXPECT_EQ(Text(handed.body, "owner"), "agent");
  const json::Value* handoff = handed.body.Find("handoff");
  ASSERT_NE(handoff, nullptr);
  EXPECT_EQ(Text(*handoff, "id"), "handoff-1");
  EXPECT_EQ(Text(*handoff, "mode"), "relay");
  auto since = platform::Time::Parse(Text(*handoff, "since"));
  auto expires = platform::Time::Parse(Text(*handoff, "expires_at"));
  ASSERT_TRUE(since && expires);
  EXPECT_EQ(*expires, since->Add(90s));
  EXPECT_EQ(Text(Call("POST", base + "/resume", R"({"handoff_id":"handoff-1"})").body, "owner"),
            "agent");
  for (std::string_view route : {"/input", "/recording/start", "/recording/stop"}) {
    EXPECT_EQ(Call("POST", base + std::string(route), "{}").status, 200) << route;
  }

  bridge_.SetRecordingPageSize(2);
  for (std::int64_t seq : {1, 2, 3})
    bridge_.AddRecordingEvent("s-1", seq, "recording", json::Value(json::Object{}));
  Answer page = Call("GET", base + "/recording/events?after=0");
  ASSERT_NE(page.body.Find("events"), nullptr);
  EXPECT_EQ(page.body.Find("events")->AsArray().size(), 2u);
  Answer rest = Call("GET", base + "/recording/events?after=2");
  ASSERT_EQ(rest.body.Find("events")->AsArray().size(), 1u);
  EXPECT_EQ(*rest.body.Find("events")->AsArray()[0].Find("seq"), json::Value(3));
  EXPECT_EQ(Call("GET", base + "/recording/events?after=x").status, 400);
  EXPECT_EQ(Call("POST", "/v1/sessions/nobody/handoff", "{}").status, 404);
}

TEST_F(FakeBridgeTest, ScreencastDeliversPushedFramesUntilEnded) {
  bridge_.AddSession({.ID = "s-1"});
  bridge_.PushFrame("s-1", "frame-bytes");
  bridge_.EndScreencast("s-1");
  auto reply = client_.Do("GET", "/v1/sessions/s-1/screencast");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->headers.Get("Content-Type"), "text/event-stream");
  EXPECT_EQ(reply->body, "data: " + platform::Base64Encode("frame-bytes") + "\n\n");
}

TEST_F(FakeBridgeTest, EventStreamDeliversPushedEventsAndEndsOnShutdown) {
  bridge_.AddSession({.ID = "s-1"});
  bridge_.PushEvent("s-1", {.ID = "1", .Event = "handoff", .Data = "a\nb"});

  std::mutex mu;
  std::condition_variable cv;
  std::string received;
  std::thread reader([&] {
    (void)platform::HttpStream(
        Context::Background(), client_.Request("GET", "/v1/sessions/s-1/events"), {.timeout = 5s},
        [](int, const platform::HttpClientHeaders&) { return true; },
        [&](std::string_view chunk) {
          std::lock_guard lock(mu);
          received += chunk;
          cv.notify_all();
          return true;
        });
  });
  auto wait_for = [&](std::string_view text) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 5s, [&] { return received.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(wait_for("data: b\n\n"));
  bridge_.PushEvent("s-1", {.ID = "2", .Event = "", .Data = "{}"});
  EXPECT_TRUE(wait_for("id: 2\n"));

  bridge_.Stop();  // ends the open stream; the reader returns
  reader.join();
  EXPECT_EQ(received, "id: 1\nevent: handoff\ndata: a\ndata: b\n\nid: 2\ndata: {}\n\n");
}

}  // namespace
}  // namespace vantorra::testing
