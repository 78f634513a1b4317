// The wait for a human over the fakes: the heartbeat poll and the human states it acts on, the
// ticket's handover (operator-session confirmation, beginHandoff) and return, the assertion
// check with its locator and expectation, the "command" and "assert-resume" reports, and the
// recovery after a refused resume. The control plane's answers are scripted as one human state
// per task heartbeat; the guard before a page check sends a heartbeat of its own, which takes
// one state too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "contract/manifest.h"
#include "internal/operations/collection.h"
#include "internal/operations/digest.h"
#include "internal/runner/step_test_support.h"

namespace vantorra::runner {
namespace {

using namespace std::chrono_literals;

using operations::HumanState;
using operations::Locator;
using operations::Observation;
using operations::Step;
using platform::CodeOf;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vantorra::testing::FakeBridge;
using vantorra::testing::FakeControlPlane;
using vantorra::testing::kTaskOrigin;
using vantorra::testing::RecordedRequest;
using vantorra::testing::Reply;

std::string ReportRoute(std::string_view kind) {
  return FakeControlPlane::ReportRoute(kind);
}

class HumanWaitTest : public testing::StepFixture {
 protected:
  void SetUp() override {
    StepFixture::SetUp();
    if (HasFatalFailure()) return;
    engine_->Settings.human_poll = 1ms;
    bridge_.AddCapability(std::string(contract::kHandoffCapability));
    ASSERT_TRUE(engine_->Sync(Context::Background()));
    Begin(Leased());  // waiting at its "wait" step; the workflow's "assert" step expects orders
  }

  // Launches `a`'s session at the failed step `index` and publishes the task as waiting.
  void Begin(Assignment a, std::int64_t index = 1) {
    a_ = std::move(a);
    a_.Task.Step = index;
    session_ = Launch(a_);
    platform::CancelFunc replaced =
        engine_->publishActive(Live{.Assignment = a_, .Session = session_, .Human = true});
    replaced();
    cp_.ClearRequests();
    bridge_.ClearRequests();
  }

  const Step& FailedStep() const {
    return a_.Workflow.Steps[static_cast<std::size_t>(a_.Task.Step)];
  }

  // The wait for the failed step, at most 20 s.
  Result<void> Wait(std::string_view code = "challenge_unknown") {
    auto [ctx, end] = platform::WithTimeout(Context::Background(), 20s);
    Result<void> r = engine_->waitHuman(ctx, code, a_, session_, FailedStep());
    end();
    return r;
  }

 public:
  HumanState Claimed(std::string mode = "relay", std::string operator_session = "") const {
    return HumanState{.Status = "needs_human",
                      .TicketStatus = "claimed",
                      .HandoffMode = std::move(mode),
                      .OperatorSessionID = std::move(operator_session),
                      .TicketExpiresAt = platform::Time::Now().Add(10min)};
  }
  HumanState Open() const { return HumanState{.Status = "needs_human", .TicketStatus = "open"}; }
  HumanState Asserted(std::string id, std::int64_t step = -1) const {
    return HumanState{.Status = "awaiting_assertion",
                      .Step = step < 0 ? a_.Task.Step : step,
                      .AssertionID = std::move(id)};
  }
  // An assertion for another step: ends every wait with "assertion_stale".
  HumanState Stale() const { return Asserted("stale", a_.Task.Step + 7); }

 protected:
  // The page check observes `seen` from now on, recording the locators it was asked for.
  void PageShows(Observation seen) {
    engine_->Hooks.observe = [this, seen](const Context&, bool login_tolerated, const Assignment&,
                                          const Session&, const Locator& locator) {
      EXPECT_FALSE(login_tolerated);
      observed_.push_back(locator);
      return StepOutcome{.Observation = seen};
    };
  }

  std::vector<std::string> HandoffEvents() const {
    std::vector<std::string> out;
    for (const FakeControlPlane::Report& r : cp_.Reports("handoff-event"))
      out.push_back(r.request.HandoffEvent);
    return out;
  }
  std::vector<std::string> ExceptionCodes() const {
    std::vector<std::string> out;
    for (const FakeControlPlane::Report& r : cp_.Reports("exception"))
      out.push_back(r.request.Code);
    return out;
  }

  Assignment a_;
  Session session_;
  std::vector<Locator> observed_;
};

// --- The poll ----------------------------------------------------------------------------------

TEST_F(HumanWaitTest, AContextEndingInTheFirstPauseSendsNoHeartbeatAndStillEndsTheHandoff) {
  engine_->beginHandoff(Context::Background(), "challenge_unknown", a_, session_, FailedStep(),
                        Claimed());
  ASSERT_TRUE(engine_->liveHandoff().Handoff);
  cp_.ClearRequests();
  engine_->Settings.human_poll = 1h;

  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  Result<void> waited;
  std::thread waiter(
      [&] { waited = engine_->waitHuman(ctx, "challenge_unknown", a_, session_, FailedStep()); });
  cancel();
  waiter.join();

  EXPECT_EQ(CodeOf(waited), platform::kContextCanceled);
  EXPECT_THAT(cp_.Reports("heartbeat"), IsEmpty()) << "the first heartbeat waits for the pause";
  EXPECT_EQ(bridge_.Count(FakeBridge::kResume), 1u);
  EXPECT_THAT(HandoffEvents(), ElementsAre("handoff_resumed"));
  EXPECT_FALSE(engine_->liveHandoff().Handoff);
}

TEST_F(HumanWaitTest, AFailedHeartbeatEndsTheWaitAndTheHandoff) {
  cp_.ScriptHumanStates({Claimed()});
  cp_.RefuseNth(ReportRoute("heartbeat"), 2, Reply::Error(409, "lease_expired"));

  EXPECT_EQ(CodeOf(Wait()), "lease_expired");
  EXPECT_EQ(bridge_.Count(FakeBridge::kHandoff), 1u);
  EXPECT_EQ(bridge_.Count(FakeBridge::kResume), 1u);
  EXPECT_THAT(HandoffEvents(), ElementsAre("handoff_started", "handoff_resumed"));
  for (const FakeControlPlane::Report& r : cp_.Reports("heartbeat"))
    EXPECT_EQ(r.request.Session, session_.ID);
}

TEST_F(HumanWaitTest, TheHumanStateIsReadWhateverTheCaseOfItsKeys) {
  cp_.ScriptOnce(ReportRoute("heartbeat"),
                 Reply::JsonText(R"({"STATUS":"awaiting_assertion","Step_Index":9,)"
                                 R"("Assertion_ID":"a1"})"));
  EXPECT_EQ(CodeOf(Wait()), "assertion_stale");
}

// --- The ticket ----------------------------------------------------------------------------------

struct TicketCase {
  friend void PrintTo(const TicketCase& c, std::ostream* out) { *out << c.name; }

  const char* name;
  HumanState (*state)(const HumanWaitTest&);
  std::optional<Reply> confirm;         // the confirmation's answer; nullopt: the fake's own
  std::vector<std::string> confirmed;   // the operator sessions confirmed
  std::size_t handoffs_in_first_cycle;  // handoff requests before the second heartbeat
};

class TicketTest : public HumanWaitTest, public ::testing::WithParamInterface<TicketCase> {
 public:
  static HumanState Relay(const HumanWaitTest& t) { return t.Claimed("relay", "operator-1"); }
  static HumanState Window(const HumanWaitTest& t) {
    return t.Claimed("local_window", "operator-1");
  }
  static HumanState NoOperator(const HumanWaitTest& t) { return t.Claimed("relay", ""); }
};

TEST_P(TicketTest, AClaimedTicketConfirmsTheOperatorOrHandsTheBrowserOver) {
  const TicketCase& c = GetParam();
  if (c.confirm) cp_.Script(FakeControlPlane::kConfirm, *c.confirm);
  cp_.ScriptHumanStates({c.state(*this), Stale()});

  EXPECT_EQ(CodeOf(Wait()), "assertion_stale");
  EXPECT_EQ(cp_.Confirmations(), c.confirmed);
  EXPECT_EQ(bridge_.Count(FakeBridge::kHandoff), c.handoffs_in_first_cycle);
  // Whatever happened, the wait's end gives an open handoff back.
  EXPECT_EQ(bridge_.Count(FakeBridge::kResume), c.handoffs_in_first_cycle);
}

INSTANTIATE_TEST_SUITE_P(
    Tickets, TicketTest,
    ::testing::Values(
        TicketCase{"ConfirmedOperatorSessionOpensNoHandoff",
                   &TicketTest::Relay,
                   std::nullopt,
                   {"operator-1"},
                   0},
        TicketCase{"RefusedConfirmationOpensTheHandoffAtOnce",
                   &TicketTest::Relay,
                   Reply::Error(404, "operator_session_not_found"),
                   {"operator-1"},
                   1},
        TicketCase{"AnUnreadableConfirmationCountsAsRefused",
                   &TicketTest::Relay,
                   Reply::Raw("not json", "text/plain"),
                   {"operator-1"},
                   1},
        TicketCase{"LocalWindowOpensTheHandoffWithoutConfirmation",
                   &TicketTest::Window,
                   std::nullopt,
                   {},
                   1},
        TicketCase{
            "NoOperatorSessionOpensTheHandoff", &TicketTest::NoOperator, std::nullopt, {}, 1}),
    [](const ::testing::TestParamInfo<TicketCase>& info) { return info.param.name; });

TEST_F(HumanWaitTest, AnOperatorSessionIdIsOnePathSegmentEvenAsDots) {
  for (std::string id : {"..", ".", "../../tasks/task-1/assert-resume"}) {
    SCOPED_TRACE(id);
    cp_.ClearRequests();
    cp_.ScriptHumanStates({Claimed("relay", id), Stale()});
    EXPECT_EQ(CodeOf(Wait()), "assertion_stale");
    std::vector<std::string> paths;
    for (const RecordedRequest& r : cp_.Requests()) {
      if (r.path.find("/operator-sessions/") != std::string::npos) paths.push_back(r.path);
    }
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0], "/api/runner/v1/operator-sessions/" + EscapeSegment(id) + "/confirm");
    EXPECT_EQ(paths[0].find("/../"), std::string::npos);
    EXPECT_THAT(cp_.AssertResumes(), IsEmpty());
  }
}

TEST_F(HumanWaitTest, AnOpenTicketEndsTheOpenHandoffWithResume) {
  cp_.ScriptHumanStates({Claimed(), Claimed(), Open(), Stale()});

  EXPECT_EQ(CodeOf(Wait()), "assertion_stale");
  EXPECT_EQ(bridge_.Count(FakeBridge::kHandoff), 1u) << "an open handoff is not opened again";
  EXPECT_EQ(bridge_.Count(FakeBridge::kResume), 1u);
  EXPECT_THAT(HandoffEvents(), ElementsAre("handoff_started", "handoff_resumed"));
  // The handoff ended in the third cycle, before the fourth heartbeat.
  std::vector<std::string> kinds = cp_.ReportKinds();
  EXPECT_THAT(kinds, ElementsAre("heartbeat", "handoff-event", "heartbeat", "heartbeat",
                                 "handoff-event", "heartbeat"));
}

// --- Assertions --------------------------------------------------------------------------------

TEST_F(HumanWaitTest, AnAssertionForAnotherStepOrWithoutAnIdIsStale) {
  for (const HumanState& s : {Asserted("a1", a_.Task.Step - 1), Asserted("a1", a_.Task.Step + 1),
                              Asserted("", a_.Task.Step)}) {
    cp_.ClearRequests();
    cp_.ScriptHumanStates({s});
    EXPECT_EQ(CodeOf(Wait()), "assertion_stale");
    EXPECT_THAT(cp_.AssertResumes(), IsEmpty());
    EXPECT_THAT(observed_, IsEmpty());
  }
}

TEST_F(HumanWaitTest, AMatchedAssertionResumesWithTheChecksEvidence) {
  Observation seen = Page("/order?page=2");
  seen.PageKind = "orders";
  seen.Digest = "page-digest";
  seen.ScreenshotHash = "shot";
  seen.Count = 1;
  seen.Records = {{.ID = "578120349911000101", .Status = "to ship"}};
  PageShows(seen);
  engine_->beginHandoff(Context::Background(), "challenge_unknown", a_, session_, FailedStep(),
                        Claimed());
  cp_.ScriptHumanStates({Asserted("a1")});

  ASSERT_TRUE(Wait());
  ASSERT_EQ(cp_.AssertResumes().size(), 1u);
  const RunnerRequest resume = cp_.AssertResumes()[0];
  EXPECT_EQ(resume.Code, "asserted");
  EXPECT_EQ(resume.Index, a_.Task.Step);
  EXPECT_EQ(resume.AssertionID, "a1");
  EXPECT_EQ(resume.Digest, "page-digest");
  EXPECT_EQ(resume.Screenshot, "shot");
  EXPECT_EQ(resume.Count, 1);
  EXPECT_EQ(resume.Records.size(), 1u);
  EXPECT_EQ(resume.Origin, kTaskOrigin);
  // The handoff ended before the page was checked (whose guard beats once), and no command was
  // asked for.
  EXPECT_THAT(cp_.ReportKinds(), ElementsAre("handoff-event", "heartbeat", "handoff-event",
                                             "heartbeat", "assert-resume"));
  EXPECT_THAT(HandoffEvents(), ElementsAre("handoff_started", "handoff_resumed"));
  EXPECT_THAT(cp_.Reports("command"), IsEmpty());
  EXPECT_THAT(ExceptionCodes(), IsEmpty());
}

struct ExpectationCase {
  friend void PrintTo(const ExpectationCase& c, std::ostream* out) { *out << c.name; }

  const char* name;
  std::string expect;     // of the workflow's assert step
  std::string page_kind;  // observed
  bool found;
  bool matches;
};

class ExpectationTest : public HumanWaitTest,
                        public ::testing::WithParamInterface<ExpectationCase> {};

TEST_P(ExpectationTest, TheCheckMatchesByFoundAndExpectation) {
  const ExpectationCase& c = GetParam();
  Assignment a =
      Task({Step{.ID = "open", .Action = "navigate", .Path = "/order", .Timeout = 30},
            Step{.ID = "pick", .Action = "click", .Locator = {.Role = "button"}, .Timeout = 30},
            Step{.ID = "check",
                 .Action = "assert",
                 .Locator = {.Role = "table"},
                 .Expect = c.expect,
                 .Timeout = 30}});
  Begin(std::move(a));
  Observation seen = Page();
  seen.Found = c.found;
  seen.PageKind = c.page_kind;
  PageShows(seen);
  cp_.ScriptHumanStates({Asserted("a1"), Asserted("a1"), Stale()});

  EXPECT_EQ(CodeOf(Wait()), c.matches ? "" : "assertion_stale");
  EXPECT_EQ(cp_.AssertResumes().size(), c.matches ? 1u : 0u);
  EXPECT_EQ(ExceptionCodes(),
            c.matches ? std::vector<std::string>{} : std::vector<std::string>{"assertion_failed"});
}

INSTANTIATE_TEST_SUITE_P(
    Expectations, ExpectationTest,
    ::testing::Values(
        ExpectationCase{"VisibleMatchesAnyPageKind", "visible", "products", true, true},
        ExpectationCase{"AnEqualPageKindMatches", "orders", "orders", true, true},
        ExpectationCase{"AnotherPageKindFails", "orders", "products", true, false},
        ExpectationCase{"NotFoundFailsEvenWhenVisible", "visible", "orders", false, false},
        ExpectationCase{"AnEmptyExpectationNeedsOnlyTheElement", "", "", true, true}),
    [](const ::testing::TestParamInfo<ExpectationCase>& info) { return info.param.name; });

TEST_F(HumanWaitTest, TheLastAssertStepsLocatorAndExpectationAreUsed) {
  Begin(Task({Step{.ID = "first",
                   .Action = "assert",
                   .Locator = {.Role = "table"},
                   .Expect = "orders",
                   .Timeout = 30},
              Step{.ID = "pick", .Action = "click", .Locator = {.Role = "button"}, .Timeout = 30},
              Step{.ID = "second",
                   .Action = "assert",
                   .Locator = {.Role = "grid", .Name = "Itens"},
                   .Expect = "products",
                   .Timeout = 30}}));
  Observation seen = Page();
  seen.PageKind = "products";
  PageShows(seen);
  cp_.ScriptHumanStates({Asserted("a1")});

  ASSERT_TRUE(Wait());
  ASSERT_EQ(observed_.size(), 1u);
  EXPECT_EQ(observed_[0], (Locator{.Role = "grid", .Name = "Itens"}));
}

TEST_F(HumanWaitTest, AFailedCheckIsReportedAndTheNextAssertionIsChecked) {
  int checks = 0;
  engine_->Hooks.observe = [&](const Context&, bool, const Assignment&, const Session&,
                               const Locator&) {
    Observation seen = Page("/order", /*found=*/++checks > 1);
    seen.PageKind = "orders";
    return StepOutcome{.Observation = seen};
  };
  // a1 is checked (the guard's heartbeat answers it again) and fails; a2 matches.
  cp_.ScriptHumanStates({Asserted("a1"), Asserted("a1"), Asserted("a2")});

  ASSERT_TRUE(Wait());
  EXPECT_EQ(checks, 2);
  EXPECT_THAT(ExceptionCodes(), ElementsAre("assertion_failed"));
  ASSERT_EQ(cp_.AssertResumes().size(), 1u);
  EXPECT_EQ(cp_.AssertResumes()[0].AssertionID, "a2");
}

TEST_F(HumanWaitTest, AGoalTaskReportsTheAssertionsCommandAndCarriesIt) {
  Assignment a = a_;
  a.Task.GoalID = "goal-1";
  Begin(std::move(a));
  Observation seen = Page();
  seen.PageKind = "orders";
  PageShows(seen);
  cp_.Script(ReportRoute("command"),
             Reply::Of(operations::CoDriveCommand{.ID = "command-7", .IdempotencyKey = "key-7"}));
  cp_.ScriptHumanStates({Asserted("a1")});

  ASSERT_TRUE(Wait());
  ASSERT_EQ(cp_.Reports("command").size(), 1u);
  const RunnerRequest command = cp_.Reports("command")[0].request;
  EXPECT_EQ(command.Index, a_.Task.Step);
  EXPECT_EQ(command.AssertionID, "a1");
  EXPECT_EQ(command.IdempotencyKey, operations::Hash(a_.Task.ID + ":assertion:a1"));
  ASSERT_TRUE(a_.Command);
  EXPECT_EQ(a_.Command->ID, "command-7");
  EXPECT_EQ(cp_.AssertResumes().at(0).CommandID, "command-7");
  std::optional<Live> live = engine_->activeSnapshot();
  ASSERT_TRUE(live && live->Assignment.Command);
  EXPECT_EQ(live->Assignment.Command->ID, "command-7");
}

TEST_F(HumanWaitTest, ARefusedCommandReportEndsTheWait) {
  Assignment a = a_;
  a.Task.GoalID = "goal-1";
  Begin(std::move(a));
  PageShows(Page());
  cp_.Script(ReportRoute("command"), Reply::Error(409, "lease_stale"));
  cp_.ScriptHumanStates({Asserted("a1")});

  EXPECT_EQ(CodeOf(Wait()), "lease_stale");
  EXPECT_THAT(observed_, IsEmpty());
}

// --- A refused resume ----------------------------------------------------------------------------

struct RefusalCase {
  friend void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

  const char* name;
  std::vector<HumanState> (*after)(const HumanWaitTest&);  // from the heartbeat after the refusal
  bool heartbeat_fails;
  std::string returned;
  std::size_t resumes;
};

class RefusalTest : public HumanWaitTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, AFreshHeartbeatDecidesAfterARefusedResume) {
  const RefusalCase& c = GetParam();
  Observation seen = Page();
  seen.PageKind = "orders";
  PageShows(seen);
  cp_.RefuseNth(ReportRoute("assert-resume"), 1, Reply::Error(409, "assertion_conflict"));
  std::vector<HumanState> states = {Asserted("a1"), Asserted("a1")};  // the cycle, the guard
  for (const HumanState& s : c.after(*this))
    states.push_back(s);
  cp_.ScriptHumanStates(states);
  if (c.heartbeat_fails) {
    cp_.RefuseNth(ReportRoute("heartbeat"), 3, Reply::Error(409, "lease_expired"));
  }

  EXPECT_EQ(CodeOf(Wait()), c.returned);
  EXPECT_EQ(cp_.AssertResumes().size(), c.resumes);
}

HumanState Running(const HumanWaitTest& t, std::int64_t step) {
  (void)t;
  return HumanState{.Status = "running", .Step = step};
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusalTest,
    ::testing::Values(
        RefusalCase{"RunningAtTheNextStepIsSuccess",
                    [](const HumanWaitTest& t) { return std::vector<HumanState>{Running(t, 2)}; },
                    false, "", 1},
        RefusalCase{"RunningAtTheSameStepGivesUpWithTheRefusal",
                    [](const HumanWaitTest& t) { return std::vector<HumanState>{Running(t, 1)}; },
                    false, "assertion_conflict", 1},
        RefusalCase{
            "TheSameAssertionAgainGivesUpWithTheRefusal",
            [](const HumanWaitTest& t) { return std::vector<HumanState>{t.Asserted("a1")}; }, false,
            "assertion_conflict", 1},
        RefusalCase{"AFailedHeartbeatGivesUpWithTheRefusal",
                    [](const HumanWaitTest&) { return std::vector<HumanState>{}; }, true,
                    "assertion_conflict", 1},
        RefusalCase{"BackToAPersonWaitsOn",
                    [](const HumanWaitTest& t) {
                      return std::vector<HumanState>{t.Open(), t.Stale()};
                    },
                    false, "assertion_stale", 1},
        RefusalCase{
            "ANewAssertionIsCheckedAndResumed",
            [](const HumanWaitTest& t) { return std::vector<HumanState>{t.Asserted("a2")}; }, false,
            "", 2}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// --- The collection step ---------------------------------------------------------------------

TEST_F(HumanWaitTest, ACollectionIsCheckedByNavigatingBackAndCollectingAgain) {
  Assignment a = Leased(vantorra::testing::OrderCollectionWorkflow());
  Begin(std::move(a), /*index=*/2);
  engine_->Settings.collection_pause = 1ms;
  const std::vector<operations::Record> records = {{.ID = "100000000000001", .Status = "to ship"},
                                                   {.ID = "100000000000002", .Status = "to ship"}};
  bridge_.OnEvaluate([&](const std::string&) {
    json::Array rows;
    for (const operations::Record& r : records)
      rows.push_back(json::Object{{"id", r.ID}, {"status", r.Status}});
    return json::Value(json::Object{{"url", At("/order")},
                                    {"found", true},
                                    {"page_kind", "orders"},
                                    {"count", 2},
                                    {"records", std::move(rows)},
                                    {"valid", true},
                                    {"number", 1},
                                    {"terminal", true},
                                    {"total", 2}});
  });
  cp_.ScriptHumanStates({Asserted("a1")});

  Result<void> waited = Wait("challenge_unknown");
  ASSERT_TRUE(waited) << waited.error();
  // Back to the nearest navigation before the step, then the list read again and reported.
  std::vector<RecordedRequest> navigations = bridge_.Actions("navigate");
  ASSERT_EQ(navigations.size(), 1u);
  EXPECT_EQ(navigations[0].json_body.Find("url")->AsString(), At("/order"));
  EXPECT_EQ(cp_.CollectedRecords("task-1", 2), records);
  ASSERT_EQ(cp_.AssertResumes().size(), 1u);
  const RunnerRequest resume = cp_.AssertResumes()[0];
  EXPECT_EQ(resume.Count, 2);
  EXPECT_EQ(resume.Digest, operations::RecordsDigest(records));
  EXPECT_THAT(resume.Records, IsEmpty());
  EXPECT_EQ(cp_.ReportKinds().back(), "assert-resume");
}

}  // namespace
}  // namespace vantorra::runner
