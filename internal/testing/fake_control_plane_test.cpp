#include "internal/testing/fake_control_plane.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "internal/platform/crypto.h"
#include "internal/testing/test_http_client.h"

namespace vantorra::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

class FakeControlPlaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cp_.Start());
    client_ = {.base = cp_.BaseUrl(), .token = std::string(FakeControlPlane::kDefaultToken)};
  }

  Result<operations::Assignment> Acquire() {
    auto reply = client_.Do("POST", "/api/runner/v1/acquire", "{}");
    if (!reply) return platform::Fail(reply.error());
    return json::Read<operations::Assignment>(reply->body, {.mode = json::Mode::kStrict});
  }

  FakeControlPlane cp_;
  TestHttpClient client_;
};

TEST_F(FakeControlPlaneTest, AcquireAnswersNoWorkUntilAnAssignmentIsScripted) {
  auto idle = Acquire();
  ASSERT_TRUE(idle);
  EXPECT_EQ(idle->Task.ID, "");

  operations::Assignment work;
  work.Task.ID = "task-1";
  work.Task.Lease = "lease-1";
  cp_.ScriptAcquireOnce(work);
  auto leased = Acquire();
  ASSERT_TRUE(leased);
  EXPECT_EQ(*leased, work);
  EXPECT_EQ(Acquire()->Task.ID, "");
}

TEST_F(FakeControlPlaneTest, EveryReportKindIsServedAndReadBack) {
  for (std::string_view kind : FakeControlPlane::kReportKinds) {
    operations::RunnerRequest body{.Lease = "lease-1", .Code = std::string(kind)};
    auto reply = client_.Do("POST", "/api/runner/v1/tasks/task-1/" + std::string(kind),
                            json::Canonical(body).value());
    ASSERT_TRUE(reply) << kind;
    EXPECT_EQ(reply->status, 200) << kind;
  }
  auto unknown = client_.Do("POST", "/api/runner/v1/tasks/task-1/finish", "{}");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->body, R"({"error":"not_found"})");

  std::vector<FakeControlPlane::Report> reports = cp_.Reports();
  ASSERT_EQ(reports.size(), FakeControlPlane::kReportKinds.size());
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].kind, FakeControlPlane::kReportKinds[i]);
    EXPECT_EQ(reports[i].task_id, "task-1");
    EXPECT_EQ(reports[i].request.Code, FakeControlPlane::kReportKinds[i]);
    EXPECT_EQ(reports[i].decode_error, "");
  }
  ASSERT_EQ(cp_.Reports("page").size(), 1u);
  EXPECT_EQ(cp_.ReportKinds("other-task").size(), 0u);
}

TEST_F(FakeControlPlaneTest, ReportsKeepOrderAndFlagBodiesThatAreNotRunnerRequests) {
  ASSERT_TRUE(client_.Do("POST", "/api/runner/v1/tasks/t/begin", R"({"lease_id":"l","index":0})"));
  ASSERT_TRUE(client_.Do("POST", "/api/runner/v1/tasks/t/receipt", R"({"surprise":true})"));
  ASSERT_TRUE(client_.Do("POST", "/api/runner/v1/tasks/t/begin", "not json"));
  EXPECT_THAT(cp_.ReportKinds("t"), ElementsAre("begin", "receipt"));
  EXPECT_EQ(cp_.Reports("receipt").at(0).decode_error.substr(0, 18), "json_unknown_field");
}

TEST_F(FakeControlPlaneTest, RefusesBadTokensAndBodiesInTheServiceShape) {
  TestHttpClient stranger{.base = cp_.BaseUrl(), .token = "wrong"};
  auto refused = stranger.Do("POST", "/api/runner/v1/heartbeat", "{}");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(refused->body, R"({"error":"unauthorized"})");

  auto broken = client_.Do("POST", "/api/runner/v1/heartbeat", "{");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 400);
  EXPECT_EQ(broken->body, R"({"error":"invalid_json"})");

  cp_.RefuseNth(FakeControlPlane::kHeartbeat, 1, Reply::Error(422, "runner_manifest_invalid"));
  EXPECT_EQ(client_.Do("POST", "/api/runner/v1/heartbeat", "{}")->status, 422);
  EXPECT_EQ(client_.Do("POST", "/api/runner/v1/heartbeat", "{}")->status, 200);
}

TEST_F(FakeControlPlaneTest, ChannelBlobCarriesItsHashAsETag) {
  cp_.SetChannelBlob("image-bytes");
  auto reply =
      client_.Do("POST", "/api/runner/v1/tasks/t/channel-blob", R"({"lease_id":"l","index":0})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "image-bytes");
  EXPECT_EQ(reply->headers.Get("ETag"), "\"" + platform::Sha256Hex("image-bytes") + "\"");
}

TEST_F(FakeControlPlaneTest, ConfirmAnswersTheConfirmedOperatorSession) {
  auto reply = client_.Do("POST", "/api/runner/v1/operator-sessions/op-9/confirm", "{}");
  ASSERT_TRUE(reply);
  auto doc = json::Parse(reply->body);
  ASSERT_TRUE(doc);
  const json::Value* member = doc->Find("operator_session");
  ASSERT_NE(member, nullptr);
  operations::OperatorSession session;
  ASSERT_TRUE(json::Bind(*member, session, json::Mode::kStrict));
  EXPECT_EQ(session.ID, "op-9");
  EXPECT_EQ(session.Status, "confirmed");
}

}  // namespace
}  // namespace vantorra::testing
