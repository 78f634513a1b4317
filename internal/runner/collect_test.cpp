// Paged collection over the fakes: what Engine::collectionObservation accepts, how
// Engine::restoreListView brings a list back to its first unfiltered page, and how
// Engine::collect reads stable pages, holds them to the limits, totals and ids, reports them and
// clicks on to the next one. The page programs' readings are scripted: the list the page shows
// moves on with each click the bridge receives, and the fake control plane keeps the pages as a
// control plane would.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/operations/collection.h"
#include "internal/operations/inspection.h"
#include "internal/platform/crypto.h"
#include "internal/runner/step_test_support.h"

namespace vantorra::runner {
namespace {

using namespace std::chrono_literals;
using operations::CollectionSummary;
using operations::DataPage;
using operations::Record;
using platform::CodeOf;
using vantorra::testing::FakeBridge;
using vantorra::testing::FakeControlPlane;
using vantorra::testing::kTaskOrigin;
using vantorra::testing::RecordedRequest;
using vantorra::testing::Reply;

// A reading names the element to click by one of these selectors: kNext for the control to the
// following page, kTarget for the tab that lifts the filter. They must stay distinct, since the
// tests expect a page click to be refused on a kTarget reading and a tab click on a kNext reading.
constexpr std::string_view kNext = R"([data-vantorra-next="current"])";
constexpr std::string_view kTarget = R"([data-vantorra-target="current"])";
constexpr std::string_view kProducts = operations::kTikTokProductsV2Br;

// `n` records with 15-digit ids from `first` on: records every program can produce ("to ship"
// for orders, "active" for products).
std::vector<Record> Orders(int first, int n, std::string status = "to ship") {
  std::vector<Record> out;
  for (int k = first; k < first + n; ++k) {
    // The offset keeps the ids at 15 digits, the shortest the order programs accept, and ties them
    // to the position in the list. Orders(4, 2) ends in 4 and 5, so it continues Orders(1, 3)
    // without overlap, and the two together equal Orders(1, 5).
    out.push_back({.ID = std::to_string(100000000000000LL + k), .Status = status});
  }
  return out;
}
std::vector<Record> Products(int first, int n) {
  return Orders(first, n, "active");
}

// Keeps order and duplicates, which is how the tests build repeated ids: Joined(Orders(1, 2),
// Orders(1, 1)) has ids ending in 1, 2 and 1.
std::vector<Record> Joined(std::vector<Record> a, const std::vector<Record>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One reading of the list as a page program returns it.
struct Reading {
  // Shows and Tab set these fields with designated initializers, which C++ requires in declaration
  // order, so moving a field can stop them compiling. The defaults describe an acceptable orders
  // page, so a test changes just the field it is about.
  std::int64_t number = 1;
  std::vector<Record> records{};
  bool terminal = false;
  std::int64_t total = 0;
  // Unset and empty differ: unset lets ToJson choose the marker from `terminal`, while an explicit
  // "" is sent as it is, which gives a page that is not the last and yet has no next marker.
  std::optional<std::string> selector{};  // the next marker unless terminal
  bool valid = true;
  bool found = true;
  std::string page_kind = "orders";
  // Set only to make the row count disagree with the records, for example 4 rows with 3 records to
  // stand for a row that could not be read.
  std::optional<std::int64_t> count{};  // the number of records unless set
  std::string url = std::string(kTaskOrigin) + "/order";
  std::string challenge{};
  std::string ref{};
  std::string summary = R"({"all":true,"number":1})";  // a list program's word on its tabs

  json::Value ToJson() const {
    json::Array rows;
    for (const Record& r : records)
      rows.push_back(json::Object{{"id", r.ID}, {"status", r.Status}});
    return json::Object{
        {"url", url},
        {"challenge", challenge},
        {"found", found},
        {"page_kind", page_kind},
        {"count", count.value_or(static_cast<std::int64_t>(records.size()))},
        {"records", std::move(rows)},
        {"selector", selector.value_or(terminal ? "" : std::string(kNext))},
        {"ref", ref},
        {"summary", summary},
        {"valid", valid},
        {"number", number},
        {"terminal", terminal},
        {"total", total},
    };
  }
};

// Page `number` of a list of `total` records, showing `records`.
Reading Shows(std::int64_t number, std::vector<Record> records, bool terminal = false,
              std::int64_t total = 0) {
  return Reading{
      .number = number, .records = std::move(records), .terminal = terminal, .total = total};
}

// A list page as an ordinary observation of the "all" tab reads it.
Reading Tab(bool all, std::int64_t number) {
  // The tab state and the page number travel in the summary text, so Tab(false, 3) carries
  // {"all":false,"number":3} while the reading's own `number` stays 1.
  return Reading{.selector = std::string(kTarget),
                 .summary = R"({"all":)" + std::string(all ? "true" : "false") + R"(,"number":)" +
                            std::to_string(number) + "}"};
}

// The hash of the screenshot of the list after `clicks` clicks.
std::string ShotAfter(std::size_t clicks) {
  // The text hashed here must be the one Shown gives the bridge as its screenshot. Page k + 1 is
  // photographed after k clicks, so the second page is expected to carry the hash of "screen-1".
  return platform::Sha256Hex("screen-" + std::to_string(clicks));
}

// The only member of a click's body, as "name=value".
std::string ClickBody(const RecordedRequest& r) {
  // A body with more than one member, or none, comes back raw, so a click that sends both a
  // selector and a reference fails the comparison and prints what was sent. The object check comes
  // first because AsObject is only meant for an object.
  if (!r.json_body.IsObject() || r.json_body.AsObject().size() != 1) return r.body;
  const auto& [name, value] = r.json_body.AsObject()[0];
  return name + "=" + (value.IsString() ? value.AsString() : "?");
}

class CollectTest : public testing::StepFixture {
 protected:
  void SetUp() override {
    StepFixture::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so without this check the
    // lines below would go on to use an engine that may not have been set up.
    if (HasFatalFailure()) return;
    // A short pause between readings keeps the many polling tests quick. The restore limit is only
    // an upper bound here, and the tests about running out of time set their own.
    engine_->Settings.collection_pause = 2ms;
    engine_->Settings.restore_limit = 2s;
    // Each evaluation gets the scripted list whatever script the engine sends, so these tests
    // cover what the engine does with readings and not the page programs themselves.
    bridge_.OnEvaluate([this](const std::string&) { return Shown(); });
  }

  // What the list shows from now on: states[k] once the bridge has received k clicks, each
  // state's readings served in turn (the last one repeating); the screenshot follows the state.
  void ServeList(std::vector<std::vector<Reading>> states) {
    // The state is chosen by the clicks the bridge has on record, not by clicks since this call. A
    // test that has already clicked must call Reset first, or the new list would start at a later
    // state.
    std::lock_guard lock(list_mu_);
    states_ = std::move(states);
    served_.assign(states_.size(), 0);
    readings_ = 0;
  }

  // How many evaluations the page answered since ServeList.
  std::size_t Readings() {
    std::lock_guard lock(list_mu_);
    return readings_;
  }

  // A leased task collecting with the generic program (no inspection version); its collection
  // step is step 2, the task's step index.
  Assignment GenericTask(std::int64_t max_pages = 20, std::int64_t max_page_records = 500) {
    // Step 2 is written out here because this workflow is known to hold its collection step there.
    // The index also reaches the control plane, where the page report test expects 2.
    operations::Workflow w = vantorra::testing::OrderCollectionWorkflow();
    w.Steps[2].Collection->MaxPages = max_pages;
    w.Steps[2].Collection->MaxPageRecords = max_page_records;
    Assignment a = Leased(std::move(w));
    a.Task.Step = 2;
    return a;
  }

  // A leased task of a list-page version ("tiktok-orders.v4-br" unless `version` is the product
  // version), at its collection step.
  Assignment ListTask(std::string_view version = operations::kTikTokOrdersV4Br) {
    // Any version other than the product one gets the order list workflow, including the codex
    // version, so a test for that one has to lease its own workflow.
    Assignment a = Leased(version == kProducts ? vantorra::testing::ProductListWorkflow()
                                               : vantorra::testing::OrderListWorkflow());
    a.Task.Step = CollectIndex(a);
    return a;
  }

  Assignment ForVersion(std::string_view version) {
    return version.empty() ? GenericTask() : ListTask(version);
  }

  // Searches for the step instead of assuming a position, because the list workflows have other
  // steps before it and some tests change the step list.
  static std::int64_t CollectIndex(const Assignment& a) {
    const auto& steps = a.Workflow.Steps;
    auto it = std::ranges::find_if(steps, [](const Step& s) { return s.Collection.has_value(); });
    return it == steps.end() ? -1 : it - steps.begin();
  }
  static Step& CollectStep(Assignment& a) { return a.Workflow.Steps[CollectIndex(a)]; }

  // Launches the task's session and runs its collection step through collect (at most 20 s).
  StepOutcome Collect(Assignment& a) {
    // Calls collect directly and so bypasses executeStep. The tests that need the step's own
    // timeout, or the restoring before a list collection, call executeStep themselves. The 20
    // second context only keeps a collection that waits for a good reading from hanging the run.
    session_ = Launch(a);
    auto [ctx, end] = platform::WithTimeout(Context::Background(), 20s);
    StepOutcome out = engine_->collect(ctx, a, session_, CollectStep(a));
    end();
    return out;
  }

  // One reading of the task's collection step on a fresh session.
  Result<operations::CollectionObservation> ReadOnce(Assignment& a) {
    session_ = Launch(a);
    return engine_->collectionObservation(Context::Background(), a, session_, CollectStep(a));
  }

  Result<void> Restore(Assignment& a) {
    session_ = Launch(a);
    return engine_->restoreListView(Context::Background(), a, session_);
  }

  // The pages reported for `task`, in order.
  std::vector<DataPage> Reported(std::string_view task = "task-1") const {
    std::vector<DataPage> out;
    // Counts what the runner sent, not what was accepted: a page the control plane refused is
    // still in the result. The task filter lets a test with several cases look at one of them.
    for (const FakeControlPlane::Report& r : cp_.Reports("page")) {
      if (r.task_id == task && r.request.Page) out.push_back(*r.request.Page);
    }
    return out;
  }

  std::vector<RecordedRequest> Clicks() const { return bridge_.Actions("click"); }

  // Forgets what both fakes were sent and puts the page route back to its own behaviour.
  void Reset() {
    // Clearing the bridge's requests also takes the scripted list back to its first state, because
    // Shown counts recorded clicks. Only the click and page routes are unscripted here; a test
    // that scripts the screenshot or the heartbeat has to deal with that itself.
    bridge_.ClearRequests();
    bridge_.Unscript(FakeBridge::kAction);
    cp_.ClearRequests();
    cp_.Unscript(FakeControlPlane::ReportRoute("page"));
  }

  Session session_;

 private:
  // Answers one evaluation. The click count picks the state and that state's own counter picks the
  // reading, so a state with two readings is served as first, second, second and so on, until the
  // next click.
  json::Value Shown() {
    const std::size_t clicks = bridge_.Actions("click").size();
    // The screenshot changes only when the page is read, not at the moment of the click. This is
    // enough because collect reads a page before it photographs it.
    bridge_.SetScreenshot("screen-" + std::to_string(clicks));
    std::lock_guard lock(list_mu_);
    ++readings_;
    if (states_.empty()) return json::Value();
    // Clicks beyond the last scripted state stay on that state: with two states, a third click
    // still shows the second. An unexpected extra click therefore shows up in the click count and
    // not as a missing page.
    const std::size_t k = std::min(clicks, states_.size() - 1);
    const std::vector<Reading>& state = states_[k];
    if (state.empty()) return json::Value();
    // The post-increment serves index 0 first, and the minimum then holds the last reading for
    // good. The counter goes on growing past the end, which does no harm because it is capped on
    // each use.
    return state[std::min(served_[k]++, state.size() - 1)].ToJson();
  }

  std::mutex list_mu_;
  std::vector<std::vector<Reading>> states_;  // guarded by list_mu_
  std::vector<std::size_t> served_;           // guarded by list_mu_
  std::size_t readings_ = 0;                  // guarded by list_mu_
};

// --- collect: stable readings ----------------------------------------------------------------

TEST_F(CollectTest, ReadingsThatDisagreeAreNeverReportedAndTwoMoreAreTaken) {
  // Readings are taken in pairs, and both must agree. The pair of 2 and 3 records is dropped as a
  // whole and a fresh pair of 3 and 3 follows, hence 4 readings. Reusing the second reading for
  // the next comparison would have needed only 3.
  Assignment a = GenericTask();
  // The table is still filling on the first reading.
  ServeList({{Shows(1, Orders(1, 2), true), Shows(1, Orders(1, 3), true)}});
  StepOutcome out = Collect(a);
  ASSERT_TRUE(out.Outcome) << out.Outcome.error();
  EXPECT_EQ(Readings(), 4u);
  std::vector<DataPage> pages = Reported();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].Count, 3);
  EXPECT_EQ(pages[0].Digest, operations::PageDigest(1, 3, Orders(1, 3), true));
}

TEST_F(CollectTest, ReadingsOfAnotherPageNumberOrUnacceptableOnesAreWaitedOut) {
  Assignment a = GenericTask();
  Reading loading = Shows(1, Orders(1, 3), true);
  loading.valid = false;
  // A wrong page number or an invalid reading does not end the step while collect waits for a page
  // to settle, so the two good readings that follow bring the count to 4. The same invalid reading
  // just before a click is an error instead, as a later test shows.
  ServeList({{Shows(0, Orders(1, 3), true), loading, Shows(1, Orders(1, 3), true)}});
  StepOutcome out = Collect(a);
  ASSERT_TRUE(out.Outcome) << out.Outcome.error();
  EXPECT_EQ(Reported().size(), 1u);
  EXPECT_EQ(Readings(), 4u);
}

TEST_F(CollectTest, APageStillShowingThePreviousRecordsIsNeverReportedAndTheStepTimesOut) {
  Assignment a = GenericTask();
  CollectStep(a).Timeout = 1;
  // After the click the number is already 2 and the readings agree with each other, but the
  // records are still those of page 1. Only the comparison with the previous page holds the report
  // back, and the list never changes, so the step's timeout has to end it.
  ServeList({{Shows(1, Orders(1, 3))}, {Shows(2, Orders(1, 3))}});
  session_ = Launch(a);
  // This goes through executeStep because it turns the step's own timeout into the code
  // step_timeout.
  StepOutcome out = engine_->executeStep(Context::Background(), a, session_, CollectStep(a));
  EXPECT_EQ(CodeOf(out.Outcome), "step_timeout");
  EXPECT_EQ(Reported().size(), 1u);
  EXPECT_EQ(Clicks().size(), 1u);
}

TEST_F(CollectTest, APageThatChangesLateIsReportedOnceItsRecordsDiffer) {
  Assignment a = GenericTask();
  // The second page first gives an agreeing pair with the old records, which is passed over. The
  // third reading has the new records and then repeats, so the next pair agrees and differs from
  // page 1.
  ServeList({{Shows(1, Orders(1, 3))},
             {Shows(2, Orders(1, 3)), Shows(2, Orders(1, 3)), Shows(2, Orders(4, 3), true)}});
  StepOutcome out = Collect(a);
  ASSERT_TRUE(out.Outcome) << out.Outcome.error();
  std::vector<DataPage> pages = Reported();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[1].Records, Orders(4, 3));
}

// --- collect: limits -------------------------------------------------------------------------

TEST_F(CollectTest, ThePageAndRecordLimitsEndTheCollectionExactlyAtTheirEdges) {
  // The counts show on which side of a report or click the limit acts. With max_records 3, a full
  // first page that is not the last stops before the click: 1 report, 0 clicks. With 5, the click
  // is made, but page 2 would bring the sum to 6 and is not reported: 1 report, 1 click. With 6,
  // the last page just fits.
  struct Case {
    const char* name;
    std::int64_t max_pages;
    std::int64_t max_records;  // the envelope's
    std::vector<std::vector<Reading>> list;
    std::string code;
    std::size_t reported, clicks;
  };
  const std::vector<Case> cases = {
      {"a page max_pages that is not the last",
       2,
       500,
       {{Shows(1, Orders(1, 3))}, {Shows(2, Orders(4, 3))}},
       "collection_limit_reached",
       2,
       1},
      {"the last page max_pages",
       2,
       500,
       {{Shows(1, Orders(1, 3))}, {Shows(2, Orders(4, 3), true)}},
       "",
       2,
       1},
      {"exactly max_records after a page that is not the last",
       20,
       3,
       {{Shows(1, Orders(1, 3))}, {Shows(2, Orders(4, 3), true)}},
       "collection_limit_reached",
       1,
       0},
      {"max_records exceeded by the next page",
       20,
       5,
       {{Shows(1, Orders(1, 3))}, {Shows(2, Orders(4, 3), true)}},
       "collection_limit_reached",
       1,
       1},
      {"exactly max_records on the last page",
       20,
       6,
       {{Shows(1, Orders(1, 3))}, {Shows(2, Orders(4, 3), true)}},
       "",
       2,
       1},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    Reset();
    Assignment a = GenericTask(c.max_pages);
    // The fake control plane keeps pages by task, so each case has its own id. Otherwise the pages
    // of an earlier case could count towards this one.
    a.Task.ID = "limits-" + std::to_string(i);
    a.Envelope.MaxRecords = c.max_records;
    ServeList(c.list);
    EXPECT_EQ(CodeOf(Collect(a).Outcome), c.code) << c.name;
    EXPECT_EQ(Reported(a.Task.ID).size(), c.reported) << c.name;
    EXPECT_EQ(Clicks().size(), c.clicks) << c.name;
  }
}

// --- collect: the page report ----------------------------------------------------------------

TEST_F(CollectTest, EachPageIsReportedWithItsReadingScreenshotOriginAndStepIndex) {
  Assignment a = GenericTask();
  ServeList({{Shows(1, Orders(1, 3))}, {Shows(2, Orders(4, 2), true)}});
  ASSERT_TRUE(Collect(a).Outcome);
  std::vector<FakeControlPlane::Report> reports = cp_.Reports("page");
  ASSERT_EQ(reports.size(), 2u);
  // Report k is page k + 1, taken after k clicks. For k = 1 this means number 2, two records,
  // terminal, and the screenshot made after one click.
  for (std::size_t k = 0; k < reports.size(); ++k) {
    const RunnerRequest& request = reports[k].request;
    EXPECT_EQ(reports[k].decode_error, "");
    EXPECT_EQ(request.Index, 2);
    EXPECT_EQ(request.Lease, "lease-1");
    EXPECT_TRUE(request.Runtime.has_value());  // the request carries the runtime evidence
    ASSERT_TRUE(request.Page);
    const DataPage& page = *request.Page;
    const std::vector<Record> records = k == 0 ? Orders(1, 3) : Orders(4, 2);
    const bool terminal = k == 1;
    EXPECT_EQ(page.Number, static_cast<std::int64_t>(k + 1));
    EXPECT_EQ(page.Count, static_cast<std::int64_t>(records.size()));
    EXPECT_EQ(page.Records, records);
    EXPECT_EQ(page.Terminal, terminal);
    // The digest covers the number, count, records and terminal flag together, so a page that
    // differs in just one of them has another digest.
    EXPECT_EQ(page.Digest, operations::PageDigest(page.Number, page.Count, records, terminal));
    EXPECT_EQ(page.Screenshot, ShotAfter(k));
    EXPECT_EQ(page.Origin, kTaskOrigin);
    // The runner leaves the workflow, runtime and time of the page itself unset. The runtime
    // evidence goes in the request around it, as checked above.
    EXPECT_FALSE(page.Workflow.has_value());
    EXPECT_FALSE(page.Runtime.has_value());
    EXPECT_EQ(page.At, platform::Time{});
  }
}

TEST_F(CollectTest, ASuccessCarriesTheControlPlanesCountAndDigestAndTheLastPagesScreenshot) {
  Assignment a = GenericTask();
  ServeList({{Shows(1, Orders(1, 3))}, {Shows(2, Orders(4, 2), true)}});
  StepOutcome out = Collect(a);
  ASSERT_TRUE(out.Outcome) << out.Outcome.error();
  // The fake control plane's summary: every record of the collection.
  EXPECT_EQ(out.Observation.Count, 5);
  EXPECT_EQ(out.Observation.Digest, operations::RecordsDigest(Orders(1, 5)));
  EXPECT_TRUE(out.Observation.Records.empty());
  EXPECT_EQ(out.Observation.ScreenshotHash, ShotAfter(1));
  EXPECT_EQ(out.Observation.URL, std::string(kTaskOrigin) + "/order");
  EXPECT_TRUE(out.Observation.Found);

  // Whatever the control plane counts is what the step says.
  Reset();
  a.Task.ID = "task-2";
  // The reply claims 42 records for a page that shows 3, and its Observed differs as well, so the
  // expected count can only have come from the summary's Count. Pages is 1 and Complete is true
  // because the step would otherwise fail.
  const CollectionSummary summary{
      .Pages = 1, .Count = 42, .Observed = 40, .Complete = true, .Digest = std::string(64, 'c')};
  cp_.Script(FakeControlPlane::ReportRoute("page"), Reply::Of(summary));
  ServeList({{Shows(1, Orders(1, 3), true)}});
  out = Collect(a);
  ASSERT_TRUE(out.Outcome) << out.Outcome.error();
  EXPECT_EQ(out.Observation.Count, 42);
  EXPECT_EQ(out.Observation.Digest, summary.Digest);
}

TEST_F(CollectTest, ALastPageTheControlPlaneDoesNotCountCompleteIsAChangedCollection) {
  // Each summary breaks one condition for success after a single last page: it must be complete
  // and must count exactly one page. A matching record count of 3 does not make up for either.
  const std::vector<CollectionSummary> summaries = {
      {.Pages = 1, .Count = 3, .Complete = false},  // not complete
      {.Pages = 2, .Count = 3, .Complete = true},   // other pages
      {.Pages = 0, .Count = 0, .Complete = true},
  };
  Assignment a = GenericTask();
  for (const CollectionSummary& s : summaries) {
    Reset();
    cp_.Script(FakeControlPlane::ReportRoute("page"), Reply::Of(s));
    ServeList({{Shows(1, Orders(1, 3), true)}});
    EXPECT_EQ(CodeOf(Collect(a).Outcome), "collection_page_changed") << s.Pages << s.Complete;
  }
}

TEST_F(CollectTest, ARefusedPageKeepsACollectionCodeAndAnyOtherFailureIsAChangedPage) {
  // Codes of the collection itself pass through unchanged. Other refusals, a server error and an
  // answer that is no summary all become collection_page_changed, so lease_expired from a page
  // report does not reach the caller under its own name.
  struct Case {
    Reply reply;
    std::string code;
  };
  const std::vector<Case> cases = {
      {Reply::Error(409, "collection_page_invalid"), "collection_page_invalid"},
      {Reply::Error(409, "collection_page_changed"), "collection_page_changed"},
      {Reply::Error(409, "collection_page_repeated"), "collection_page_repeated"},
      {Reply::Error(409, "collection_record_conflict"), "collection_record_conflict"},
      {Reply::Error(409, "collection_limit_reached"), "collection_limit_reached"},
      {Reply::Error(409, "lease_expired"), "collection_page_changed"},
      {Reply::Error(403, "policy_denied"), "collection_page_changed"},
      {Reply::JsonText("oops", 500), "collection_page_changed"},
      {Reply::JsonText(R"({"pages":"one"})"), "collection_page_changed"},  // no summary
  };
  Assignment a = GenericTask();
  for (const Case& c : cases) {
    Reset();
    cp_.Script(FakeControlPlane::ReportRoute("page"), c.reply);
    ServeList({{Shows(1, Orders(1, 3), true)}});
    EXPECT_EQ(CodeOf(Collect(a).Outcome), c.code) << c.reply.body;
    EXPECT_EQ(Reported().size(), 1u) << c.reply.body;
  }

  // A control plane out of reach.
  Reset();
  ServeList({{Shows(1, Orders(1, 3), true)}});
  // The session is launched before the control plane stops, so the failure arises while the page
  // is reported and not during the launch.
  session_ = Launch(a);
  cp_.Stop();
  StepOutcome out = engine_->collect(Context::Background(), a, session_, CollectStep(a));
  EXPECT_EQ(CodeOf(out.Outcome), "collection_page_changed");
}

TEST_F(CollectTest, TheScreenshotAndTheGuardBeforeTheClickEndTheStepWithTheirErrors) {
  Assignment a = GenericTask();
  // The list is fine here and only the image type is wrong. That nothing is reported shows that
  // the screenshot is taken and checked before the page goes out.
  bridge_.Script(FakeBridge::kScreenshot,
                 Reply::JsonText(R"({"content_type":"image/jpeg","data_base64":"AAAA"})"));
  ServeList({{Shows(1, Orders(1, 3))}, {Shows(2, Orders(4, 3), true)}});
  EXPECT_EQ(CodeOf(Collect(a).Outcome), "screenshot_invalid");
  EXPECT_TRUE(Reported().empty());
  bridge_.Unscript(FakeBridge::kScreenshot);

  // The guard's task heartbeat is refused after the first page was reported.
  Reset();
  a.Task.ID = "task-2";
  // The heartbeat is the check between the report and the click, so the refusal leaves one
  // reported page and no click. The heartbeat's own code is replaced by policy_denied.
  cp_.Script(FakeControlPlane::ReportRoute("heartbeat"), Reply::Error(409, "lease_expired"));
  ServeList({{Shows(1, Orders(1, 3))}, {Shows(2, Orders(4, 3), true)}});
  EXPECT_EQ(CodeOf(Collect(a).Outcome), "policy_denied");
  EXPECT_EQ(Reported("task-2").size(), 1u);
  EXPECT_TRUE(Clicks().empty());
}

// --- collect: totals and ids of the list-page versions --------------------------------------

TEST_F(CollectTest, TheListsTotalMustAgreeWithThePagesSeen) {
  struct Case {
    const char* name;
    std::vector<std::vector<Reading>> list;
    std::string code;
    std::size_t reported;
  };
  // The total must be present, stay the same from page to page, be no less than the records seen
  // so far, and equal them on the last page. A total of 5 passes with 3 seen but fails on page 2,
  // where 6 have been seen. A total of 7 fails only because the last page ends at 6. The failing
  // page is not reported.
  const std::vector<Case> cases = {
      {"totals agree",
       {{Shows(1, Orders(1, 3), false, 6)}, {Shows(2, Orders(4, 3), true, 6)}},
       "",
       2},
      {"an empty list without pagination", {{Shows(1, {}, true, 0)}}, "", 1},
      {"the total changes",
       {{Shows(1, Orders(1, 3), false, 9)}, {Shows(2, Orders(4, 3), false, 8)}},
       "collection_page_changed",
       1},
      {"fewer in total than on the page",
       {{Shows(1, Orders(1, 3), false, 2)}},
       "collection_page_changed",
       0},
      {"fewer in total than seen so far",
       {{Shows(1, Orders(1, 3), false, 5)}, {Shows(2, Orders(4, 3), false, 5)}},
       "collection_page_changed",
       1},
      {"no total shown", {{Shows(1, Orders(1, 3), true, -1)}}, "collection_page_changed", 0},
      {"the last page short of the total",
       {{Shows(1, Orders(1, 3), false, 7)}, {Shows(2, Orders(4, 3), true, 7)}},
       "collection_page_changed",
       1},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    Reset();
    Assignment a = ListTask();
    a.Task.ID = "totals-" + std::to_string(i);
    ServeList(c.list);
    EXPECT_EQ(CodeOf(Collect(a).Outcome), c.code) << c.name;
    EXPECT_EQ(Reported(a.Task.ID).size(), c.reported) << c.name;
  }

  // The generic program shows no total, and none is asked for.
  Reset();
  Assignment generic = GenericTask();
  // The same total of -1 that ends a list version's collection in the table above is ignored for
  // the generic program.
  ServeList({{Shows(1, Orders(1, 3), true, -1)}});
  EXPECT_TRUE(Collect(generic).Outcome);
}

TEST_F(CollectTest, AnIdSeenBeforeEndsAListCollectionBeforeItsPageIsReported) {
  struct Case {
    std::string version;
    std::vector<std::vector<Reading>> list;
    std::size_t reported, clicks;
  };
  // The totals are kept right on purpose: 3 + 3 + 2 records make 8, so only the repeated id can
  // end the collection. That id comes from page 1 and returns on page 3, so comparing with the
  // previous page alone would miss it.
  Reading product_1 = Shows(1, Products(1, 3), false, 8);
  Reading product_2 = Shows(2, Products(4, 3), false, 8);
  Reading product_3 = Shows(3, Joined(Products(7, 1), Products(2, 1)), true, 8);
  // Shows builds orders pages, so the kind is set here, before the readings are copied into the
  // cases below.
  for (Reading* r : {&product_1, &product_2, &product_3})
    r->page_kind = "products";
  // The list has 3 rows and a total of 3, so the totals agree, and the id that appears twice on
  // this one page is the only fault.
  Reading twice = Shows(1, Joined(Orders(1, 2), Orders(1, 1)), true, 3);
  const std::vector<Case> cases = {
      {std::string(operations::kTikTokOrdersV4Br),
       {{Shows(1, Orders(1, 3), false, 8)},
        {Shows(2, Orders(4, 3), false, 8)},
        {Shows(3, Joined(Orders(7, 1), Orders(2, 1)), true, 8)}},
       2,
       2},
      {std::string(operations::kTikTokOrdersV4BrCodex),
       {{Shows(1, Orders(1, 3), false, 8)},
        {Shows(2, Orders(4, 3), false, 8)},
        {Shows(3, Joined(Orders(7, 1), Orders(2, 1)), true, 8)}},
       2,
       2},
      {std::string(kProducts), {{product_1}, {product_2}, {product_3}}, 2, 2},
      // Twice on one page.
      {std::string(operations::kTikTokOrdersV4Br), {{twice}}, 0, 0},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    Reset();
    Assignment a = c.version == operations::kTikTokOrdersV4BrCodex
                       ? Leased(vantorra::testing::OrderListCodexWorkflow())
                       : ListTask(c.version);
    a.Task.ID = "ids-" + std::to_string(i);
    a.Task.Step = CollectIndex(a);
    ServeList(c.list);
    EXPECT_EQ(CodeOf(Collect(a).Outcome), "collection_page_changed") << c.version << i;
    EXPECT_EQ(Reported(a.Task.ID).size(), c.reported) << c.version << i;
    EXPECT_EQ(Clicks().size(), c.clicks) << c.version << i;
  }

  // The generic program's ids are the control plane's to check.
  Reset();
  Assignment generic = GenericTask();
  // The same kind of repeat gets further with the generic program: all three pages are sent, and
  // the conflict is the control plane's answer to the third.
  ServeList({{Shows(1, Orders(1, 3))},
             {Shows(2, Orders(4, 3))},
             {Shows(3, Joined(Orders(7, 1), Orders(2, 1)), true)}});
  EXPECT_EQ(CodeOf(Collect(generic).Outcome), "collection_record_conflict");
  EXPECT_EQ(Reported().size(), 3u);
}

// --- collect: the click to the next page -----------------------------------------------------

TEST_F(CollectTest, TheReadingBeforeTheClickMustStillShowTheReportedPageAndItsMarker) {
  // Each case starts from this page and changes one thing. The third reading is the one that
  // counts: the first two agree and get the page reported, then the page is read once more just
  // before the click.
  const Reading shown = Shows(1, Orders(1, 3));
  Reading unmarked = shown;
  unmarked.selector = "";
  Reading targeted = shown;
  targeted.selector = std::string(kTarget);
  Reading invalid = shown;
  invalid.valid = false;
  Reading login = shown;
  login.challenge = "login_expired";
  struct Case {
    const char* name;
    Reading before_click;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"other records", Shows(1, Orders(1, 2)), "collection_page_changed"},
      {"another number", Shows(2, Orders(1, 3)), "collection_page_changed"},
      {"now the last page", Shows(1, Orders(1, 3), true), "collection_page_changed"},
      {"no next marker", unmarked, "collection_page_changed"},
      {"the target marker", targeted, "collection_page_changed"},
      {"not acceptable", invalid, "collection_page_invalid"},
      {"a login form", login, "login_expired"},
  };
  Assignment a = GenericTask();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    Reset();
    a.Task.ID = "before-click-" + std::to_string(i);
    // Two equal readings use up the stable pair, so the changed one falls on the check before the
    // click. That is why each case expects one report and no click.
    ServeList({{shown, shown, c.before_click}});
    EXPECT_EQ(CodeOf(Collect(a).Outcome), c.code) << c.name;
    EXPECT_EQ(Reported(a.Task.ID).size(), 1u) << c.name;
    EXPECT_EQ(Clicks().size(), 0u) << c.name;
  }
}

TEST_F(CollectTest, TheNextPageIsReachedOnlyThroughTheNextMarker) {
  Assignment a = GenericTask();
  // A reference in a reading is not the bridge's; the click goes through the marker.
  Reading first = Shows(1, Orders(1, 3));
  // The later check that the clicks carry only a selector proves that this reference is dropped,
  // although the reading offers it.
  first.ref = "e5";
  ServeList({{first}, {Shows(2, Orders(4, 3))}, {Shows(3, Orders(7, 1), true)}});
  ASSERT_TRUE(Collect(a).Outcome);
  std::vector<RecordedRequest> clicks = Clicks();
  ASSERT_EQ(clicks.size(), 2u);
  for (const RecordedRequest& click : clicks) {
    EXPECT_EQ(ClickBody(click), "selector=" + std::string(kNext));
  }
}

TEST_F(CollectTest, AFailedClickIsAnUncertainResult) {
  Assignment a = GenericTask();
  // One reply is a success at the HTTP level with a negative result and the other is a server
  // error. In both the click may still have reached the page, so the step reports uncertainty, and
  // the click count of 1 shows that it does not try again.
  for (const Reply& refusal :
       {Reply::JsonText(R"({"result":{"ok":false}})"), Reply::Error(500, "click_failed")}) {
    Reset();
    bridge_.Script(FakeBridge::kAction, refusal);
    ServeList({{Shows(1, Orders(1, 3))}, {Shows(2, Orders(4, 3), true)}});
    EXPECT_EQ(CodeOf(Collect(a).Outcome), "result_uncertain") << refusal.body;
    EXPECT_EQ(Reported().size(), 1u) << refusal.body;
    EXPECT_EQ(Clicks().size(), 1u) << refusal.body;
  }
}

TEST_F(CollectTest, ACollectionStepOfAListVersionIsCollectedFromItsRestoredFirstPage) {
  Assignment a = ListTask();
  // The list opens filtered on page 3. The first click, on the tab, leads to a page whose summary
  // says unfiltered and number 1, which ends the restoring; collecting then starts there and the
  // second click moves on. The total of 5 matches 3 + 2 records.
  ServeList(
      {{Tab(false, 3)}, {Shows(1, Orders(1, 3), false, 5)}, {Shows(2, Orders(4, 2), true, 5)}});
  session_ = Launch(a);
  StepOutcome out = engine_->executeStep(Context::Background(), a, session_, CollectStep(a));
  ASSERT_TRUE(out.Outcome) << out.Outcome.error();
  EXPECT_EQ(out.Observation.Count, 5);
  std::vector<RecordedRequest> clicks = Clicks();
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(ClickBody(clicks[0]), "selector=" + std::string(kTarget));  // the "all" tab
  EXPECT_EQ(ClickBody(clicks[1]), "selector=" + std::string(kNext));
  EXPECT_EQ(Reported().size(), 2u);
  EXPECT_EQ(cp_.CollectedRecords("task-1", a.Task.Step), Orders(1, 5));
}

// --- collectionObservation ------------------------------------------------------------------

TEST_F(CollectTest, AReadingOffTheTaskOriginsOrTheBoundaryIsDenied) {
  Assignment a = GenericTask();
  // An origin the envelope allows but the session's browser policy does not.
  a.Envelope.Origins.push_back("https://other.example.com");
  for (std::string url : {"https://elsewhere.example.com/order", "https://other.example.com/order",
                          "about:blank", "http://seller-br.example.com/order", ""}) {
    Reading r = Shows(1, Orders(1, 3), true);
    r.url = url;
    r.challenge = "login_expired";  // the address is checked first
    ServeList({{r}});
    EXPECT_EQ(CodeOf(ReadOnce(a)), "policy_denied") << url;
  }
}

TEST_F(CollectTest, AChallengeOnThePageIsTheReadingsError) {
  Assignment a = GenericTask();
  for (std::string challenge : {"login_expired", "platform_forbidden", "challenge_unknown"}) {
    Reading r = Shows(1, Orders(1, 3), true);
    // The reading is made invalid as well, so getting the challenge's code back and not
    // collection_page_invalid proves the order of the two checks.
    r.valid = false;  // the challenge is checked before the reading's shape
    r.challenge = challenge;
    ServeList({{r}});
    EXPECT_EQ(CodeOf(ReadOnce(a)), challenge);
  }
  // A text that is no code is an unknown challenge.
  Reading r = Shows(1, Orders(1, 3), true);
  r.challenge = "Access Denied!";
  ServeList({{r}});
  EXPECT_EQ(CodeOf(ReadOnce(a)), "challenge_unknown");
}

TEST_F(CollectTest, OnlyAWellFormedReadingOfTheExpectedKindIsAccepted) {
  // Takes the reading by value, so each case changes its own copy and the shared `page` stays
  // acceptable for the others.
  auto with = [](Reading r, auto change) {
    change(r);
    return r;
  };
  const Reading page = Shows(1, Orders(1, 3), true);
  const std::string orders(operations::kTikTokOrdersV4Br);
  const std::string products(kProducts);
  const std::string bad = "collection_page_invalid";
  auto one = [](std::string id, std::string status) {
    return Shows(1, {{.ID = std::move(id), .Status = std::move(status)}}, true, 1);
  };
  auto product = [&](Reading r) {
    r.page_kind = "products";
    return r;
  };
  struct Case {
    const char* name;
    std::string version;  // "" for the generic program
    Reading reading;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"accepted", "", page, ""},
      {"not valid", "", with(page, [](Reading& r) { r.valid = false; }), bad},
      {"not found", "", with(page, [](Reading& r) { r.found = false; }), bad},
      {"another page kind", "", with(page, [](Reading& r) { r.page_kind = "products"; }), bad},
      {"no page kind", "", with(page, [](Reading& r) { r.page_kind = ""; }), bad},
      {"no rows", "", Shows(1, {}, true), ""},
      {"as many rows as a page may hold", "", Shows(1, Orders(1, 4), true), ""},
      {"more rows than a page may hold", "", Shows(1, Orders(1, 5), true), bad},
      {"a negative count", "", with(Shows(1, {}, true), [](Reading& r) { r.count = -1; }), bad},
      {"a row without a record", "", with(page, [](Reading& r) { r.count = 4; }), bad},
      {"more records than rows", "", with(page, [](Reading& r) { r.count = 2; }), bad},
      {"generic: a 64-byte id", "", one(std::string(64, 'a'), "shipped"), ""},
      {"generic: a 65-byte id", "", one(std::string(65, 'a'), "shipped"), bad},
      {"generic: letters, digits, _ and -", "", one("Ab_9-z", "待发货"), ""},
      {"generic: an empty id", "", one("", "shipped"), bad},
      {"generic: an id with a space", "", one("A 1", "shipped"), bad},
      {"generic: an id with a non-ASCII letter", "", one("pedido\u00e9", "shipped"), bad},
      {"generic: an unknown status", "", one("A-1", "pending"), bad},
      {"generic: a status not lower-cased", "", one("A-1", "Shipped"), bad},
      {"orders: 15 digits", orders, one(std::string(15, '1'), "awaiting collection"), ""},
      {"orders: 24 digits", orders, one(std::string(24, '9'), "in transit"), ""},
      {"orders: 14 digits", orders, one(std::string(14, '1'), "to ship"), bad},
      {"orders: 25 digits", orders, one(std::string(25, '1'), "to ship"), bad},
      {"orders: a letter", orders, one("10000000000000A", "to ship"), bad},
      {"orders: a generic status", orders, one(std::string(15, '1'), "draft"), bad},
      {"products: a product status", products, product(one(std::string(15, '1'), "inactive")), ""},
      {"products: an order status", products, product(one(std::string(15, '1'), "to ship")), bad},
  };
  for (const Case& c : cases) {
    Assignment a = c.version.empty() ? GenericTask(20, 4) : ListTask(c.version);
    // ListTask has no parameter for this limit, so it is set here for every version. It puts the
    // edge at 4 rows: Orders(1, 4) passes and Orders(1, 5) does not.
    CollectStep(a).Collection->MaxPageRecords = 4;
    ServeList({{c.reading}});
    Result<operations::CollectionObservation> r = ReadOnce(a);
    EXPECT_EQ(CodeOf(r), c.code) << c.name;
    if (!r) continue;
    const Reading& in = c.reading;
    // The reading carries no digest, so the engine has to work it out. It is compared with one
    // made from the scripted values, which also shows that number, records and terminal flag came
    // through unchanged.
    EXPECT_EQ(r->Page.Digest,
              operations::PageDigest(in.number, static_cast<std::int64_t>(in.records.size()),
                                     in.records, in.terminal))
        << c.name;
    EXPECT_EQ(r->Paging.Number, in.number) << c.name;
    EXPECT_EQ(r->Paging.Total, in.total) << c.name;
  }
}

// --- restoreListView ------------------------------------------------------------------------

TEST_F(CollectTest, RestoringNeedsTheWorkflowsOwnAllTabStep) {
  // Returns a reference into the assignment's own steps, so each change below alters the workflow
  // that Restore is then given.
  auto all_orders = [](Assignment& a) -> Step& {
    auto& steps = a.Workflow.Steps;
    return *std::ranges::find_if(steps, [](const Step& s) { return s.ID == "all-orders"; });
  };
  struct Case {
    const char* name;
    std::function<void(Assignment&)> change;
  };
  const std::vector<Case> cases = {
      {"no all-tab step",
       [&](Assignment& a) {
         std::erase_if(a.Workflow.Steps, [](const Step& s) { return s.ID == "all-orders"; });
       }},
      {"another id", [&](Assignment& a) { all_orders(a).ID = "all-products"; }},
      {"not a click", [&](Assignment& a) { all_orders(a).Action = "wait"; }},
      {"another name", [&](Assignment& a) { all_orders(a).Locator.Name = "Todos"; }},
      {"another role", [&](Assignment& a) { all_orders(a).Locator.Role = "button"; }},
      {"a selector", [&](Assignment& a) { all_orders(a).Locator.Selector = "#all"; }},
      {"candidates",
       [&](Assignment& a) {
         all_orders(a).Locator.Candidates.push_back(
             operations::LocatorCandidate{.Kind = "text", .Text = "全部"});
       }},
      {"a workflow that no longer validates",
       [&](Assignment& a) { CollectStep(a).Collection->MaxPages = 21; }},
  };
  for (const Case& c : cases) {
    Reset();
    Assignment a = ListTask();
    c.change(a);
    ServeList({{Tab(true, 1)}});
    EXPECT_EQ(CodeOf(Restore(a)), "policy_denied") << c.name;
    // No evaluation at all shows that the workflow is checked before the page is touched.
    EXPECT_EQ(Readings(), 0u) << c.name;
  }
}

TEST_F(CollectTest, AListAlreadyOnItsFirstUnfilteredPageIsLeftAlone) {
  Assignment a = ListTask();
  ServeList({{Tab(true, 1)}});
  EXPECT_TRUE(Restore(a));
  // One reading is enough here. Unlike collect, restoring does not wait for two that agree when
  // the list is already where it should be.
  EXPECT_EQ(Readings(), 1u);
  EXPECT_TRUE(Clicks().empty());
}

TEST_F(CollectTest, AFilteredListIsRestoredByOneClickOnTheAllTab) {
  struct Case {
    const char* name;
    std::string snapshot;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"through the marker", "", "selector=" + std::string(kTarget)},
      {"through the snapshot's reference", "- tab \"全部\" [ref=e7]", "ref=e7"},
  };
  for (const Case& c : cases) {
    Reset();
    // Set in both cases, so the first runs with an empty snapshot and falls back to the marker.
    // When the snapshot has the tab with a reference, the click uses that reference instead.
    bridge_.SetSnapshotText(c.snapshot);
    Assignment a = ListTask(kProducts);
    // Two readings come before the click: one finds the filter, the other confirms the tab.
    // Afterwards the tab is still inactive, then active on page 4, and only then on page 1, which
    // ends the wait. That makes 5 readings, and neither of the halfway states causes a second
    // click.
    ServeList({{Tab(false, 1)}, {Tab(false, 1), Tab(true, 4), Tab(true, 1)}});
    EXPECT_TRUE(Restore(a)) << c.name;
    std::vector<RecordedRequest> clicks = Clicks();
    ASSERT_EQ(clicks.size(), 1u) << c.name;
    EXPECT_EQ(ClickBody(clicks[0]), c.body) << c.name;
    EXPECT_EQ(Readings(), 5u) << c.name;  // two before the click
  }
}

TEST_F(CollectTest, AnAllTabThatMovesBeforeTheClickIsUncertain) {
  Reading lost = Tab(false, 1);
  lost.found = false;
  Reading elsewhere = Tab(false, 1);
  elsewhere.url = std::string(kTaskOrigin) + "/order?tab=2";
  Reading unmarked = Tab(false, 1);
  unmarked.selector = std::string(kNext);
  // The first reading calls for a click and the second, taken just before it, no longer matches:
  // the list is gone, the address has changed, or the marker is not the tab's. The click is then
  // not made at all.
  for (const Reading& second : {lost, elsewhere, unmarked}) {
    Reset();
    Assignment a = ListTask();
    ServeList({{Tab(false, 1), second}});
    EXPECT_EQ(CodeOf(Restore(a)), "result_uncertain") << second.url << second.found;
    EXPECT_TRUE(Clicks().empty());
  }

  Reset();
  Assignment a = ListTask();
  // Here both readings agree and the click is sent but answered as failed. The code is the same as
  // above, and the click count of 1 tells the two situations apart.
  bridge_.Script(FakeBridge::kAction, Reply::JsonText(R"({"result":{"ok":false}})"));
  ServeList({{Tab(false, 1)}});
  EXPECT_EQ(CodeOf(Restore(a)), "result_uncertain");
  EXPECT_EQ(Clicks().size(), 1u);
}

TEST_F(CollectTest, AnUnreadableSummaryIsAnInvalidPage) {
  // The texts fail in different ways: nothing at all, text that is no JSON, a member of the wrong
  // type, and JSON that is no object. The reading is otherwise that of a restored list, so only
  // the summary can cause the error.
  for (std::string summary : {"", "orders table", R"({"all":"yes","number":1})", "[true,1]"}) {
    Reading r = Tab(true, 1);
    r.summary = summary;
    Assignment a = ListTask();
    ServeList({{r}});
    EXPECT_EQ(CodeOf(Restore(a)), "collection_page_invalid") << summary;
  }
}

TEST_F(CollectTest, RestoringGivesUpAtItsLimitAndClicksTheTabAtMostOnce) {
  // Long enough for several readings 2 ms apart on a loaded machine.
  engine_->Settings.restore_limit = 1s;
  Assignment a = ListTask();
  // Unfiltered, but on another page: nothing to click.
  ServeList({{Tab(true, 2)}});
  EXPECT_EQ(CodeOf(Restore(a)), "collection_page_invalid");
  EXPECT_TRUE(Clicks().empty());
  EXPECT_GT(Readings(), 1u);

  // The tab stays inactive after its click.
  Reset();
  // More than 3 readings means that the page was still being read after the click, beyond the two
  // readings that come before it, while the click count stays at 1.
  ServeList({{Tab(false, 1)}});
  EXPECT_EQ(CodeOf(Restore(a)), "collection_page_invalid");
  EXPECT_EQ(Clicks().size(), 1u);
  EXPECT_GT(Readings(), 3u);
}

TEST_F(CollectTest, RestoringThatRunsOutDuringAReadingIsAnInvalidPage) {
  engine_->Settings.restore_limit = 150ms;
  Assignment a = ListTask();
  // This list is already restored, so a reading that arrived in time would succeed. The failure
  // can only come from the limit of 150 ms passing while the evaluation is held for a second.
  ServeList({{Tab(true, 1)}});
  session_ = Launch(a);
  // The delay is set after the launch, so that it slows only the reading made by restoreListView.
  bridge_.Delay(FakeBridge::kEvaluate, 1s);
  Result<void> restored = engine_->restoreListView(Context::Background(), a, session_);
  bridge_.Delay(FakeBridge::kEvaluate, 0ms);
  EXPECT_EQ(CodeOf(restored), "collection_page_invalid");
}

}  // namespace
}  // namespace vantorra::runner
