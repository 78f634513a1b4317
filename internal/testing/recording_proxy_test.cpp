#include "internal/testing/recording_proxy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/testing/fake_bridge.h"
#include "internal/testing/test_http_client.h"

namespace vantorra::testing {
namespace {

TEST(RecordingProxyTest, RelaysEachRequestAndItsReplyAndRecordsIt) {
  FakeBridge bridge;
  ASSERT_TRUE(bridge.Start());
  bridge.Script("POST /v1/sessions/{id}/navigate",
                Reply{.status = 403, .body = R"({"error":"navigation_blocked"})"});
  auto proxy = RecordingProxy::Start(bridge.BaseUrl());
  ASSERT_TRUE(proxy) << proxy.error();
  const TestHttpClient client{.base = (*proxy)->BaseUrl(),
                              .token = std::string(FakeBridge::kDefaultToken)};

  auto refused = client.Do("POST", "/v1/sessions/s-1/navigate?x=1", R"({"url":"about:blank"})");
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(refused->body, R"({"error":"navigation_blocked"})");
  EXPECT_EQ(refused->headers.Get("Content-Type"), "application/json");
  // The bridge got the request as it was sent, its bearer token included.
  std::vector<RecordedRequest> seen = bridge.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].authorized);
  EXPECT_EQ(seen[0].path, "/v1/sessions/s-1/navigate");
  EXPECT_EQ(seen[0].raw_query, "x=1");
  EXPECT_EQ(seen[0].body, R"({"url":"about:blank"})");

  auto wrong =
      TestHttpClient{.base = (*proxy)->BaseUrl(), .token = "wrong"}.Do("GET", "/v1/manifest");
  ASSERT_TRUE(wrong) << wrong.error();
  EXPECT_EQ(wrong->status, 401);

  std::vector<RecordingProxy::Request> recorded = (*proxy)->Requests();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].method, "POST");
  EXPECT_EQ(recorded[0].target, "/v1/sessions/s-1/navigate?x=1");
  EXPECT_EQ(recorded[0].body, R"({"url":"about:blank"})");
  EXPECT_EQ(recorded[1].target, "/v1/manifest");
  EXPECT_GT(recorded[0].upstream, platform::Clock::duration::zero());
  EXPECT_GT((*proxy)->UpstreamTime(), platform::Clock::duration::zero());
  (*proxy)->Clear();
  EXPECT_EQ((*proxy)->Count(), 0u);
  EXPECT_EQ((*proxy)->UpstreamTime(), platform::Clock::duration::zero());
}

TEST(RecordingProxyTest, AnUnreachableServiceIsAnswered502) {
  FakeBridge bridge;
  ASSERT_TRUE(bridge.Start());
  const std::string gone = bridge.BaseUrl();
  bridge.Stop();
  auto proxy = RecordingProxy::Start(gone);
  ASSERT_TRUE(proxy) << proxy.error();
  auto reply = TestHttpClient{.base = (*proxy)->BaseUrl(), .token = "t"}.Do("GET", "/v1/manifest");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 502);
  EXPECT_EQ(reply->body, R"({"error":"bridge_unavailable"})");
  EXPECT_EQ((*proxy)->Count(), 1u);
}

}  // namespace
}  // namespace vantorra::testing
