// The control-plane client's operations against the fake control plane.
#include "internal/runner/control_plane_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/testing/fake_control_plane.h"

namespace vantorra::runner {
namespace {

using platform::CodeOf;
using vantorra::testing::FakeControlPlane;
using vantorra::testing::RecordedRequest;
using TestReply = vantorra::testing::Reply;

// Starts a new fake control plane for each test and points a real client at it, so scripted
// replies and recorded requests do not carry over from one test to the next.
class ControlPlaneClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cp_.Start());
    Result<Client> c =
        NewClient(cp_.BaseUrl(), std::string(FakeControlPlane::kDefaultToken), /*bridge=*/false);
    ASSERT_TRUE(c) << c.error();
    // The member starts out default-constructed, because the server's address is known only after
    // Start().
    client_ = ControlPlaneClient(*c);
  }

  FakeControlPlane cp_;
  ControlPlaneClient client_;
  Context ctx_ = Context::Background();
};

TEST_F(ControlPlaneClientTest, HeartbeatPostsTheCanonicalDocument) {
  runner::Heartbeat doc = BuildHeartbeat({.bridge_ready = true});
  ASSERT_TRUE(client_.Heartbeat(ctx_, doc));
  std::vector<RecordedRequest> seen = cp_.Requests(FakeControlPlane::kHeartbeat);
  ASSERT_EQ(seen.size(), 1u);
  // The body is compared as text with the canonical form, so key order and spacing count as well
  // as the values.
  EXPECT_EQ(seen[0].body, json::Canonical(doc).value());

  // The code in the error body wins over the status: the caller sees "runner_manifest_invalid",
  // not "remote_status_422".
  cp_.Script(FakeControlPlane::kHeartbeat, TestReply::Error(422, "runner_manifest_invalid"));
  EXPECT_EQ(CodeOf(client_.Heartbeat(ctx_, doc)), "runner_manifest_invalid");
}

TEST_F(ControlPlaneClientTest, AcquireReadsTheAssignment) {
  // Nothing is scripted yet, so the fake reports no work, which is a success with an empty task id
  // and not an error.
  Result<Assignment> idle = client_.Acquire(ctx_);
  ASSERT_TRUE(idle) << idle.error();
  EXPECT_TRUE(idle->Task.ID.empty());

  Assignment leased;
  leased.Task.ID = "task-7";
  leased.Task.Lease = "lease-7";
  cp_.ScriptAcquireOnce(leased);
  Result<Assignment> got = client_.Acquire(ctx_);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->Task.ID, "task-7");
  EXPECT_EQ(got->Task.Lease, "lease-7");
  // Covers both calls above, the idle one and the leased one.
  for (const RecordedRequest& r : cp_.Requests(FakeControlPlane::kAcquire))
    EXPECT_EQ(r.body, "{}");
}

TEST_F(ControlPlaneClientTest, ReportsByKindAndReadsTheReplyWhenAsked) {
  RunnerRequest request;
  request.Lease = "lease-7";
  request.Index = 2;
  ASSERT_TRUE(client_.Report(ctx_, "task-7", "begin", request));
  std::vector<FakeControlPlane::Report> begun = cp_.Reports("begin");
  ASSERT_EQ(begun.size(), 1u);
  EXPECT_EQ(begun[0].task_id, "task-7");
  // Comparing the whole record shows that the client adds nothing to the request and drops nothing
  // from it.
  EXPECT_EQ(begun[0].request, request);

  operations::CollectionSummary summary;
  summary.Pages = 3;
  cp_.Script(FakeControlPlane::ReportRoute("page"), TestReply::Of(summary));
  operations::CollectionSummary read;
  // Passing `read` selects the template overload, which decodes the answer; the call without it
  // ignores the answer's body.
  ASSERT_TRUE(client_.Report(ctx_, "task-7", "page", request, &read));
  EXPECT_EQ(read, summary);

  cp_.Script(FakeControlPlane::ReportRoute("exception"), TestReply::Error(400, "invalid_json"));
  EXPECT_EQ(CodeOf(client_.Report(ctx_, "task-7", "exception", request)), "invalid_json");
}

TEST_F(ControlPlaneClientTest, TaskHeartbeatSendsOnlyTheLease) {
  ASSERT_TRUE(client_.TaskHeartbeat(ctx_, "task-7", "lease-7"));
  std::vector<RecordedRequest> seen = cp_.Requests(FakeControlPlane::ReportRoute("heartbeat"));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/api/runner/v1/tasks/task-7/heartbeat");
  EXPECT_EQ(seen[0].body, R"({"lease_id":"lease-7"})");
}

TEST_F(ControlPlaneClientTest, ConfirmReadsTheOperatorSession) {
  // The reply names "op-1" while the request asks for "op/1", so the id checked below can only
  // come from the reply.
  cp_.Script(FakeControlPlane::kConfirm,
             TestReply::JsonText(R"({"operator_session":{"id":"op-1","status":"confirmed"}})"));
  Result<OperatorSession> s = client_.ConfirmOperatorSession(ctx_, "op/1");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->ID, "op-1");
  EXPECT_EQ(s->Status, "confirmed");
  std::vector<RecordedRequest> seen = cp_.Requests(FakeControlPlane::kConfirm);
  ASSERT_EQ(seen.size(), 1u);
  // The slash in the id is escaped as %2F; left as it is, it would split the id into two path
  // segments.
  EXPECT_EQ(seen[0].path, "/api/runner/v1/operator-sessions/op%2F1/confirm");
  EXPECT_EQ(seen[0].body, "{}");
}

}  // namespace
}  // namespace vantorra::runner
