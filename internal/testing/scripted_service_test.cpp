#include "internal/testing/scripted_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/encoding.h"
#include "internal/testing/test_http_client.h"

namespace vantorra::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

constexpr std::string_view kRoute = "POST /items/{id}/ping";

class ScriptedServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.Start());
    client_ = {.base = service_.BaseUrl(), .token = "secret"};
  }

  // The status and body of one request, "status body" (or the client's error code).
  std::string Ping(std::string_view id, const Context& ctx = Context::Background()) {
    auto reply = client_.Do("POST", "/items/" + std::string(id) + "/ping", "{}", ctx);
    if (!reply) return reply.error().code();
    return std::to_string(reply->status) + " " + reply->body;
  }

  ScriptedService service_{{.token = "secret"}};
  TestHttpClient client_;
};

TEST_F(ScriptedServiceTest, ScriptsApplyInTheirOrderOfPrecedence) {
  service_.Script(kRoute, Reply::JsonText(R"({"a":1})"));
  service_.ScriptOnce(kRoute, Reply::JsonText(R"({"once":1})"));
  service_.ScriptOnce(kRoute, Reply::JsonText(R"({"once":2})"));
  service_.RefuseNth(kRoute, 2, Reply::Error(409, "conflict"));

  std::vector<std::string> got;
  for (int i = 0; i < 5; ++i)
    got.push_back(Ping("x"));
  EXPECT_THAT(got, ElementsAre(R"(200 {"once":1})", R"(409 {"error":"conflict"})",
                               R"(200 {"once":2})", R"(200 {"a":1})", R"(200 {"a":1})"));

  // A callback replaces the default reply; the N-th is counted from the RefuseNth call.
  service_.Handle(kRoute, [](const RecordedRequest& r) {
    return Reply::Json(json::Value(json::Object{{"id", json::Value(r.Param("id"))}}), 201);
  });
  service_.RefuseNth(kRoute, 1, Reply::Error(503, "busy"));
  EXPECT_EQ(Ping("first"), R"(503 {"error":"busy"})");
  EXPECT_EQ(Ping("a%2Fb"), R"(201 {"id":"a/b"})");

  service_.Unscript(kRoute);
  EXPECT_EQ(Ping("x"), R"(404 {"error":"route_not_found"})");
}

TEST_F(ScriptedServiceTest, RoutesMatchUnescapedSegmentsAndRefuseOddPaths) {
  service_.Script("GET /files/{a}/{b}", Reply::JsonText(R"({"r":"params"})"));
  service_.Script("GET /files/{a}/latest", Reply::JsonText(R"({"r":"latest"})"));
  service_.Script("GET /files/current/{b}", Reply::JsonText(R"({"r":"current"})"));
  struct Case {
    std::string method, path, answer, route;
  };
  const std::string missing = R"(404 {"error":"route_not_found"})";
  const std::vector<Case> cases = {
      {"GET", "/files/x/y", R"(200 {"r":"params"})", "GET /files/{}/{}"},
      // More literals win, then the earlier literal; literals compare unescaped.
      {"GET", "/files/x/latest", R"(200 {"r":"latest"})", "GET /files/{}/latest"},
      {"GET", "/files/x/%6Catest", R"(200 {"r":"latest"})", "GET /files/{}/latest"},
      {"GET", "/files/current/latest", R"(200 {"r":"current"})", "GET /files/current/{}"},
      // A parameter is unescaped once; an encoded slash stays inside it.
      {"GET", "/files/a%2Fb/c%252F", R"(200 {"r":"params"})", "GET /files/{}/{}"},
      // Another method, empty, dot and malformed segments match no route.
      {"POST", "/files/x/y", missing, ""},
      {"GET", "/files/x/", missing, ""},
      {"GET", "/files//y", missing, ""},
      {"GET", "/files/%2e%2e/y", missing, ""},
      {"GET", "/files/x/%zz", missing, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    service_.ClearRequests();
    auto reply = client_.Do(c.method, c.path, c.method == "POST" ? "{}" : "");
    ASSERT_TRUE(reply);
    EXPECT_EQ(std::to_string(reply->status) + " " + reply->body, c.answer);
    std::vector<RecordedRequest> seen = service_.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].route, c.route);
  }
  auto reply = client_.Do("GET", "/files/a%2Fb/c%252F");
  ASSERT_TRUE(reply);
  std::vector<RecordedRequest> seen = service_.Requests("GET /files/{}/{}");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().Param("a"), "a/b");
  EXPECT_EQ(seen.back().Param("b"), "c%2F");
}

TEST_F(ScriptedServiceTest, RepliesCarryExtraHeadersAndRawBodies) {
  service_.Script(
      "GET /blob",
      Reply::Raw(std::string("\x89PNG\0", 5), "image/png").WithHeader("ETag", "\"abc\""));
  auto reply = client_.Do("GET", "/blob");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, std::string("\x89PNG\0", 5));
  EXPECT_EQ(reply->headers.Get("ETag"), "\"abc\"");
  EXPECT_EQ(reply->headers.Get("Content-Type"), "image/png");
}

TEST_F(ScriptedServiceTest, DelayHoldsTheReplyUntilTheClientGivesUp) {
  // The client gives up once its request has arrived and is being held, however slow the
  // machine: a fixed client deadline could end before the request is even sent.
  auto ping_until_held = [&](std::size_t arrivals) {
    auto [ctx, cancel] = platform::WithCancel(Context::Background());
    std::thread giver_up([&, cancel = cancel] {
      service_.WaitForRequests(kRoute, arrivals, 5s);
      cancel();
    });
    std::string got = Ping("x", ctx);
    giver_up.join();
    return got;
  };
  service_.Script(kRoute, Reply::JsonText("{}"));
  service_.Delay(kRoute, 10s);
  EXPECT_EQ(ping_until_held(1), "context_canceled");
  EXPECT_TRUE(service_.WaitIdle(5s));

  service_.Delay(kRoute, {});
  service_.ScriptOnce(kRoute, Reply::JsonText("{}").After(10s));
  EXPECT_EQ(ping_until_held(2), "context_canceled");
  EXPECT_TRUE(service_.WaitIdle(5s));
  EXPECT_EQ(Ping("x"), "200 {}");
}

TEST_F(ScriptedServiceTest, StalledRequestEndsWhenTheClientGivesUp) {
  service_.Script(kRoute, Reply::Stall());
  auto [ctx, cancel] = platform::WithTimeout(Context::Background(), 50ms);
  EXPECT_EQ(Ping("x", ctx), "context_deadline_exceeded");
  EXPECT_TRUE(service_.WaitIdle(5s));
  EXPECT_EQ(service_.InFlight(), 0u);
}

TEST_F(ScriptedServiceTest, RecordsEveryRequestInArrivalOrder) {
  service_.Script(kRoute, Reply::JsonText("{}"));
  service_.Script("GET /list", Reply::JsonText("[]"));
  auto start = Clock::now();
  ASSERT_TRUE(client_.Do("POST", "/items/7/ping", R"({"n":[1,2]})"));
  ASSERT_TRUE(client_.Do("GET", "/list?after=5&q=a%20b"));
  ASSERT_TRUE(client_.Do("POST", "/nowhere", "not json"));

  std::vector<RecordedRequest> all = service_.Requests();
  ASSERT_EQ(all.size(), 3u);
  const RecordedRequest& ping = all[0];
  EXPECT_EQ(ping.route, "POST /items/{}/ping");
  EXPECT_EQ(ping.Param("id"), "7");
  EXPECT_EQ(ping.Header("authorization"), "Bearer secret");
  EXPECT_TRUE(ping.body_is_json);
  EXPECT_EQ(
      ping.json_body,
      json::Value(json::Object{{"n", json::Value(json::Array{json::Value(1), json::Value(2)})}}));
  EXPECT_GE(ping.at, start);

  EXPECT_EQ(all[1].method, "GET");
  EXPECT_EQ(all[1].path, "/list");
  EXPECT_EQ(all[1].Query("after"), "5");
  EXPECT_EQ(all[1].Query("q"), "a b");
  EXPECT_EQ(all[1].Query("none"), std::nullopt);
  EXPECT_LE(all[0].at, all[1].at);
  EXPECT_LT(all[0].seq, all[1].seq);

  EXPECT_EQ(all[2].route, "");
  EXPECT_FALSE(all[2].body_is_json);
  EXPECT_TRUE(all[2].json_body.IsNull());

  // Parameter names do not matter when asking for a route.
  EXPECT_EQ(service_.Requests("POST /items/{other}/ping").size(), 1u);
  service_.ClearRequests();
  EXPECT_EQ(service_.Count(""), 0u);
}

TEST_F(ScriptedServiceTest, WrongOrMissingTokenIsRefusedAndRecorded) {
  service_.Script(kRoute, Reply::JsonText("{}"));
  TestHttpClient wrong{.base = service_.BaseUrl(), .token = "other"};
  auto refused = wrong.Do("POST", "/items/1/ping", "{}");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(refused->body, R"({"error":"unauthorized"})");

  platform::HttpClientRequest bare{
      .method = "POST", .url = service_.BaseUrl() + "/items/1/ping", .headers = {}, .body = "{}"};
  auto missing = platform::HttpDo(Context::Background(), bare, {}, 1 << 20);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 401);

  service_.SetToken("rotated");
  EXPECT_EQ(Ping("1"), R"(401 {"error":"unauthorized"})");
  client_.token = "rotated";
  EXPECT_EQ(Ping("1"), "200 {}");

  std::vector<bool> authorized;
  for (const RecordedRequest& r : service_.Requests(kRoute))
    authorized.push_back(r.authorized);
  EXPECT_THAT(authorized, ElementsAre(false, false, false, true));
}

TEST_F(ScriptedServiceTest, WaitForRequestsReturnsOnceEnoughHaveArrived) {
  service_.Script(kRoute, Reply::JsonText("{}"));
  std::thread sender([&] {
    for (int i = 0; i < 3; ++i)
      (void)client_.Do("POST", "/items/1/ping", "{}");
  });
  auto seen = service_.WaitForRequests(kRoute, 3, 5s);
  sender.join();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->size(), 3u);

  auto too_many = service_.WaitForRequests(kRoute, 4, 20ms);
  EXPECT_EQ(CodeOf(too_many), platform::kContextDeadlineExceeded);
}

TEST(ScriptedServiceBodyRule, JsonObjectRuleRefusesOtherBodiesBeforeScripts) {
  ScriptedService service({.token = "t",
                           .not_found_code = "not_found",
                           .body_rule = ScriptedService::BodyRule::kJsonObject,
                           .invalid_body_code = "invalid_json"});
  ASSERT_TRUE(service.Start());
  service.Script("POST /x", Reply::JsonText("{}"));
  TestHttpClient client{.base = service.BaseUrl(), .token = "t"};
  struct Case {
    std::string body;
    int status;
  };
  for (const Case& c : {Case{"{}", 200}, Case{"", 400}, Case{"[1]", 400}, Case{"{", 400}}) {
    auto reply = client.Do("POST", "/x", c.body);
    ASSERT_TRUE(reply) << c.body;
    EXPECT_EQ(reply->status, c.status) << c.body;
  }
  auto unknown = client.Do("POST", "/y", "{}");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->body, R"({"error":"not_found"})");
}

TEST(ScriptedServiceStop, StopEndsStalledRequestsAndRefusesNewConnections) {
  ScriptedService service({.token = "t"});
  ASSERT_TRUE(service.Start());
  service.Script("GET /hang", Reply::Stall());
  TestHttpClient client{.base = service.BaseUrl(), .token = "t"};
  std::thread caller([&] { (void)client.Do("GET", "/hang"); });
  ASSERT_TRUE(service.WaitForRequests("GET /hang", 1, 5s));
  service.Stop();
  caller.join();
  EXPECT_EQ(CodeOf(client.Do("GET", "/hang")), "http_dial_failed");
  EXPECT_EQ(CodeOf(service.Start()), "fake_already_started");
}

TEST(OnePixelPng, IsAPngImage) {
  std::string png = OnePixelPng();
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

}  // namespace
}  // namespace vantorra::testing
