// The service over loopback HTTP: driven by the runner's own control-plane client where the
// runner would talk to it, and by raw requests for what no runner sends.
#include "internal/devplane/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/devplane/test_support.h"
#include "internal/operations/policy.h"
#include "internal/platform/http_client.h"
#include "internal/runner/control_plane_client.h"
#include "internal/testing/workflows.h"

namespace vantorra::devplane {
namespace {

using operations::RunnerRequest;
using platform::CodeOf;
using platform::Context;
using test::OrdersPage;
using ::testing::HasSubstr;
using ::testing::Not;
namespace json = platform::json;

// Each test gets a fresh fixture and with it a service of its own on a free loopback port. Tests
// reach it in three ways: control_ talks to it as a runner, Raw sends hand-made requests, and
// f_.store goes around HTTP for the operator's side, such as Resume.
class ServiceTest : public ::testing::Test {
 protected:
  // The service has to be listening before the client is made, because Control reads the port that
  // was picked through BaseUrl(). If the start fails, the fatal assertion here keeps the test body
  // from running.
  void SetUp() override {
    Result<std::unique_ptr<Service>> s = Service::Start(*f_.store);
    ASSERT_TRUE(s) << s.error();
    service_ = std::move(*s);
    control_ = Control("token-1");
  }

  runner::ControlPlaneClient Control(std::string token) {
    Result<runner::Client> c = runner::NewClient(service_->BaseUrl(), std::move(token), false);
    EXPECT_TRUE(c) << c.error();
    return runner::ControlPlaneClient(std::move(*c));
  }

  // A raw request; `headers` replace the defaults (the bearer token, JSON) of the same name.
  Result<platform::HttpClientReply> Raw(
      std::string method, std::string path, std::string body,
      std::vector<std::pair<std::string, std::string>> headers = {}) {
    // A request carries a valid token and content type unless the caller replaces them. To send no
    // token, a caller passes {"Authorization", ""}: the default is erased and an empty value takes
    // its place.
    std::vector<std::pair<std::string, std::string>> all = {{"Authorization", "Bearer token-1"},
                                                            {"Content-Type", "application/json"}};
    for (auto& [name, value] : headers) {
      // Names are compared exactly, so "authorization" in lower case would be sent beside the
      // default instead of replacing it.
      std::erase_if(all, [&](const auto& h) { return h.first == name; });
      all.emplace_back(name, value);
    }
    platform::HttpClientRequest req{.method = std::move(method),
                                    .url = service_->BaseUrl() + path,
                                    .headers = std::move(all),
                                    .body = std::move(body)};
    return platform::HttpDo(Context::Background(), req, {.timeout = std::chrono::seconds(10)},
                            1 << 20);
  }

  // Every row of every table, for checking that a request changed nothing.
  std::string Snapshot() {
    // A second connection to the same file sees only what the service has committed, and WAL mode
    // lets it read while the service keeps its own connection open.
    Result<std::unique_ptr<Database>> db = Database::Open(f_.folder->DatabaseFile());
    EXPECT_TRUE(db) << db.error();
    std::string out;
    for (std::string_view table : {"runners", "tasks", "leases", "reports", "pages", "records",
                                   "operator_sessions", "schema_migrations"}) {
      Result<Statement> st = (*db)->Prepare("SELECT * FROM " + std::string(table));
      EXPECT_TRUE(st) << st.error();
      // The table name comes first, so a row that moved between tables would change the text. NULL
      // and "" both add an empty cell, so a change from one to the other does not show.
      out += std::string(table) + ":";
      while (st && st->Step().value_or(false)) {
        for (int c = 0; c < 24; ++c)
          out += st->Text(c) + "|";
        out += "\n";
      }
    }
    return out;
  }

  // Declared before service_ and therefore destroyed after it: the store has to outlive the
  // service that uses it.
  test::StoreFixture f_;
  std::unique_ptr<Service> service_;
  runner::ControlPlaneClient control_;
  const Context ctx_ = Context::Background();
};

// Walks one task from the queue to "completed". Each stage needs the one before it: the lease
// comes from Acquire, the operator session from the exception report, and the last step from
// Resume.
TEST_F(ServiceTest, TheRunnersClientRunsATaskThroughEveryRoute) {
  const std::string task = f_.Queue(vantorra::testing::OrderCollectionWorkflow());
  ASSERT_TRUE(control_.Heartbeat(ctx_, test::DemoHeartbeat()));
  // A copy of a good heartbeat with only the protocol changed, so the refusal can come from
  // nothing but the protocol check. The code must reach the client unchanged through the HTTP
  // reply.
  runner::Heartbeat old = test::DemoHeartbeat();
  old.Protocol = "workbench.v1";
  EXPECT_EQ(CodeOf(control_.Heartbeat(ctx_, old)), "runner_manifest_invalid");

  Result<Assignment> a = control_.Acquire(ctx_);
  ASSERT_TRUE(a) << a.error();
  ASSERT_EQ(a->Task.ID, task);
  const std::string key = f_.key->PublicKeyBase64();
  // Checks the signed assignment as it arrived over HTTP, at the fixture's time and with the
  // fixture's public key. A field lost or altered in the JSON round trip would fail here.
  EXPECT_TRUE(operations::Authorize(key, f_.clock.now, a->Envelope, a->Task, a->Workflow));
  EXPECT_EQ(control_.Acquire(ctx_)->Task.ID, task) << "asking again: the same task, new lease";
  // Asking again replaces the lease, so the assignment is fetched once more and the reports below
  // use the lease of this last reply.
  a = control_.Acquire(ctx_);
  ASSERT_TRUE(a) << a.error();

  const std::string lease = a->Task.Lease;
  EXPECT_TRUE(control_.TaskHeartbeat(ctx_, task, lease));
  // Steps 0 and 1 are plain steps: a begin and then a receipt for each. Step 2 collects records
  // and sends a page instead.
  for (std::int64_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(control_.Report(ctx_, task, "begin", {.Lease = lease, .Index = i}));
    ASSERT_TRUE(control_.Report(ctx_, task, "receipt", {.Lease = lease, .Index = i}));
  }
  ASSERT_TRUE(control_.Report(ctx_, task, "begin", {.Lease = lease, .Index = 2}));
  operations::CollectionSummary summary;
  // One page with two records and the last argument true gives Pages 1, Count 2 and Complete true,
  // returned through the summary pointer.
  ASSERT_TRUE(control_.Report(
      ctx_, task, "page",
      {.Page = OrdersPage(1, {"578120349911", "578120349912"}, true), .Lease = lease, .Index = 2},
      &summary));
  EXPECT_EQ(summary.Pages, 1);
  EXPECT_EQ(summary.Count, 2);
  EXPECT_TRUE(summary.Complete);
  // Page 1 of step 2 is already stored, so sending number 1 again is refused, although this page
  // has only one of the two records.
  EXPECT_EQ(
      CodeOf(control_.Report(
          ctx_, task, "page",
          {.Page = OrdersPage(1, {"578120349911"}, true), .Lease = lease, .Index = 2}, &summary)),
      "collection_page_repeated");

  // The exception is what opens the operator session. Claiming the task's ticket from the store
  // yields the session id that the runner then confirms over HTTP.
  ASSERT_TRUE(
      control_.Report(ctx_, task, "exception", {.Lease = lease, .Code = "challenge_unknown"}));
  Result<TicketClaim> claim = f_.store->ClaimTicket(task, "relay");
  ASSERT_TRUE(claim) << claim.error();
  Result<OperatorSession> confirmed =
      control_.ConfirmOperatorSession(ctx_, claim->human.operator_session_id);
  ASSERT_TRUE(confirmed) << confirmed.error();
  EXPECT_EQ(confirmed->Status, "confirmed");
  EXPECT_EQ(CodeOf(control_.ConfirmOperatorSession(ctx_, "operator-0")),
            "operator_session_not_found");

  // After the resume the same lease still works, and the test goes straight on to step 3. No
  // receipt is sent for step 2, whose complete page came before the exception.
  ASSERT_TRUE(f_.store->Resume(task));
  ASSERT_TRUE(control_.Report(ctx_, task, "begin", {.Lease = lease, .Index = 3}));
  ASSERT_TRUE(control_.Report(ctx_, task, "receipt", {.Lease = lease, .Index = 3}));
  EXPECT_EQ(f_.store->Task(task)->status, "completed");
  EXPECT_EQ(CodeOf(control_.Report(ctx_, task, "begin", {.Lease = lease, .Index = 3})),
            "task_finished");
  // The task is finished here too, yet an unknown lease gives "lease_stale" and not
  // "task_finished": the lease is judged before the task's state.
  EXPECT_EQ(CodeOf(control_.Report(ctx_, task, "begin", {.Lease = "lease-0", .Index = 3})),
            "lease_stale");
}

// Each request is refused with its exact status and code, and the database must be the same after
// the whole list as before it. The task is acquired first so that the good body holds a current
// lease.
TEST_F(ServiceTest, BadInputGetsAClearRefusalAndChangesNothing) {
  const std::string task = f_.Queue(vantorra::testing::OrderReadingWorkflow());
  Result<Assignment> a = control_.Acquire(ctx_);
  ASSERT_TRUE(a && a->Task.ID == task);
  const std::string lease = a->Task.Lease;
  const std::string begin = "/api/runner/v1/tasks/" + task + "/begin";
  const std::string good = R"({"lease_id":")" + lease + R"(","index":0})";
  const std::string host = service_->Address();

  struct Case {
    std::string name;
    std::string method;
    std::string path;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string code;  // the body's error code; "" when the reply is not JSON
  };
  // Each case departs from an acceptable request in the point its name gives. The unknown task and
  // the unknown report kind still carry a good lease, so their 404 shows that these are checked
  // before the lease. The last body holds 9 MiB of 'x', above the default limit of 8 MiB.
  const std::vector<Case> cases = {
      {"malformed JSON", "POST", begin, R"({"lease_id":)", {}, 400, "invalid_json"},
      {"a JSON array", "POST", begin, "[]", {}, 400, "invalid_json"},
      {"a member of the wrong type",
       "POST",
       begin,
       R"({"lease_id":")" + lease + R"(","index":"zero"})",
       {},
       400,
       "invalid_json"},
      {"an empty body", "POST", "/api/runner/v1/acquire", "", {}, 400, "invalid_json"},
      {"a malformed heartbeat",
       "POST",
       "/api/runner/v1/heartbeat",
       R"({"clients":7})",
       {},
       400,
       "runner_manifest_invalid"},
      {"a wrong token",
       "POST",
       begin,
       good,
       {{"Authorization", "Bearer token-2"}},
       401,
       "unauthorized"},
      {"no token",
       "POST",
       "/api/runner/v1/acquire",
       "{}",
       {{"Authorization", ""}},
       401,
       "unauthorized"},
      {"another scheme",
       "POST",
       begin,
       good,
       {{"Authorization", "Basic token-1"}},
       401,
       "unauthorized"},
      {"an unknown task",
       "POST",
       "/api/runner/v1/tasks/task-99/begin",
       good,
       {},
       404,
       "task_not_found"},
      {"an unknown report kind",
       "POST",
       "/api/runner/v1/tasks/" + task + "/finish",
       good,
       {},
       404,
       "report_kind_unknown"},
      {"an unknown route", "POST", "/api/runner/v2/acquire", "{}", {}, 404, "not_found"},
      {"a GET of the API", "GET", "/api/runner/v1/acquire", "", {}, 405, "method_not_allowed"},
      {"another host name",
       "POST",
       begin,
       good,
       {{"Host", "localhost:" + std::to_string(service_->Port())}},
       403,
       "invalid_host"},
      {"a page of another origin",
       "POST",
       begin,
       good,
       {{"Origin", "http://evil.test"}},
       403,
       "origin_denied"},
      {"a 9 MiB body",
       "POST",
       begin,
       R"({"lease_id":")" + lease + R"(","code":")" + std::string(9 << 20, 'x') + R"("})",
       {},
       413,
       ""},
  };
  // Taken after Acquire, so the lease it granted is already part of the text compared below.
  const std::string before = Snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<platform::HttpClientReply> reply = Raw(c.method, c.path, c.body, c.headers);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, c.status);
    // A case with an empty code checks only the status and the cache header.
    if (!c.code.empty()) {
      EXPECT_EQ(reply->body, R"({"error":")" + c.code + R"("})");
      EXPECT_EQ(reply->headers.Get("Content-Type").value_or(""), "application/json");
    }
    EXPECT_EQ(reply->headers.Get("Cache-Control").value_or(""), "no-store");
  }
  EXPECT_EQ(Snapshot(), before);

  // The same report, well formed, goes through.
  Result<platform::HttpClientReply> ok = Raw("POST", begin, good);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->status, 200);
  // Shows that the comparison above means something: the same kind of request, once accepted, does
  // alter the snapshot.
  EXPECT_NE(Snapshot(), before);
}

TEST_F(ServiceTest, TheStatusPageShowsTasksReportsAndRecordsUnderTheLocalPageHeaders) {
  operations::Workflow w = vantorra::testing::OrderCollectionWorkflow();
  // Markup in the name tests the escaping: it must show up as text, and no raw "<b>" may appear
  // anywhere in the page.
  w.Name = "Coleta <b>&</b>";
  const std::string task = f_.Queue(w);
  Result<Assignment> a = control_.Acquire(ctx_);
  ASSERT_TRUE(a) << a.error();
  const std::string lease = a->Task.Lease;
  for (std::int64_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(control_.Report(ctx_, task, "begin", {.Lease = lease, .Index = i}));
    ASSERT_TRUE(control_.Report(ctx_, task, "receipt", {.Lease = lease, .Index = i}));
  }
  // Step 2 is left open with one page and no receipt, so the page has both a running collection
  // and its records to show.
  ASSERT_TRUE(control_.Report(ctx_, task, "begin", {.Lease = lease, .Index = 2}));
  ASSERT_TRUE(control_.Report(ctx_, task, "page",
                              {.Page = OrdersPage(1, {"578120349911", "578120349912"}, false),
                               .Lease = lease,
                               .Index = 2}));

  // The status page answers without a token, unlike the runner API.
  Result<platform::HttpClientReply> page = Raw("GET", "/", "", {{"Authorization", ""}});
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->headers.Get("Content-Type").value_or(""), "text/html; charset=utf-8");
  EXPECT_EQ(page->headers.Get("X-Content-Type-Options").value_or(""), "nosniff");
  EXPECT_EQ(page->headers.Get("X-Frame-Options").value_or(""), "DENY");
  EXPECT_EQ(page->headers.Get("Cache-Control").value_or(""), "no-store");
  const std::string csp(page->headers.Get("Content-Security-Policy").value_or(""));
  EXPECT_THAT(csp, HasSubstr("default-src 'none'"));
  // The style is allowed by its hash, and with default-src 'none' and no script-src no script can
  // run.
  EXPECT_THAT(csp, HasSubstr("style-src 'sha256-"));
  EXPECT_THAT(csp, Not(HasSubstr("script-src")));

  const std::string& html = page->body;
  EXPECT_THAT(html, HasSubstr("http-equiv=\"refresh\""));
  EXPECT_THAT(html, HasSubstr(task));
  EXPECT_THAT(html, HasSubstr("Coleta &lt;b&gt;&amp;&lt;/b&gt;"));
  EXPECT_THAT(html, Not(HasSubstr("<b>")));
  EXPECT_THAT(html, HasSubstr("page 1: 2 record(s)"));
  EXPECT_THAT(html, HasSubstr("578120349912"));
  EXPECT_THAT(html, HasSubstr("not the production control plane"));
  // The reports in arrival order.
  const std::size_t first_begin = html.find("<td>begin</td>");
  const std::size_t first_page = html.find("<td>page</td>");
  ASSERT_NE(first_begin, std::string::npos);
  ASSERT_NE(first_page, std::string::npos);
  // Step 0's begin was reported long before the page of step 2, so its cell must come first in the
  // HTML.
  EXPECT_LT(first_begin, first_page);

  // The Host must match with its port, so a bare "localhost" is refused on the status page as
  // well.
  Result<platform::HttpClientReply> other = Raw("GET", "/", "", {{"Host", "localhost"}});
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(other->status, 403);
  Result<platform::HttpClientReply> post = Raw("POST", "/", "{}");
  ASSERT_TRUE(post) << post.error();
  EXPECT_EQ(post->status, 405);
}

}  // namespace
}  // namespace vantorra::devplane
