#include "internal/testing/fake_control_plane.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/operations/collection.h"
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

  // A page as the runner reports it: its count and page digest follow from its content.
  static operations::DataPage Page(std::int64_t number, std::vector<operations::Record> records,
                                   bool terminal = false) {
    operations::DataPage page{.Number = number,
                              .Count = static_cast<std::int64_t>(records.size()),
                              .Records = json::List<operations::Record>::Empty(),
                              .Terminal = terminal,
                              .Screenshot = std::string(64, 'a'),
                              .Origin = "https://seller-br.example.com"};
    page.Records.insert(page.Records.end(), records.begin(), records.end());
    page.Digest = operations::PageDigest(number, page.Count, page.Records, terminal);
    return page;
  }

  // Posts a page report for `task`'s step `index`; the status and, on success, the summary.
  struct PageAnswer {
    int status = 0;
    std::string error{};                      // the refusal's code
    operations::CollectionSummary summary{};  // read strictly from a 200 answer
  };
  PageAnswer Post(const operations::DataPage& page, std::string_view task = "task-1",
                  std::int64_t index = 4) {
    operations::RunnerRequest body{.Page = page, .Lease = "lease-1", .Index = index};
    auto reply = client_.Do("POST", "/api/runner/v1/tasks/" + std::string(task) + "/page",
                            json::Canonical(body).value());
    if (!reply) return {.error = reply.error().code()};
    PageAnswer answer{.status = reply->status};
    if (reply->status == 200) {
      auto summary =
          json::Read<operations::CollectionSummary>(reply->body, {.mode = json::Mode::kStrict});
      if (summary)
        answer.summary = *summary;
      else
        answer.error = summary.error().code();
    } else if (auto doc = json::Parse(reply->body); doc && doc->Find("error")) {
      answer.error = doc->Find("error")->AsString();
    }
    return answer;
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
  const operations::DataPage page = Page(1, {{.ID = "A-1", .Status = "shipped"}}, true);
  for (std::string_view kind : FakeControlPlane::kReportKinds) {
    operations::RunnerRequest body{.Lease = "lease-1", .Code = std::string(kind)};
    if (kind == "page") body.Page = page;  // a page report carries its page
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
  EXPECT_EQ(cp_.Reports("page")[0].request.Page, page);
  EXPECT_EQ(cp_.ReportKinds("other-task").size(), 0u);
}

TEST_F(FakeControlPlaneTest, PagesAddUpToTheCollectionsSummary) {
  const std::vector<operations::Record> first = {{.ID = "A-2", .Status = "shipped"},
                                                 {.ID = "A-1", .Status = "to ship"}};
  const std::vector<operations::Record> last = {{.ID = "A-3", .Status = "delivered"}};

  PageAnswer one = Post(Page(1, first));
  ASSERT_EQ(one.status, 200) << one.error;
  EXPECT_EQ(one.summary,
            (operations::CollectionSummary{.Pages = 1,
                                           .Count = 2,
                                           .Observed = 2,
                                           .Complete = false,
                                           .Digest = operations::RecordsDigest(first)}));

  std::vector<operations::Record> all = first;
  all.insert(all.end(), last.begin(), last.end());
  PageAnswer two = Post(Page(2, last, /*terminal=*/true));
  ASSERT_EQ(two.status, 200) << two.error;
  EXPECT_EQ(two.summary, (operations::CollectionSummary{.Pages = 2,
                                                        .Count = 3,
                                                        .Observed = 3,
                                                        .Complete = true,
                                                        .Digest = operations::RecordsDigest(all)}));
  EXPECT_EQ(cp_.CollectedRecords("task-1", 4), all);
}

TEST_F(FakeControlPlaneTest, APageSentAgainUnchangedIsTheSamePageAndAChangedOneIsRefused) {
  const operations::DataPage first = Page(1, {{.ID = "A-1", .Status = "shipped"}});
  ASSERT_EQ(Post(first).status, 200);
  ASSERT_EQ(Post(Page(2, {{.ID = "A-2", .Status = "shipped"}})).status, 200);

  // After a human resumed the task, the runner reads page 1 again and reports it again.
  PageAnswer again = Post(first);
  ASSERT_EQ(again.status, 200) << again.error;
  EXPECT_EQ(again.summary.Pages, 2);
  EXPECT_EQ(again.summary.Count, 2);

  PageAnswer changed = Post(Page(1, {{.ID = "A-1", .Status = "delivered"}}));
  EXPECT_EQ(changed.status, 409);
  EXPECT_EQ(changed.error, "collection_page_repeated");
  EXPECT_EQ(cp_.CollectedRecords("task-1", 4).size(), 2u);
}

TEST_F(FakeControlPlaneTest, PagesThatDoNotFollowTheCollectionAreRefused) {
  const std::vector<operations::Record> held = {{.ID = "A-1", .Status = "shipped"}};
  operations::DataPage miscounted = Page(2, {{.ID = "B-1", .Status = "shipped"}});
  miscounted.Count = 2;
  operations::DataPage misdigested = Page(2, {{.ID = "B-1", .Status = "shipped"}});
  misdigested.Digest = operations::PageDigest(2, 1, misdigested.Records, /*terminal=*/true);
  struct Case {
    const char* name;
    bool terminal_first;  // whether page 1 (already held) was the last page
    std::optional<operations::DataPage> page;
    int status;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"no page", false, std::nullopt, 400, "collection_page_invalid"},
      {"count is not the records'", false, miscounted, 409, "collection_page_invalid"},
      {"digest is not the page's", false, misdigested, 409, "collection_page_invalid"},
      {"a page skipped", false, Page(3, {{.ID = "C-1", .Status = "shipped"}}), 409,
       "collection_page_changed"},
      {"page zero", false, Page(0, {{.ID = "C-1", .Status = "shipped"}}), 409,
       "collection_page_invalid"},
      {"after the last page", true, Page(2, {{.ID = "B-1", .Status = "shipped"}}), 409,
       "collection_page_changed"},
      {"an id of an earlier page", false,
       Page(2, {{.ID = "B-1", .Status = "shipped"}, {.ID = "A-1", .Status = "delivered"}}), 409,
       "collection_record_conflict"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string task = "task-" + std::to_string(i);
    ASSERT_EQ(Post(Page(1, held, c.terminal_first), task).status, 200) << c.name;
    PageAnswer answer;
    if (c.page) {
      answer = Post(*c.page, task);
    } else {
      auto reply = client_.Do("POST", "/api/runner/v1/tasks/" + task + "/page",
                              R"({"lease_id":"lease-1","index":4})");
      ASSERT_TRUE(reply) << c.name;
      answer.status = reply->status;
      answer.error = reply->body;
    }
    EXPECT_EQ(answer.status, c.status) << c.name;
    if (c.page) {
      EXPECT_EQ(answer.error, c.code) << c.name;
    } else {
      EXPECT_EQ(answer.error, R"({"error":")" + c.code + R"("})") << c.name;
    }
    EXPECT_EQ(cp_.CollectedRecords(task, 4), held) << c.name;
  }
}

TEST_F(FakeControlPlaneTest, EachTaskAndStepKeepsItsOwnCollection) {
  const operations::DataPage first = Page(1, {{.ID = "A-1", .Status = "shipped"}});
  ASSERT_EQ(Post(first, "task-1", 4).status, 200);
  // The same page number and ids elsewhere start another collection.
  EXPECT_EQ(Post(Page(1, {{.ID = "A-1", .Status = "delivered"}}), "task-2", 4).summary.Pages, 1);
  EXPECT_EQ(Post(Page(1, {{.ID = "A-1", .Status = "delivered"}}), "task-1", 5).summary.Pages, 1);
  EXPECT_EQ(cp_.CollectedRecords("task-1", 4), first.Records);
  EXPECT_TRUE(cp_.CollectedRecords("task-3", 4).empty());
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
