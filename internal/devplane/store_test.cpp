// The store's leases, reports and pages, on a clock the tests move: no test waits for a lease
// to run out.
#include "internal/devplane/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/devplane/schema.h"
#include "internal/devplane/test_support.h"
#include "internal/operations/policy.h"
#include "internal/operations/validation.h"
#include "internal/testing/workflows.h"

namespace vantorra::devplane {
namespace {

using namespace std::chrono_literals;
using operations::HumanState;
using operations::RunnerRequest;
namespace json = platform::json;
using ::testing::ElementsAre;
namespace json = platform::json;
using platform::CodeOf;
using test::OrdersPage;
using test::StoreFixture;
using vantorra::testing::OrderCollectionWorkflow;
using vantorra::testing::OrderReadingWorkflow;

// The collection workflow's steps: open 0, orders-ready 1, collect 2, close 3.
constexpr std::int64_t kCollect = 2;

// GoogleTest builds a new fixture for each test, so tasks, leases and clock moves never carry over
// from one test to the next. The helpers build on one another: Acquire hands out an Assignment,
// Report sends a request under that assignment's lease, and Through and Page go through Report. A
// test that keeps an old Assignment therefore goes on sending its old lease, which is how the
// stale cases are made.
class StoreTest : public ::testing::Test {
 protected:
  StoreTest() {
    // EXPECT is used here because a constructor cannot contain ASSERT, which returns from the
    // function. runner-1 is used below without being registered here, so it has to come from f_.
    EXPECT_TRUE(f_.store->PutRunner("runner-2", "token-2"));
    EXPECT_TRUE(f_.store->Heartbeat("runner-2", test::DemoHeartbeat()));
  }

  // A failed call marks the test as failed and still yields an empty Assignment. An empty Task.ID
  // is also what the tests expect when there is no work to hand out, so comparing the ID with ""
  // means "nothing offered".
  Assignment Acquire(const std::string& runner) {
    Result<Assignment> a = f_.store->Acquire(runner);
    EXPECT_TRUE(a) << a.error();
    return a.value_or(Assignment{});
  }
  // The request is taken by value so that its Lease can be filled in from the assignment. Whatever
  // lease the caller set is overwritten; a test that needs a wrong one has to call the store
  // directly.
  Result<std::string> Report(const std::string& runner, const Assignment& a, std::string kind,
                             RunnerRequest request = {}) {
    request.Lease = a.Task.Lease;
    return f_.store->Report(runner, a.Task.ID, kind, request);
  }
  // Reports begin and receipt for the steps before `step`.
  void Through(const std::string& runner, const Assignment& a, std::int64_t step) {
    // The loop starts at the step the assignment was handed out with, and that value does not move
    // as reports go in. With a fresh assignment and step 2 it sends begin 0, receipt 0, begin 1,
    // receipt 1, and leaves step 2 current but not begun.
    for (std::int64_t i = a.Task.Step; i < step; ++i) {
      // ASSERT leaves this helper but not the test that called it, so after a failure here the
      // test runs on and may report further errors that follow from the first.
      ASSERT_TRUE(Report(runner, a, "begin", {.Index = i}));
      ASSERT_TRUE(Report(runner, a, "receipt", {.Index = i, .Count = 0}));
    }
  }
  // The step is fixed to kCollect, so this helper fits the collection workflow, whose step 2 must
  // have been begun first. A refusal is passed on as the error, which lets a test read its code
  // with CodeOf; an accepted page gives the summary decoded from the reply.
  Result<CollectionSummary> Page(const std::string& runner, const Assignment& a,
                                 const operations::DataPage& page) {
    Result<std::string> reply = Report(runner, a, "page", {.Page = page, .Index = kCollect});
    if (!reply) return platform::Fail(std::move(reply.error()));
    return json::Read<CollectionSummary>(*reply);
  }
  // Joins the status and the error code with a space, as in "running challenge_unknown", and
  // leaves the space out when there is no code. A task that cannot be read gives "?".
  std::string Status(const std::string& task) {
    Result<TaskRow> t = f_.store->Task(task);
    return t ? t->status + (t->error_code.empty() ? "" : " " + t->error_code) : "?";
  }
  // Lists the kinds in the order the store returns the reports. A failed read gives an empty list,
  // so a test interested in the error itself calls Reports.
  std::vector<std::string> Kinds(const std::string& task) {
    std::vector<std::string> out;
    for (const ReportRow& r : f_.store->Reports(task).value_or(std::vector<ReportRow>{}))
      out.push_back(r.kind);
    return out;
  }

  // Holds the store together with the clock, signing key and folder that the tests reach into.
  // Time passes for the leases when a test advances f_.clock.
  StoreFixture f_;
};

TEST_F(StoreTest, AcquireLeasesQueuedTasksOldestFirstOnePerRunner) {
  const std::string first = f_.Queue(OrderReadingWorkflow());
  const std::string second = f_.Queue(OrderCollectionWorkflow());

  Assignment a = Acquire("runner-1");
  EXPECT_EQ(a.Task.ID, first);
  EXPECT_EQ(a.Task.Step, 0);
  EXPECT_EQ(a.Task.Attempts, 1);
  EXPECT_EQ(a.Task.Status, "running");
  EXPECT_EQ(a.Task.RunnerID, "runner-1");
  EXPECT_FALSE(a.Task.Lease.empty());
  // The lease runs 30 seconds from the moment of the request, on the fixture's clock; the expiry
  // tests below rest on this length.
  EXPECT_TRUE(a.Task.LeaseUntil.Equal(f_.clock.now.Add(30s)));
  EXPECT_EQ(a.Task.Origin, test::kOrigin);
  EXPECT_EQ(a.Account.NativeID, "1");
  EXPECT_EQ(a.Account.Name, "Loja Demo · demo") << "the account as the runner announced it";
  EXPECT_TRUE(a.Account.Launchable);
  // The assignment passes the runner's own checks with the paired key.
  const std::string key = f_.key->PublicKeyBase64();
  EXPECT_TRUE(operations::VerifyWorkflow(key, a.Workflow));
  // The envelope is checked against the fixture's clock, the same one it was issued on, so the
  // result does not depend on the real time.
  EXPECT_TRUE(operations::Authorize(key, f_.clock.now, a.Envelope, a.Task, a.Workflow));

  EXPECT_EQ(Acquire("runner-2").Task.ID, second);
  EXPECT_EQ(Acquire("runner-2").Task.ID, second) << "asking again ends and renews its own lease";
  // The call inside this check is itself the third lease: the two before it were attempts 1 and 2.
  // Adding or removing an Acquire for runner-2 above changes the expected number.
  EXPECT_EQ(Acquire("runner-2").Task.Attempts, 3);
  EXPECT_EQ(Status(first), "running") << "the other runner's task is untouched";
}

TEST_F(StoreTest, ALeaseWithoutReportsFor30SecondsIsReleasedAndTheTaskOfferedAgainAtItsStep) {
  const std::string task = f_.Queue(OrderCollectionWorkflow());
  Assignment a = Acquire("runner-1");
  Through("runner-1", a, kCollect);
  ASSERT_TRUE(Report("runner-1", a, "begin", {.Index = kCollect}));
  ASSERT_TRUE(Page("runner-1", a, OrdersPage(1, {"101", "102"}, false)));

  // Every report renews the lease: 29 s, a heartbeat, 29 s more and it still holds.
  f_.clock.Advance(29s);
  ASSERT_TRUE(Report("runner-1", a, "heartbeat"));
  // 58 seconds have now passed since the lease was taken, well over its 30, so it can hold only
  // because the heartbeat at 29 s moved its end to 59 s.
  f_.clock.Advance(29s);
  EXPECT_EQ(Acquire("runner-2").Task.ID, "") << "the lease still holds";
  // Together with the 29 s before it this makes 30.001 s since the last heartbeat, just past the
  // end of the lease.
  f_.clock.Advance(1s + 1ms);

  Assignment again = Acquire("runner-2");
  EXPECT_EQ(again.Task.ID, task);
  EXPECT_EQ(again.Task.Step, kCollect) << "offered again at the step that was running";
  EXPECT_EQ(again.Task.Attempts, 2);
  // Attempts counts the lease just given, while Used here counts the one before it: 2 and 1.
  EXPECT_EQ(again.Envelope.Used, 1);
  EXPECT_NE(again.Task.Lease, a.Task.Lease);
  // Steps 0 and 1 have receipts. Step 2 was begun and even delivered a page, but without a receipt
  // it is not among the finished steps, so it is the step to run again.
  ASSERT_EQ(again.Task.Steps.size(), 2u) << "the receipts so far";
  EXPECT_EQ(again.Task.Steps[1].Index, 1);
  EXPECT_EQ(again.Task.Steps[1].Action, "wait");
  ASSERT_TRUE(again.Task.Collection);
  EXPECT_EQ(again.Task.Collection->Pages, 1) << "the pages accepted before";

  // The old lease is refused, which makes its runner stop; nothing of it is stored.
  const std::size_t reports = Kinds(task).size();
  EXPECT_EQ(CodeOf(Report("runner-1", a, "heartbeat")), "lease_stale");
  EXPECT_EQ(CodeOf(Page("runner-1", a, OrdersPage(2, {"103"}, true))), "lease_stale");
  EXPECT_EQ(Kinds(task).size(), reports);

  // The new holder resends page 1 and goes on.
  ASSERT_TRUE(Report("runner-2", again, "begin", {.Index = kCollect}));
  Result<CollectionSummary> resent = Page("runner-2", again, OrdersPage(1, {"101", "102"}, false));
  ASSERT_TRUE(resent) << resent.error();
  // Page 1 was already accepted under the old lease, so the identical copy leaves the count of
  // pages at 1. The final count of 3 is then 101 and 102 from page 1 plus 103 from page 2.
  EXPECT_EQ(resent->Pages, 1);
  Result<CollectionSummary> last = Page("runner-2", again, OrdersPage(2, {"103"}, true));
  ASSERT_TRUE(last) << last.error();
  EXPECT_TRUE(last->Complete);
  EXPECT_EQ(last->Count, 3);
}

TEST_F(StoreTest, AReportAfterTheLeaseRanOutIsRefusedAndTheTaskQueuedAgain) {
  const std::string task = f_.Queue(OrderReadingWorkflow());
  Assignment a = Acquire("runner-1");
  // Exactly the length of the lease: the instant LeaseUntil names already counts as expired,
  // whereas 29 s still held in the test above.
  f_.clock.Advance(30s);
  // The first late report is told that the lease expired, and by the time it returns the task is
  // queued again. That takes the lease off the task, so the same report sent once more matches no
  // lease and gets lease_stale.
  EXPECT_EQ(CodeOf(Report("runner-1", a, "begin", {.Index = 0})), "lease_expired");
  EXPECT_EQ(Status(task), "queued");
  EXPECT_EQ(CodeOf(Report("runner-1", a, "begin", {.Index = 0})), "lease_stale");
  EXPECT_EQ(Acquire("runner-1").Task.ID, task);
}

TEST_F(StoreTest, ATaskFailsOnceItsLeasesRanOutMaxAttemptsTimes) {
  const std::string task = f_.Queue(OrderReadingWorkflow());
  // 31 s outlasts the 30 s lease, so from the second pass on Acquire finds an expired lease and
  // gives the task out again. The leases start at 0, 31 and 62 s; the request at 93 s finds three
  // attempts used and fails the task. That is far short of the hour after which the authorisation
  // would end it with another code.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    EXPECT_EQ(Acquire("runner-1").Task.Attempts, attempt);
    f_.clock.Advance(31s);
  }
  EXPECT_EQ(Acquire("runner-1").Task.ID, "");
  EXPECT_EQ(Status(task), "failed lease_expired");
}

TEST_F(StoreTest, AnExpiredAuthorisationFailsTheTaskInsteadOfOfferingIt) {
  const std::string task = f_.Queue(OrderReadingWorkflow());
  // The task was never leased, so no attempt is spent here; the age of its authorisation alone
  // ends it. The request for work both finds this out and records the failure.
  f_.clock.Advance(3601s);
  EXPECT_EQ(Acquire("runner-1").Task.ID, "");
  EXPECT_EQ(Status(task), "failed authorization_expired");
}

TEST_F(StoreTest, TheLastReceiptCompletesTheTaskAndEndsItsLease) {
  const std::string task = f_.Queue(OrderReadingWorkflow());
  Assignment a = Acquire("runner-1");
  // The reading workflow has steps 0 to 3, so going through to 4 sends the receipt of the last
  // one. That makes four pairs of begin and receipt, the eight reports listed below.
  Through("runner-1", a, 4);
  EXPECT_EQ(Status(task), "completed");
  EXPECT_THAT(Kinds(task), ElementsAre("begin", "receipt", "begin", "receipt", "begin", "receipt",
                                       "begin", "receipt"));
  // A last lease heartbeat is answered; nothing else is taken.
  Result<std::string> beat = Report("runner-1", a, "heartbeat");
  ASSERT_TRUE(beat) << beat.error();
  // A step_index of 4 is one past the last step, 3, and so means that no step is left to run.
  EXPECT_EQ(*beat, R"({"status":"completed","step_index":4})");
  EXPECT_EQ(CodeOf(Report("runner-1", a, "begin", {.Index = 3})), "task_finished");
  EXPECT_EQ(Acquire("runner-1").Task.ID, "") << "a completed task is never offered again";
}

TEST_F(StoreTest, AnExceptionOpensACaseAndTheTaskFailsOnlyWhenItsLeaseEnds) {
  const std::string task = f_.Queue(OrderReadingWorkflow());
  Assignment a = Acquire("runner-1");
  Through("runner-1", a, 2);
  ASSERT_TRUE(Report("runner-1", a, "begin", {.Index = 2}));
  // A code outside the known step codes is refused before it has any effect: no case is opened, as
  // the next check shows, and the valid exception after it starts from a clean state.
  EXPECT_EQ(CodeOf(Report("runner-1", a, "exception", {.Code = "not_a_step_code"})),
            "exception_code_invalid");
  EXPECT_THAT(f_.store->Case(task).value(), std::nullopt);
  ASSERT_TRUE(Report("runner-1", a, "exception", {.Code = "challenge_unknown"}));
  // The exception records its code on the task at once but leaves it running, because the runner
  // keeps its lease while it waits for a person.
  EXPECT_EQ(Status(task), "running challenge_unknown");
  EXPECT_TRUE(Report("runner-1", a, "repair", {.Index = 2}));

  // The wait's heartbeat reads the case.
  Result<std::string> beat = Report("runner-1", a, "heartbeat", {.Session = "session-1"});
  ASSERT_TRUE(beat) << beat.error();
  Result<HumanState> human = json::Read<HumanState>(*beat);
  ASSERT_TRUE(human) << human.error();
  EXPECT_EQ(human->Status, "needs_human");
  EXPECT_EQ(human->Step, 2);
  EXPECT_EQ(human->TicketStatus, "open");
  EXPECT_FALSE(human->TicketID.empty());
  EXPECT_TRUE(human->HandoffMode.empty());
  EXPECT_TRUE(human->TicketExpiresAt.After(f_.clock.now));
  Result<std::optional<HumanCase>> open = f_.store->Case(task);
  ASSERT_TRUE(open && *open);
  EXPECT_EQ((*open)->session_id, "session-1");
  EXPECT_EQ((*open)->code, "challenge_unknown");

  // The runner gave up (it asks for work again): the task fails with the step's code.
  EXPECT_EQ(Acquire("runner-1").Task.ID, "");
  EXPECT_EQ(Status(task), "failed challenge_unknown");
  EXPECT_THAT(f_.store->Case(task).value(), std::nullopt);
  EXPECT_EQ(CodeOf(Report("runner-1", a, "heartbeat")), "task_failed");
  const std::vector<std::string> kinds = Kinds(task);
  // If the heartbeat refused with task_failed had been stored, it would be the last entry and push
  // the exception out of these three.
  EXPECT_THAT(std::vector<std::string>(kinds.end() - 3, kinds.end()),
              ElementsAre("exception", "repair", "heartbeat"));
  std::vector<ReportRow> reports = f_.store->Reports(task).value();
  // Third from the end is the exception. Its request carried no Index, so the 2 stored here comes
  // from the task's current step.
  EXPECT_EQ(reports[reports.size() - 3].step_index, 2) << "an exception is of the current step";
}

TEST_F(StoreTest, TheHumanProcessReachesTheRunnerThroughTheHeartbeatAndEndsWithItsResume) {
  const std::string task = f_.Queue(OrderReadingWorkflow());
  Assignment a = Acquire("runner-1");
  // Step 0 is finished, which leaves step 1 current; the case opened below belongs to that step
  // even though no begin was reported for it.
  Through("runner-1", a, 1);
  EXPECT_EQ(CodeOf(f_.store->ClaimTicket(task, "relay")), "human_case_not_found");
  ASSERT_TRUE(Report("runner-1", a, "exception", {.Code = "challenge_unknown"}));
  // Sends one heartbeat as the waiting runner and decodes the state in the reply. Each call is a
  // new report that also renews the lease, so two calls in a row are two answers and not two looks
  // at the same one.
  auto beat = [&] {
    Result<std::string> reply = Report("runner-1", a, "heartbeat", {.Session = "session-1"});
    EXPECT_TRUE(reply) << reply.error();
    return json::Read<HumanState>(reply.value_or("{}")).value_or(HumanState{});
  };

  EXPECT_EQ(CodeOf(f_.store->ClaimTicket(task, "window")), "handoff_mode_invalid");
  EXPECT_EQ(CodeOf(f_.store->ClaimTicket("task-9", "relay")), "task_not_found");
  Result<TicketClaim> claim = f_.store->ClaimTicket(task, "relay");
  ASSERT_TRUE(claim) << claim.error();
  EXPECT_EQ(claim->relay_token.size(), 64u);
  HumanState human = beat();
  EXPECT_EQ(human.TicketStatus, "claimed");
  EXPECT_EQ(human.HandoffMode, "relay");
  ASSERT_EQ(human.OperatorSessionID, claim->human.operator_session_id);
  // Once the runner confirmed the operator session it is no longer offered.
  ASSERT_TRUE(f_.store->ConfirmOperatorSession("runner-1", human.OperatorSessionID));
  EXPECT_EQ(beat().OperatorSessionID, "");
  EXPECT_EQ(beat().Status, "needs_human");

  // With no step named, the assertion applies to the step the case is at, which the next heartbeat
  // gives as 1.
  Result<HumanCase> asserted = f_.store->Assert(task, std::nullopt);
  ASSERT_TRUE(asserted) << asserted.error();
  human = beat();
  EXPECT_EQ(human.Status, "awaiting_assertion");
  EXPECT_EQ(human.Step, 1);
  EXPECT_EQ(human.AssertionID, asserted->assertion_id);

  // A failed check sends the case back to the person, without the assertion.
  ASSERT_TRUE(Report("runner-1", a, "exception", {.Code = "assertion_failed"}));
  human = beat();
  EXPECT_EQ(human.Status, "needs_human");
  EXPECT_EQ(human.AssertionID, "");
  EXPECT_EQ(human.TicketStatus, "claimed");
  // assertion_failed does not replace the code the case was opened with; the task still shows
  // challenge_unknown.
  EXPECT_EQ(Status(task), "running challenge_unknown");

  // The failed check dropped the earlier assertion, so a new one is needed before the runner can
  // resume.
  asserted = f_.store->Assert(task, std::nullopt);
  ASSERT_TRUE(asserted);
  // The assertion id and the step must both match the open case. The first request names an
  // unknown assertion for the right step, the second the right assertion for step 2 while the case
  // is at 1. Neither uses up the assertion, since the matching request after them succeeds.
  EXPECT_EQ(CodeOf(Report("runner-1", a, "assert-resume",
                          {.AssertionID = "assertion-0", .Index = 1, .Code = "asserted"})),
            "assertion_stale");
  EXPECT_EQ(CodeOf(Report("runner-1", a, "assert-resume",
                          {.AssertionID = asserted->assertion_id, .Index = 2})),
            "assertion_stale");
  ASSERT_TRUE(Report("runner-1", a, "assert-resume",
                     {.AssertionID = asserted->assertion_id, .Index = 1, .Code = "asserted"}));
  EXPECT_EQ(Status(task), "running");
  EXPECT_THAT(f_.store->Case(task).value(), std::nullopt);
  human = beat();
  EXPECT_EQ(human.Status, "running");
  // A confirmed assertion finishes the step without a receipt and moves the task from 1 to 2.
  EXPECT_EQ(human.Step, 2);
  EXPECT_EQ(human.TicketID, "");
}

TEST_F(StoreTest, AnAssertionNamesItsStepAndResumeMovesTheCaseOnWithoutTheRunner) {
  const std::string task = f_.Queue(OrderReadingWorkflow());
  Assignment a = Acquire("runner-1");
  Through("runner-1", a, 2);
  // No case is open yet, so here this code opens one. In the test above the same code, sent during
  // an open case, sent that case back to the person instead.
  ASSERT_TRUE(Report("runner-1", a, "exception", {.Code = "assertion_failed"}));
  // The task is at step 2 but the assertion names step 1. The store keeps the step as given and
  // passes it on in the heartbeat, leaving the comparison to the runner.
  ASSERT_TRUE(f_.store->Assert(task, 1));
  Result<std::string> reply = Report("runner-1", a, "heartbeat");
  ASSERT_TRUE(reply);
  EXPECT_EQ(json::Read<HumanState>(*reply)->Step, 1) << "the runner finds it stale";
  EXPECT_EQ(CodeOf(f_.store->Resume("task-9")), "task_not_found");
  // Resume needs no report from the runner: it closes the case and moves the task from step 2 to
  // 3. With the case gone, a second call has nothing to resume.
  ASSERT_TRUE(f_.store->Resume(task));
  EXPECT_EQ(Status(task), "running");
  EXPECT_EQ(f_.store->Task(task)->step_index, 3);
  EXPECT_EQ(CodeOf(f_.store->Resume(task)), "human_case_not_found");

  // Moving on past the last step completes the task.
  ASSERT_TRUE(Report("runner-1", a, "begin", {.Index = 3}));
  ASSERT_TRUE(Report("runner-1", a, "exception", {.Code = "close_unconfirmed"}));
  // Step 3 is the last, so moving on leaves no step to run. The runner's next report is then
  // refused as task_finished and not as a stale lease.
  ASSERT_TRUE(f_.store->Resume(task));
  EXPECT_EQ(Status(task), "completed");
  EXPECT_EQ(CodeOf(Report("runner-1", a, "begin", {.Index = 3})), "task_finished");
}

TEST_F(StoreTest, TheRelayIsRedeemedOnceWithTheClaimsTokenAndItsSessionIsChecked) {
  const std::string task = f_.Queue(OrderReadingWorkflow());
  Assignment a = Acquire("runner-1");
  Through("runner-1", a, 1);
  ASSERT_TRUE(Report("runner-1", a, "exception", {.Code = "challenge_unknown"}));
  Result<TicketClaim> claim = f_.store->ClaimTicket(task, "relay");
  ASSERT_TRUE(claim);
  const std::string token = claim->relay_token;
  EXPECT_EQ(CodeOf(Report("runner-1", a, "redeem", {.Relay = token})), "relay_invalid")
      << "no browser session is known before the wait's heartbeat";
  ASSERT_TRUE(Report("runner-1", a, "heartbeat", {.Session = "session-1"}));
  std::string wrong = token;  // one digit off, whatever the token's first digit is
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  // A wrong token is refused without spending the right one, which the next request still redeems.
  // The same holds for the earlier attempt before the session was known.
  EXPECT_EQ(CodeOf(Report("runner-1", a, "redeem", {.Relay = wrong})), "relay_invalid");

  Result<std::string> reply = Report("runner-1", a, "redeem", {.Relay = token});
  ASSERT_TRUE(reply) << reply.error();
  Result<json::Value> v = json::Parse(*reply);
  ASSERT_TRUE(v && v->IsObject());
  EXPECT_EQ(v->Find("session_id")->AsString(), "session-1");
  // Redeeming trades the token for a separate relay session with its own end time. The two are not
  // interchangeable: the checks below accept the session and refuse the token.
  const std::string relay_session = v->Find("relay_session")->AsString();
  EXPECT_EQ(relay_session.size(), 64u);
  EXPECT_TRUE(
      platform::Time::Parse(v->Find("relay_session_expires_at")->AsString())->After(f_.clock.now));
  EXPECT_EQ(CodeOf(Report("runner-1", a, "redeem", {.Relay = token})), "relay_invalid")
      << "the token is spent";

  EXPECT_TRUE(Report("runner-1", a, "relay-check", {.Relay = relay_session}));
  EXPECT_EQ(CodeOf(Report("runner-1", a, "relay-check", {.Relay = token})), "relay_invalid");
  // Opening the ticket again ends the relay access.
  ASSERT_TRUE(f_.store->OpenTicket(task));
  EXPECT_EQ(CodeOf(Report("runner-1", a, "relay-check", {.Relay = relay_session})),
            "relay_invalid");
  // No token or relay session is kept in the reports.
  const std::vector<ReportRow> reports = f_.store->Reports(task).value();
  // The redeem and relay-check requests above were sent with Relay filled in, so a stored copy can
  // be empty only if the value was removed before it was written.
  for (const ReportRow& r : reports) {
    EXPECT_EQ(r.request.Relay, "") << r.kind;
  }
}

TEST_F(StoreTest, RefusedReportsChangeNothing) {
  const std::string task = f_.Queue(OrderCollectionWorkflow());
  Assignment a = Acquire("runner-1");
  ASSERT_TRUE(Report("runner-1", a, "begin", {.Index = 0}));
  // A full call and the code it must be refused with. The runner and lease are part of the row
  // because the Report helper would replace the lease.
  struct Case {
    std::string name;
    std::string runner;
    std::string task;
    std::string kind;
    RunnerRequest request;
    std::string code;
  };
  // Where a row is not about the lease it carries the valid one, so that the refusal comes from
  // the fault its name describes. The workflow's steps are 0 to 3, which makes 4 and -1 the
  // nearest indexes outside it; the task stands at step 0, so step 2 has not been begun.
  const std::vector<Case> cases = {
      {"unknown task", "runner-1", "task-99", "begin", {.Lease = a.Task.Lease}, "task_not_found"},
      {"unknown kind", "runner-1", task, "finish", {.Lease = a.Task.Lease}, "report_kind_unknown"},
      {"no lease", "runner-1", task, "begin", {}, "lease_stale"},
      {"another lease", "runner-1", task, "begin", {.Lease = "lease-0"}, "lease_stale"},
      {"another runner", "runner-2", task, "begin", {.Lease = a.Task.Lease}, "lease_stale"},
      {"a step past the last",
       "runner-1",
       task,
       "begin",
       {.Lease = a.Task.Lease, .Index = 4},
       "step_index_invalid"},
      {"a negative step",
       "runner-1",
       task,
       "receipt",
       {.Lease = a.Task.Lease, .Index = -1},
       "step_index_invalid"},
      {"a page of a step that does not collect",
       "runner-1",
       task,
       "page",
       {.Page = OrdersPage(1, {"1"}, true), .Lease = a.Task.Lease, .Index = 0},
       "step_index_invalid"},
      {"a page of a step not begun",
       "runner-1",
       task,
       "page",
       {.Page = OrdersPage(1, {"1"}, true), .Lease = a.Task.Lease, .Index = kCollect},
       "step_index_invalid"},
  };
  const std::vector<std::string> before = Kinds(task);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CodeOf(f_.store->Report(c.runner, c.task, c.kind, c.request)), c.code);
  }
  // Checked once after the loop, so it covers the rows together: the single begin from before is
  // still the only report, and the task has not left step 0.
  EXPECT_EQ(Kinds(task), before);
  EXPECT_EQ(f_.store->Task(task)->step_index, 0);
}

TEST_F(StoreTest, PagesAreKeptOnceAndAnsweredWithTheRunningSummary) {
  const std::string task = f_.Queue(OrderCollectionWorkflow());
  Assignment a = Acquire("runner-1");
  Through("runner-1", a, kCollect);
  ASSERT_TRUE(Report("runner-1", a, "begin", {.Index = kCollect}));

  Result<CollectionSummary> one = Page("runner-1", a, OrdersPage(1, {"101", "102"}, false));
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(one->Pages, 1);
  EXPECT_EQ(one->Count, 2);
  EXPECT_FALSE(one->Complete);
  Result<CollectionSummary> again = Page("runner-1", a, OrdersPage(1, {"101", "102"}, false));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *one) << "an identical page sent again changes nothing";
  // Three ways to be refused: page 1 again with other content, a new page holding record 102 that
  // page 1 already has, and a page whose stated count of 5 does not fit its one record.
  EXPECT_EQ(CodeOf(Page("runner-1", a, OrdersPage(1, {"101"}, false))), "collection_page_repeated");
  EXPECT_EQ(CodeOf(Page("runner-1", a, OrdersPage(2, {"102"}, true))),
            "collection_record_conflict");
  operations::DataPage forged = OrdersPage(2, {"103"}, true);
  forged.Count = 5;
  EXPECT_EQ(CodeOf(Page("runner-1", a, forged)), "collection_page_invalid");

  // Page 2 was refused twice just before, yet is accepted here, so a refused page does not take up
  // its number or its records. As it is marked as the last, page 3 is refused afterwards.
  Result<CollectionSummary> done = Page("runner-1", a, OrdersPage(2, {"103"}, true));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->Pages, 2);
  EXPECT_EQ(done->Count, 3);
  EXPECT_TRUE(done->Complete);
  EXPECT_EQ(CodeOf(Page("runner-1", a, OrdersPage(3, {"104"}, true))), "collection_page_changed");

  Result<std::vector<RecordRow>> records = f_.store->Records(task);
  ASSERT_TRUE(records) << records.error();
  std::vector<std::string> ids;
  // Each record is written with the page it came from, so the check also shows that resending page
  // 1 did not store 101 and 102 twice.
  for (const RecordRow& r : *records)
    ids.push_back(std::to_string(r.page) + ":" + r.id);
  EXPECT_THAT(ids, ElementsAre("1:101", "1:102", "2:103"));
  EXPECT_EQ(f_.store->Summary(task).value(), *done);
  // Three page reports stand for two pages: the identical resend of page 1 is kept as a report
  // although it adds no records.
  EXPECT_THAT(Kinds(task),
              ElementsAre("begin", "receipt", "begin", "receipt", "begin", "page", "page", "page"))
      << "refused pages are not stored";
  EXPECT_EQ(f_.store->Task(task)->records, 3);
}

TEST_F(StoreTest, TheEnvelopesRecordLimitBoundsTheCollection) {
  operations::Workflow w = OrderCollectionWorkflow();
  // The task is prepared by hand and not with f_.Queue, in order to set its record limit to 2.
  Result<NewTask> prepared = PrepareTask(*f_.key, w,
                                         {.account = "1",
                                          .origin = std::string(test::kOrigin),
                                          .max_records = 2,
                                          .now = f_.clock.now});
  ASSERT_TRUE(prepared) << prepared.error();
  ASSERT_TRUE(f_.store->Enqueue(*prepared));
  Assignment a = Acquire("runner-1");
  Through("runner-1", a, kCollect);
  ASSERT_TRUE(Report("runner-1", a, "begin", {.Index = kCollect}));
  ASSERT_TRUE(Page("runner-1", a, OrdersPage(1, {"1", "2"}, false)));
  // Page 1 filled the limit of 2 exactly and was accepted; one more record would make 3, so the
  // page is refused.
  EXPECT_EQ(CodeOf(Page("runner-1", a, OrdersPage(2, {"3"}, true))), "collection_limit_reached");
}

TEST_F(StoreTest, HeartbeatsAreCheckedBeforeTheyAreStored) {
  // Starts from a fresh copy of the accepted document and applies a single change, so a refused
  // row can be traced to that change.
  auto with = [](auto change) {
    runner::Heartbeat doc = test::DemoHeartbeat();
    change(doc);
    return doc;
  };
  struct Case {
    std::string name;
    runner::Heartbeat doc;
    bool accepted;
  };
  // An empty list and a missing one are different things here: a runner without accounts is
  // accepted, while a null account list is refused.
  const std::vector<Case> cases = {
      {"the runner's own document", test::DemoHeartbeat(), true},
      {"no accounts, as when the bridge is down",
       with([](auto& d) { d.Accounts = json::List<operations::Account>::Empty(); }), true},
      {"the smallest step-down", with([](auto& d) {
         d.InspectionVersions = {"tiktok-orders.v2", "tiktok-orders.v3-login",
                                 "tiktok-orders.v4-br", "tiktok-products.v2-br"};
       }),
       true},
      {"another protocol", with([](auto& d) { d.Protocol = "workbench.v1"; }), false},
      {"no version", with([](auto& d) { d.Version = ""; }), false},
      {"no runner client", with([](auto& d) { d.Clients.erase(d.Clients.begin()); }), false},
      {"the account list missing", with([](auto& d) { d.Accounts.SetNull(); }), false},
      {"an account without a numeric id", with([](auto& d) { d.Accounts[0].NativeID = "x1"; }),
       false},
      {"no inspection version", with([](auto& d) { d.InspectionVersions.SetNull(); }), false},
      {"an unknown inspection version",
       with([](auto& d) { d.InspectionVersions.push_back("tiktok-orders.v9"); }), false},
      {"an inspection version twice",
       with([](auto& d) { d.InspectionVersions.push_back("tiktok-orders.v2"); }), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // CodeOf gives an empty string for a success, so one comparison serves both the accepted and
    // the refused rows.
    EXPECT_EQ(CodeOf(f_.store->Heartbeat("runner-1", c.doc)),
              c.accepted ? "" : "runner_manifest_invalid");
  }
}

TEST_F(StoreTest, OnlyTheHolderOfTheTaskConfirmsItsOperatorSession) {
  const std::string task = f_.Queue(OrderReadingWorkflow());
  Assignment a = Acquire("runner-1");
  ASSERT_TRUE(Report("runner-1", a, "exception", {.Code = "challenge_unknown"}));
  Result<TicketClaim> claim = f_.store->ClaimTicket(task, "local_window");
  ASSERT_TRUE(claim) << claim.error();
  EXPECT_EQ(claim->relay_token, "") << "only a relay claim has a relay token";
  const std::string id = claim->human.operator_session_id;
  // Another runner and an unknown id get the same code, so the answer does not tell whether the
  // session exists. Neither refusal uses it up: the holder confirms it right after.
  EXPECT_EQ(CodeOf(f_.store->ConfirmOperatorSession("runner-2", id)), "operator_session_not_found");
  EXPECT_EQ(CodeOf(f_.store->ConfirmOperatorSession("runner-1", "operator-0")),
            "operator_session_not_found");
  Result<OperatorSession> confirmed = f_.store->ConfirmOperatorSession("runner-1", id);
  ASSERT_TRUE(confirmed) << confirmed.error();
  EXPECT_EQ(confirmed->Status, "confirmed");
  EXPECT_EQ(confirmed->TaskID, task);
  EXPECT_TRUE(confirmed->ConfirmedAt.Equal(f_.clock.now));
  // An hour and a second later the same call by the same runner finds nothing. The 30 s lease,
  // which no report has renewed since, is long over by then as well.
  f_.clock.Advance(3601s);
  EXPECT_EQ(CodeOf(f_.store->ConfirmOperatorSession("runner-1", id)), "operator_session_not_found");
}

TEST_F(StoreTest, EveryReadingOfAnUnknownTaskIsTaskNotFound) {
  // One task is stored, so the refusals below come from the unknown id and not from an empty
  // store.
  f_.Queue(OrderReadingWorkflow());
  EXPECT_EQ(CodeOf(f_.store->Task("task-9")), "task_not_found");
  EXPECT_EQ(CodeOf(f_.store->Reports("task-9")), "task_not_found");
  EXPECT_EQ(CodeOf(f_.store->Records("task-9")), "task_not_found");
  EXPECT_EQ(CodeOf(f_.store->Summary("task-9")), "task_not_found");
  EXPECT_EQ(CodeOf(f_.store->Case("task-9")), "task_not_found");
  EXPECT_EQ(CodeOf(f_.store->Assert("task-9", std::nullopt)), "task_not_found");
}

TEST_F(StoreTest, AStoredReportThatNoLongerDecodesFailsTheReadingsOfIt) {
  const std::string task = f_.Queue(OrderReadingWorkflow());
  Assignment a = Acquire("runner-1");
  Through("runner-1", a, 1);
  // Reads the reports once while they are intact, so that the later failure can be put down to the
  // changed row.
  ASSERT_TRUE(f_.store->Reports(task));
  // A second connection to the store's own file, used to change a row behind the store's back
  // while the store stays open.
  Result<std::unique_ptr<Database>> db = Database::Open(f_.folder->DatabaseFile());
  ASSERT_TRUE(db) << db.error();
  // Only the receipt is damaged and the begin still decodes, yet the whole reading fails: the
  // store returns an error and not a shortened list.
  ASSERT_TRUE((*db)->Exec("UPDATE reports SET body = 'not json' WHERE kind = 'receipt'"));
  EXPECT_EQ(CodeOf(f_.store->Reports(task)), "storage_failed");
  // The runner's next request for work ends its lease and would lease the task again, with the
  // receipt so far.
  EXPECT_EQ(CodeOf(f_.store->Acquire("runner-1")), "storage_failed");
}

TEST_F(StoreTest, RunnersAuthenticateByTokenOnly) {
  EXPECT_EQ(f_.store->AuthenticateRunner("token-1").value_or(""), "runner-1");
  EXPECT_EQ(f_.store->AuthenticateRunner("token-2").value_or(""), "runner-2");
  // The token must match as a whole and in its case: the list tries nothing at all, a prefix, a
  // longer token and another spelling in capitals.
  for (std::string_view wrong : {"", "token-", "token-10", "TOKEN-1"}) {
    EXPECT_EQ(CodeOf(f_.store->AuthenticateRunner(wrong)), "unauthorized") << wrong;
  }
}

// Uses no fixture because it opens, closes and reopens the database file itself.
TEST(StoreFileTest, AReopenedFileHoldsEverythingAndIsMigratedOnce) {
  vantorra::testing::TempDir dir;
  const std::string file = dir.Path("devplane.db");
  std::string task;
  {
    // The store lives in this inner block so that it is destroyed, and its hold on the file ended,
    // before the file is opened again.
    Result<std::unique_ptr<Store>> s = Store::Open(file);
    ASSERT_TRUE(s) << s.error();
    ASSERT_TRUE((*s)->PutRunner("runner-1", "t"));
    Result<std::string> id = (*s)->Enqueue(NewTask{
        .workflow = OrderReadingWorkflow(), .account_native_id = "1", .origin = "https://x.test"});
    ASSERT_TRUE(id) << id.error();
    task = *id;
  }
  Result<std::unique_ptr<Store>> reopened = Store::Open(file);
  ASSERT_TRUE(reopened) << reopened.error();
  Result<std::vector<TaskRow>> tasks = (*reopened)->Tasks();
  ASSERT_TRUE(tasks) << tasks.error();
  ASSERT_EQ(tasks->size(), 1u);
  EXPECT_EQ((*tasks)[0].id, task);
  EXPECT_EQ((*tasks)[0].status, "queued");

  Result<std::unique_ptr<Database>> db = Database::Open(file);
  ASSERT_TRUE(db) << db.error();
  Result<Statement> st = (*db)->Prepare("SELECT COUNT(*), MAX(version) FROM schema_migrations");
  ASSERT_TRUE(st && st->Step().value_or(false));
  // The row count and the highest version are equal when the table holds one row per version. Had
  // the second opening recorded the migrations again, the count would be above the maximum.
  EXPECT_EQ(st->Int(0), SchemaVersion());
  EXPECT_EQ(st->Int(1), SchemaVersion());

  // A file a newer build migrated further is refused.
  ASSERT_TRUE((*db)->Exec("INSERT INTO schema_migrations VALUES (999, 'future', 0)"));
  // Version 999 lies above the version this build knows, and the file is turned away on opening
  // instead of being used with an unknown schema.
  EXPECT_EQ(CodeOf(Store::Open(file)), "storage_schema_newer");
}

}  // namespace
}  // namespace vantorra::devplane
