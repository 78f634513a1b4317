// The relay's request pipeline: the Host, Origin and body checks and the security fields of
// every reply, the page and its script, the workbench's probe, the redeem and the relay session,
// the "relay-check" report, and the relay's start and stop.
#include "internal/runner/relay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "internal/platform/crypto.h"
#include "internal/platform/encoding.h"
#include "internal/platform/log.h"
#include "internal/relayproof/relay_proof.h"
#include "internal/runner/relay_probe.h"
#include "internal/runner/relay_test_support.h"
#include "internal/testing/http_response_recorder.h"

namespace vantorra::runner {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::RelayCall;
using testing::RelayReply;
using vantorra::testing::Reply;

constexpr std::string_view kCsp =
    "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; img-src data:; "
    "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";

// The four fields every reply of the relay carries, refusals included.
void ExpectSecurityFields(const RelayReply& reply, const std::string& what) {
  EXPECT_EQ(reply.headers.Get("Cache-Control"), "no-store") << what;
  EXPECT_EQ(reply.headers.Get("X-Content-Type-Options"), "nosniff") << what;
  EXPECT_EQ(reply.headers.Get("X-Frame-Options"), "DENY") << what;
  EXPECT_EQ(reply.headers.Get("Content-Security-Policy"), kCsp) << what;
}

void ExpectRefusal(const RelayReply& reply, int status, std::string_view code,
                   const std::string& what) {
  EXPECT_EQ(reply.status, status) << what;
  EXPECT_EQ(reply.body, std::string(code) + "\n") << what;
  EXPECT_EQ(reply.headers.Get("Content-Type"), "text/plain; charset=utf-8") << what;
  ExpectSecurityFields(reply, what);
}

class RelayTest : public testing::RelayFixture {
 protected:
  bool RelayReady() {
    std::lock_guard lock(engine_->mu);
    return engine_->relayReady;
  }

  // A task waiting for a human at a click step, with a relay session redeemed and a "relay"
  // handoff open (so that /view answers without touching the page).
  void ReadyForView() {
    Publish(Task({Click("go")}));
    ASSERT_EQ(Redeem().status, 200);
    OpenHandoff("handoff-1");
  }
};

// --- Host, Origin, body ------------------------------------------------------------------------

TEST_F(RelayTest, EveryRouteRefusesAnotherHostWithTheSecurityFields) {
  ReadyForView();
  const std::string port = std::to_string(relay_->Port());
  const std::vector<std::string> hosts = {"localhost:" + port, "127.0.0.1:1", "127.0.0.1",
                                          "[::1]:" + port, "127.0.0.1:" + port + ".example.com"};
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"GET", "/"},       {"GET", "/relay.js"}, {"GET", "/workbench/probe"},
      {"GET", "/stream"}, {"POST", "/redeem"},  {"POST", "/view"},
      {"POST", "/input"}, {"POST", "/action"},  {"GET", "/unknown"}};
  for (const auto& [method, path] : routes) {
    for (const std::string& host : hosts) {
      RelayReply reply = Call({.method = method, .path = path, .host = host});
      ExpectRefusal(reply, 403, kRelayInvalidHost, method + " " + path + " as " + host);
    }
  }
  // Two Host fields, one of them right, are refused too.
  RelayHandler handler(*engine_, relay_->Address());
  platform::HttpRequest req;
  req.method = "GET";
  req.target = "/";
  req.path = "/";
  req.headers.Add("Host", relay_->Address());
  req.headers.Add("Host", relay_->Address());
  vantorra::testing::HttpResponseRecorder res;
  handler.Handle(Context::Background(), req, res);
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(res.body, "invalid_host\n");
  EXPECT_EQ(res.headers.Get("Content-Security-Policy"), kCsp);
}

TEST_F(RelayTest, ThePageAndItsScriptAreServedToAnyoneWithTheRightHost) {
  RelayReply page = Call({.method = "GET", .path = "/", .origin = "", .cookie = ""});
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.headers.Get("Content-Type"), "text/html; charset=utf-8");
  ExpectSecurityFields(page, "page");
  for (std::string_view part :
       {R"(<html lang="zh-CN">)", R"(<form id="redeem">)", R"(id="token" type="password")",
        R"(id="status")", R"(id="error" role="alert")", R"(id="refresh")", R"(<img id="screen")",
        R"(id="controls")", R"(<script src="/relay.js"></script>)"}) {
    EXPECT_THAT(page.body, HasSubstr(part));
  }
  // Nothing the policy blocks: no inline script, no event handler attribute, no style attribute.
  EXPECT_EQ(page.body.find("<script>"), std::string::npos);
  EXPECT_THAT(page.body, Not(HasSubstr(" onclick=")));
  EXPECT_THAT(page.body, Not(HasSubstr(" onsubmit=")));
  EXPECT_THAT(page.body, Not(HasSubstr(" style=")));

  RelayReply script = Call({.method = "GET", .path = "/relay.js", .origin = "", .cookie = ""});
  ASSERT_EQ(script.status, 200);
  EXPECT_EQ(script.headers.Get("Content-Type"), "text/javascript");
  ExpectSecurityFields(script, "script");
  EXPECT_TRUE(std::ranges::all_of(script.body, [](char c) { return (c & 0x80) == 0; }));
  // Outside texts go in as text only.
  for (std::string_view unsafe :
       {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write", "eval(", "insertText"}) {
    EXPECT_THAT(script.body, Not(HasSubstr(unsafe))) << unsafe;
  }
}

struct OriginCase {
  const char* name;
  RelayCall call;
  bool passes;  // reaches the next check (no task waits: "no_human_session")
};

TEST_F(RelayTest, OnlyAPostWithTheExactOriginOrTheSameOriginStreamPassesTheOriginCheck) {
  const std::string base = Base();
  const std::vector<OriginCase> cases = {
      {"the page's own POST", {}, true},
      {"a GET of a call", {.method = "GET"}, false},
      {"a PUT with the origin", {.method = "PUT"}, false},
      {"a GET of an unknown path", {.method = "GET", .path = "/other"}, false},
      {"no Origin", {.origin = ""}, false},
      {"localhost", {.origin = "http://localhost:" + std::to_string(relay_->Port())}, false},
      {"null", {.origin = "null"}, false},
      {"a trailing slash", {.origin = base + "/"}, false},
      {"https", {.origin = "https://" + relay_->Address()}, false},
      {"another port", {.origin = "http://127.0.0.1:1"}, false},
      {"two Origin fields", {.headers = {{"Origin", base}}}, false},
      {"the stream from no browser", {.method = "GET", .path = "/stream", .origin = ""}, true},
      {"the stream from the page",
       {.method = "GET", .path = "/stream", .headers = {{"Sec-Fetch-Site", "same-origin"}}},
       true},
      {"the stream typed in",
       {.method = "GET", .path = "/stream", .headers = {{"Sec-Fetch-Site", "none"}}},
       true},
      {"the stream from another port of this host",
       {.method = "GET", .path = "/stream", .headers = {{"Sec-Fetch-Site", "same-site"}}},
       false},
      {"the stream from another site",
       {.method = "GET", .path = "/stream", .headers = {{"Sec-Fetch-Site", "cross-site"}}},
       false},
      {"the stream with two Sec-Fetch-Site fields",
       {.method = "GET",
        .path = "/stream",
        .headers = {{"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Site", "same-origin"}}},
       false},
  };
  for (const OriginCase& c : cases) {
    RelayReply reply = Call(c.call);
    if (c.passes) {
      ExpectRefusal(reply, 409, kRelayNoHumanSession, c.name);
    } else {
      ExpectRefusal(reply, 403, kRelayInvalidOrigin, c.name);
    }
  }
}

TEST_F(RelayTest, ABodyMustBeOneJsonObjectOfTheBodysShapeWithin16384Bytes) {
  // {"value":"xx…"} of exactly `size` bytes.
  auto sized = [](std::size_t size) {
    return R"({"value":")" + std::string(size - 12, 'x') + R"("})";
  };
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},
      {"[]", false},
      {"null", false},
      {R"("text")", false},
      {"{", false},
      {"{} {}", false},
      {R"({"other":1})", false},
      {R"({"Token":"t"})", false},
      {R"({"index":1.5})", false},
      {R"({"index":"1"})", false},
      {R"({"value":7})", false},
      {R"({"events":{}})", false},
      {"{}", true},
      {R"({"token":"t","index":-1,"value":"v","events":[{"type":"keyUp"}]})", true},
      {sized(kMaxRelayBodyBytes), true},
      {sized(kMaxRelayBodyBytes + 1), false},
      {sized(3 * kMaxRelayBodyBytes), false},
  };
  for (const auto& [body, valid] : cases) {
    const std::string what = body.substr(0, 40) + " (" + std::to_string(body.size()) + " bytes)";
    RelayReply reply = Call({.body = body});
    if (valid) {
      ExpectRefusal(reply, 409, kRelayNoHumanSession, what);
    } else {
      ExpectRefusal(reply, 400, kRelayInvalidRequest, what);
    }
  }
  // Far beyond the limit the server refuses before reading further, with the same fields.
  RelayReply huge = Call({.body = sized(8 * kMaxRelayBodyBytes)});
  EXPECT_EQ(huge.status, 413);
  ExpectSecurityFields(huge, "huge");
}

// --- Probe -------------------------------------------------------------------------------------

// HMAC-SHA-256 built by hand from SHA-256, independent of the platform's HMAC.
std::string HandMadeHmac(std::string key, const std::string& message) {
  key.resize(64, '\0');
  std::string inner(64, '\0');
  std::string outer(64, '\0');
  for (std::size_t i = 0; i < 64; ++i) {
    inner[i] = static_cast<char>(key[i] ^ 0x36);
    outer[i] = static_cast<char>(key[i] ^ 0x5c);
  }
  return platform::HexEncode(platform::Sha256(outer + platform::Sha256(inner + message)));
}

TEST_F(RelayTest, TheProbeAnswersAValidChallengeWithTheKeysProofAndElseNotFound) {
  const std::string key_hex = "8f3a" + std::string(60, '5');
  const std::string key = *platform::HexDecode(key_hex);
  const std::string lower = "0123456789abcdef" + std::string(48, 'c');
  const std::string upper = "0123456789ABCDEF" + std::string(48, 'C');
  auto probe = [&](std::vector<std::pair<std::string, std::string>> headers) {
    return Call({.method = "GET",
                 .path = "/workbench/probe",
                 .origin = "",
                 .cookie = "",
                 .headers = std::move(headers)});
  };
  auto proof_of = [](const RelayReply& reply) {
    Result<json::Value> v = json::Parse(reply.body);
    EXPECT_TRUE(v && v->IsObject()) << reply.body;
    const json::Value* proof = v ? v->Find("proof") : nullptr;
    const json::Value* version = v ? v->Find("version") : nullptr;
    EXPECT_TRUE(version && version->IsString() && version->AsString() == "0.3.0") << reply.body;
    return proof && proof->IsString() ? proof->AsString() : std::string();
  };

  // Without a key nothing is proved.
  ExpectRefusal(probe({{"X-Workbench-Challenge", lower}}), 404, kRelayNotFound, "no key");

  // A key from the environment that is not 64 hexadecimal digits is no key.
  for (const std::string& bad : {key_hex.substr(1), key_hex + "0", "zz" + key_hex.substr(2)}) {
    ASSERT_EQ(::setenv(std::string(kRelayProbeKeyVariable).c_str(), bad.c_str(), 1), 0);
    engine_->RelayProbeKey = TakeRelayProbeKey();
    ExpectRefusal(probe({{"X-Workbench-Challenge", lower}}), 404, kRelayNotFound, "key " + bad);
  }
  ASSERT_EQ(::setenv(std::string(kRelayProbeKeyVariable).c_str(), key_hex.c_str(), 1), 0);
  engine_->RelayProbeKey = TakeRelayProbeKey();
  ASSERT_EQ(engine_->RelayProbeKey, key);

  RelayReply answered = probe({{"X-Workbench-Challenge", lower}});
  ASSERT_EQ(answered.status, 200);
  EXPECT_EQ(answered.headers.Get("Content-Type"), "application/json");
  ExpectSecurityFields(answered, "probe");
  EXPECT_EQ(proof_of(answered), HandMadeHmac(key, "Vantorra relay proof v1\n" + lower));
  // Upper case is accepted and hashed as received.
  RelayReply upper_answered = probe({{"X-Workbench-Challenge", upper}});
  ASSERT_EQ(upper_answered.status, 200);
  EXPECT_EQ(proof_of(upper_answered), HandMadeHmac(key, "Vantorra relay proof v1\n" + upper));
  EXPECT_NE(proof_of(upper_answered), proof_of(answered));

  const std::vector<std::pair<const char*, std::vector<std::pair<std::string, std::string>>>>
      refused = {
          {"63 digits", {{"X-Workbench-Challenge", lower.substr(1)}}},
          {"65 digits", {{"X-Workbench-Challenge", lower + "0"}}},
          {"not hexadecimal", {{"X-Workbench-Challenge", "g" + lower.substr(1)}}},
          {"no challenge", {}},
          {"two challenges", {{"X-Workbench-Challenge", lower}, {"X-Workbench-Challenge", lower}}},
      };
  for (const auto& [name, headers] : refused) {
    ExpectRefusal(probe(headers), 404, kRelayNotFound, name);
  }
}

// --- Redeem and the relay session ---------------------------------------------------------------

TEST_F(RelayTest, ARedeemStoresTheRelaySessionAndSetsTheCookieWithItsFourAttributes) {
  Publish(Task({Click("go")}));
  RelayReply reply = Redeem();
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, R"({"ok":true})");
  EXPECT_EQ(reply.headers.Get("Content-Type"), "application/json");
  ExpectSecurityFields(reply, "redeem");
  EXPECT_EQ(reply.headers.Get("Set-Cookie"),
            "relay_session=" + std::string(testing::kRelaySessionToken) +
                "; Path=/; Max-Age=120; HttpOnly; SameSite=Strict");

  std::vector<FakeControlPlane::Report> redeems = ReportsOf("redeem");
  ASSERT_EQ(redeems.size(), 1u);
  EXPECT_EQ(redeems[0].task_id, "task-1");
  EXPECT_EQ(redeems[0].request.Relay, testing::kTypedToken);
  EXPECT_EQ(redeems[0].request.Lease, "lease-1");

  OpenHandoff("handoff-1");
  RelayReply view = Call({});
  EXPECT_EQ(view.status, 200) << view.body;
  std::vector<FakeControlPlane::Report> checks = ReportsOf("relay-check");
  ASSERT_FALSE(checks.empty());
  for (const FakeControlPlane::Report& check : checks) {
    EXPECT_EQ(check.request.Relay, testing::kRelaySessionToken);
  }
}

struct RedeemCase {
  const char* name;
  Reply reply;  // the control plane's answer to "redeem"
};

TEST_F(RelayTest, ARefusedOrUnusableRedeemIsRelayInvalidAndKeepsTheEarlierSession) {
  ReadyForView();
  const std::string earlier = granted_;
  auto grant = [&](json::Value session_id, json::Value token, json::Value expires) {
    json::Object members;
    if (!session_id.IsNull()) members.emplace_back("session_id", std::move(session_id));
    if (!token.IsNull()) members.emplace_back("relay_session", std::move(token));
    if (!expires.IsNull()) members.emplace_back("relay_session_expires_at", std::move(expires));
    return Reply::Json(json::Value(std::move(members)));
  };
  const json::Value later(*Now().Add(10min).Format());
  const json::Value sid(session_.ID);
  const json::Value fresh("fresh-session-0123456789");
  const std::vector<RedeemCase> cases = {
      {"refused by the control plane", Reply::Error(403, "relay_token_invalid")},
      {"an answer that is no object", Reply::JsonText("[]")},
      {"another browser session", grant("session-other", fresh, later)},
      {"no browser session", grant(nullptr, fresh, later)},
      {"no token", grant(sid, nullptr, later)},
      {"an empty token", grant(sid, "", later)},
      {"a token of 15 characters", grant(sid, std::string(15, 'a'), later)},
      {"a token of 513 characters", grant(sid, std::string(513, 'a'), later)},
      {"a token with cookie attributes", grant(sid, "abcdefghijklmnop; Domain=evil", later)},
      {"a token with a line end", grant(sid, "abcdefghijklmnop\r\nSet-Cookie: x=1", later)},
      {"a token with a quote", grant(sid, "\"abcdefghijklmnop\"", later)},
      {"no expiry", grant(sid, fresh, nullptr)},
      {"an expiry now", grant(sid, fresh, json::Value(*Now().Add(-1s).Format()))},
  };
  for (const RedeemCase& c : cases) {
    AnswerRedeem(c.reply);
    RelayReply reply = Redeem();
    ExpectRefusal(reply, 403, kRelayInvalid, c.name);
    EXPECT_FALSE(reply.headers.Get("Set-Cookie")) << c.name;
    // The earlier relay session still works.
    granted_ = earlier;
    EXPECT_EQ(Call({}).status, 200) << c.name;
  }
  // An empty typed token is not worth asking about.
  const std::size_t asked = ReportsOf("redeem").size();
  ExpectRefusal(Call({.path = "/redeem", .body = R"({"token":""})"}), 403, kRelayInvalid, "empty");
  ExpectRefusal(Call({.path = "/redeem"}), 403, kRelayInvalid, "absent");
  EXPECT_EQ(ReportsOf("redeem").size(), asked);

  // A successful redeem replaces the earlier session.
  GrantRedeem("replacing-session-000000001", 10min);
  ASSERT_EQ(Redeem().status, 200);
  EXPECT_EQ(Call({}).status, 200);
  ExpectRefusal(Call({.cookie = "relay_session=" + earlier}), 403, kRelayExpired, "replaced");
}

TEST_F(RelayTest, TheRelaySessionLastsUntilTheEarlierOfItsExpiryAndTheCookiesTwoMinutes) {
  ReadyForView();  // granted for 10 minutes
  Advance(119s);
  EXPECT_EQ(Call({}).status, 200);
  Advance(2s);
  ExpectRefusal(Call({}), 403, kRelayExpired, "after the cookie's 120 s");

  GrantRedeem(std::string(testing::kRelaySessionToken), 30s);
  ASSERT_EQ(Redeem().status, 200);
  Advance(29s);
  EXPECT_EQ(Call({}).status, 200);
  Advance(2s);
  ExpectRefusal(Call({}), 403, kRelayExpired, "after the control plane's 30 s");
}

TEST_F(RelayTest, AMissingForeignOrDoubledCookieOrAnotherTaskIsRelayExpired) {
  ReadyForView();
  const std::string good = "relay_session=" + granted_;
  const std::vector<std::pair<const char*, std::string>> cookies = {
      {"no cookie", ""},
      {"another value", "relay_session=relay-session-0123456789abcdeF"},
      {"a prefix", good.substr(0, good.size() - 1)},
      {"a longer value", good + "0"},
      {"another name", "relay_sessions=" + granted_},
      {"twice, both right", good + "; " + good},
      {"a planted one beside it", "relay_session=planted-0123456789abc; " + good},
  };
  for (const auto& [name, cookie] : cookies) {
    ExpectRefusal(Call({.cookie = cookie}), 403, kRelayExpired, name);
  }
  EXPECT_EQ(Call({.cookie = good}).status, 200);

  // A new task waiting for a human: the old session is not its session.
  Assignment next = assignment_;
  next.Task.ID = "task-2";
  Publish(next);
  ExpectRefusal(Call({}), 403, kRelayExpired, "another task");
  ASSERT_EQ(Redeem().status, 200);  // redeemed for task-2
  EXPECT_EQ(ReportsOf("redeem").back().task_id, "task-2");
}

TEST_F(RelayTest, NoTaskWaitingForAHumanIsNoHumanSessionEvenWithAGoodCookie) {
  ReadyForView();
  engine_->updateActive([](Live& live) { live.Human = false; });
  ExpectRefusal(Call({}), 409, kRelayNoHumanSession, "not waiting");
  ExpectRefusal(Redeem(), 409, kRelayNoHumanSession, "redeem while not waiting");
  engine_->updateActive([](Live& live) {
    live.Human = true;
    live.Assignment.Task.ID.clear();
  });
  ExpectRefusal(Call({}), 409, kRelayNoHumanSession, "no task id");
  engine_->clearActive()();
  ExpectRefusal(Call({}), 409, kRelayNoHumanSession, "idle");
}

// --- relay-check -------------------------------------------------------------------------------

TEST_F(RelayTest, AnyFailedRelayCheckOrAChangedTaskIsLeaseLost) {
  ReadyForView();
  const std::string route = FakeControlPlane::ReportRoute("relay-check");
  // The check of the relay session, then the one under the browser lock.
  for (int nth : {1, 2}) {
    cp_.RefuseNth(route, nth, Reply::Error(409, "lease_expired"));
    ExpectRefusal(Call({}), 409, kRelayLeaseLost, "check " + std::to_string(nth) + " refused");
  }
  cp_.RefuseNth(route, 1, Reply::JsonText("not json", 502));
  ExpectRefusal(Call({}), 409, kRelayLeaseLost, "an unreadable refusal");

  // The task moves on while the request waits for its first check.
  struct Change {
    const char* name;
    std::function<void(Live&)> change;
  };
  const std::vector<Change> changes = {
      {"the step index", [](Live& live) { ++live.Assignment.Task.Step; }},
      {"the browser session", [](Live& live) { live.Session.ID = "session-other"; }},
      {"the human wait", [](Live& live) { live.Human = false; }},
  };
  for (const Change& c : changes) {
    Publish(assignment_);
    OpenHandoff("handoff-1");
    cp_.Handle(route, [&](const vantorra::testing::RecordedRequest&) {
      engine_->updateActive(c.change);
      return Reply{};
    });
    ExpectRefusal(Call({}), 409, kRelayLeaseLost, c.name);
    cp_.Unscript(route);
  }

  // A control plane that cannot be reached.
  Publish(assignment_);
  OpenHandoff("handoff-1");
  EXPECT_EQ(Call({}).status, 200);
  cp_.Stop();
  ExpectRefusal(Call({}), 409, kRelayLeaseLost, "control plane gone");
}

TEST_F(RelayTest, NoTokenCookieOrTypedValueIsEverLogged) {
  std::mutex mu;
  std::vector<std::string> lines;
  platform::SetLogSinkForTesting([&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  });
  Publish(Task({Type("code")}));
  ServePage({Page()});
  ASSERT_EQ(Redeem().status, 200);
  EXPECT_EQ(Call({.path = "/action", .body = R"({"index":0,"value":"typed-secret-5150"})"}).status,
            200);
  (void)Call({.cookie = "relay_session=forged-cookie-value-123"});
  platform::SetLogSinkForTesting(nullptr);
  std::lock_guard lock(mu);
  for (const std::string& line : lines) {
    for (std::string_view secret :
         {std::string_view(testing::kTypedToken), testing::kRelaySessionToken,
          std::string_view("typed-secret"), std::string_view("forged-cookie")}) {
      EXPECT_THAT(line, Not(HasSubstr(secret)));
    }
  }
}

// --- Start and stop ----------------------------------------------------------------------------

TEST_F(RelayTest, TheRelayIsReadyWhileItListensAndRefusesOtherHostsAndTakenPorts) {
  EXPECT_TRUE(RelayReady());
  relay_->Stop();
  EXPECT_FALSE(RelayReady());
  relay_->Stop();  // idempotent
  Result<platform::HttpClientReply> after = platform::HttpDo(
      Context::Background(), {.method = "GET", .url = Base() + "/"}, {.timeout = 5s}, 1024);
  EXPECT_EQ(platform::CodeOf(after), "http_dial_failed");

  for (std::string address : {"localhost:0", "0.0.0.0:0", "[::1]:0", "127.0.0.2:0", "18766"}) {
    EXPECT_EQ(platform::CodeOf(startRelay(*engine_, {.address = address})), kRelayAddressInvalid)
        << address;
  }
  auto holder = platform::HttpServer::Listen("127.0.0.1:0");
  ASSERT_TRUE(holder);
  EXPECT_EQ(platform::CodeOf(startRelay(*engine_, {.address = (*holder)->Address()})),
            platform::kHttpListenFailed);
  EXPECT_FALSE(RelayReady());

  Result<std::unique_ptr<RelayServer>> again = startRelay(*engine_, {.address = "127.0.0.1:0"});
  ASSERT_TRUE(again);
  EXPECT_TRUE(RelayReady());
  again->reset();
  EXPECT_FALSE(RelayReady());
}

}  // namespace
}  // namespace vantorra::runner
