#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "internal/runner/bridge_client.h"
#include "internal/runner/test_support.h"

namespace vantorra::runner {
namespace {

using platform::CodeOf;
using platform::HttpRequest;
using platform::HttpResponder;
using testing::Bridge;
using testing::Reply;
using testing::TestServer;

// One entry of a recording page as the bridge writes it.
std::string Entry(std::int64_t seq, std::string_view type, std::string_view kind = "click") {
  return R"({"seq":)" + std::to_string(seq) + R"(,"type":")" + std::string(type) +
         R"(","data":{"seq":)" + std::to_string(seq) +
         R"(,"ts":"2026-03-01T12:00:00Z","actor":"human","kind":")" + std::string(kind) +
         R"(","frame":0,"url":"https://seller.example.com/","target":{"tag":"button"}}})";
}

std::string Page(const std::vector<std::string>& entries) {
  std::string out = R"({"events":[)";
  for (std::size_t i = 0; i < entries.size(); ++i)
    out += (i ? "," : "") + entries[i];
  return out + "]}";
}

// A bridge that answers each recording page request with `page(after)`.
platform::HttpHandler RecordingPages(
    std::function<std::pair<int, std::string>(std::int64_t)> page) {
  return [page = std::move(page)](const Context&, const HttpRequest& req, HttpResponder& res) {
    std::int64_t after = -1;
    if (req.raw_query.starts_with("after=")) after = std::stoll(req.raw_query.substr(6));
    auto [status, body] = page(after);
    (void)res.Send(status, "application/json", body);
  };
}

std::vector<std::int64_t> Seqs(const RecordingBatch& batch) {
  std::vector<std::int64_t> out;
  for (const RecordingEvent& e : batch.Events)
    out.push_back(e.Seq);
  return out;
}

std::vector<std::string> Targets(const TestServer& server) {
  std::vector<std::string> out;
  for (const HttpRequest& req : server.Requests())
    out.push_back(req.target);
  return out;
}

TEST(RecordingEvents, PagesUntilAnEmptyPageKeepingOnlyRecordings) {
  TestServer server(RecordingPages([](std::int64_t after) -> std::pair<int, std::string> {
    if (after == 10)
      return {200,
              Page({Entry(11, "recording"), Entry(14, "status"), Entry(12, "recording", "type")})};
    if (after == 14) return {200, Page({Entry(15, "recording")})};
    return {200, Page({})};
  }));
  RecordingBatch batch = Bridge(server.Base()).RecordingEvents(Context::Background(), "s 1", 10);
  ASSERT_TRUE(batch.Outcome) << batch.Outcome.error();
  EXPECT_EQ(Seqs(batch), (std::vector<std::int64_t>{11, 12, 15}));
  EXPECT_EQ(batch.After, 15);
  EXPECT_EQ(batch.Events[1].Kind, "type");
  EXPECT_EQ(batch.Events[0].Actor, "human");
  EXPECT_EQ(Targets(server), (std::vector<std::string>{
                                 "/v1/sessions/s%201/recording/events?after=10",
                                 "/v1/sessions/s%201/recording/events?after=14",
                                 "/v1/sessions/s%201/recording/events?after=15",
                             }));
}

TEST(RecordingEvents, StopsAfterTwentyPages) {
  TestServer server(RecordingPages([](std::int64_t after) -> std::pair<int, std::string> {
    return {200, Page({Entry(after + 1, "recording")})};
  }));
  RecordingBatch batch = Bridge(server.Base()).RecordingEvents(Context::Background(), "s", 0);
  EXPECT_TRUE(batch.Outcome);
  EXPECT_EQ(batch.Events.size(), 20u);
  EXPECT_EQ(batch.After, 20);
  EXPECT_EQ(server.RequestCount(), 20u);
}

TEST(RecordingEvents, EndsAtAPageThatDoesNotAdvanceTheCursor) {
  // The bridge ignores the cursor and keeps answering the same page.
  const std::string same =
      Page({Entry(11, "recording"), Entry(12, "status"), Entry(13, "recording")});
  struct Case {
    std::int64_t after;
    std::vector<std::int64_t> seqs;  // gathered
    std::int64_t want_after;
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      // The page is new once: gathered once, then its repetition ends the paging.
      {10, {11, 13}, 13, 2},
      // Nothing on the page is after the cursor: it contributes nothing.
      {13, {}, 13, 1},
      {20, {}, 20, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    TestServer server(RecordingPages([&](std::int64_t) -> std::pair<int, std::string> {
      return {200, same};
    }));
    RecordingBatch batch =
        Bridge(server.Base()).RecordingEvents(Context::Background(), "s", c.after);
    ASSERT_TRUE(batch.Outcome) << batch.Outcome.error();
    EXPECT_EQ(Seqs(batch), c.seqs);
    EXPECT_EQ(batch.After, c.want_after);
    EXPECT_EQ(server.RequestCount(), c.requests);
  }
}

TEST(RecordingEvents, ReturnsWhatWasGatheredWhenAPageFails) {
  TestServer server(RecordingPages([](std::int64_t after) -> std::pair<int, std::string> {
    if (after == 0) return {200, Page({Entry(3, "recording"), Entry(2, "recording")})};
    return {409, R"({"error":"session_not_ready: gone"})"};
  }));
  RecordingBatch batch = Bridge(server.Base()).RecordingEvents(Context::Background(), "s", 0);
  EXPECT_EQ(CodeOf(batch.Outcome), "session_not_ready");
  EXPECT_EQ(Seqs(batch), (std::vector<std::int64_t>{3, 2}));
  EXPECT_EQ(batch.After, 3);
}

TEST(RecordingEvents, RefusesAPageThatDoesNotDecode) {
  TestServer server(Reply(200, R"({"events":[{"seq":"one"}]})"));
  RecordingBatch batch = Bridge(server.Base()).RecordingEvents(Context::Background(), "s", 4);
  EXPECT_EQ(CodeOf(batch.Outcome), "response_invalid");
  EXPECT_TRUE(batch.Events.empty());
  EXPECT_EQ(batch.After, 4);
}

TEST(HandoffOperations, PostTheirBodiesToTheSessionPaths) {
  TestServer server(Reply(200, R"({"owner":"human","handoff":{"id":"h1","reason":"login",)"
                               R"("mode":"watch","since":"2026-03-01T12:00:00Z",)"
                               R"("expires_at":"2026-03-01T12:10:00Z"}})"));
  BridgeClient client = Bridge(server.Base());
  auto ctx = Context::Background();

  Result<HandoffResponse> handed = client.Handoff(ctx, "s/1", "login", "watch", 600);
  ASSERT_TRUE(handed) << handed.error();
  EXPECT_EQ(handed->Owner, "human");
  ASSERT_TRUE(handed->Handoff);
  EXPECT_EQ(handed->Handoff->ID, "h1");
  EXPECT_EQ(handed->Handoff->ExpiresAt.UnixSeconds() - handed->Handoff->Since.UnixSeconds(), 600);

  Result<HandoffResponse> resumed = client.Resume(ctx, "s/1", "h1");
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->Owner, "human");
  ASSERT_TRUE(
      client.Input(ctx, "s/1", "h1", {json::Value(json::Object{{"type", json::Value("click")}})}));
  ASSERT_TRUE(client.Input(ctx, "s/1", "h1", {}));
  ASSERT_TRUE(client.RecordingStart(ctx, "s/1", true, "", 0));
  ASSERT_TRUE(client.RecordingStart(ctx, "s/1", false, "main", 10));
  ASSERT_TRUE(client.RecordingStop(ctx, "s/1"));

  struct Want {
    std::string target;
    std::string body;
  };
  const std::vector<Want> want = {
      {"/v1/sessions/s%2F1/handoff", R"({"reason":"login","mode":"watch","ttl_seconds":600})"},
      {"/v1/sessions/s%2F1/resume", R"({"handoff_id":"h1"})"},
      {"/v1/sessions/s%2F1/input", R"({"handoff_id":"h1","events":[{"type":"click"}]})"},
      {"/v1/sessions/s%2F1/input", R"({"handoff_id":"h1","events":[]})"},
      {"/v1/sessions/s%2F1/recording/start",
       R"({"capture_values":true,"frames":"all","max_events":5000})"},
      {"/v1/sessions/s%2F1/recording/start",
       R"({"capture_values":false,"frames":"main","max_events":10})"},
      {"/v1/sessions/s%2F1/recording/stop", ""},
  };
  std::vector<HttpRequest> seen = server.Requests();
  ASSERT_EQ(seen.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(seen[i].method, "POST") << i;
    EXPECT_EQ(seen[i].target, want[i].target) << i;
    EXPECT_EQ(seen[i].body, want[i].body) << i;
  }
}

TEST(HandoffOperations, PassRefusalsAndIgnoreUnreadReplies) {
  TestServer refusing(Reply(409, R"({"code":"handoff_active"})"));
  BridgeClient client = Bridge(refusing.Base());
  EXPECT_EQ(CodeOf(client.Handoff(Context::Background(), "s", "r", "m", 60)), "handoff_active");
  EXPECT_EQ(CodeOf(client.RecordingStop(Context::Background(), "s")), "handoff_active");

  TestServer odd(Reply(200, "not json"));
  BridgeClient other = Bridge(odd.Base());
  EXPECT_EQ(CodeOf(other.Resume(Context::Background(), "s", "h")), "response_invalid");
  EXPECT_TRUE(other.Input(Context::Background(), "s", "h", {}));
  EXPECT_TRUE(other.RecordingStart(Context::Background(), "s", false, "", 0));
}

}  // namespace
}  // namespace vantorra::runner
