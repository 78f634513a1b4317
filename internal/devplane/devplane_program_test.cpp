// The built devplane program (cmd/devplane) killed with SIGKILL in the middle of a collection
// and started again on the same data folder: a runner-side client, scripted here with the
// runner's own control-plane client, finishes the task, and the database holds every page and
// record exactly once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "internal/devplane/child_process.h"
#include "internal/devplane/test_support.h"
#include "internal/runner/control_plane_client.h"
#include "internal/testing/eventually.h"

#ifndef DEVPLANE_BINARY
#error "DEVPLANE_BINARY must name the built devplane program"
#endif

namespace vantorra::devplane {
namespace {

using operations::CollectionSummary;
using operations::DataPage;
using operations::RunnerRequest;
using platform::CodeOf;
using platform::Context;
using test::ChildProcess;
using test::OrdersPage;
using ::testing::ElementsAre;

// The three pages of the collection (step 2 of the example order collection).
constexpr std::int64_t kCollect = 2;
const std::vector<DataPage>& Pages() {
  static const std::vector<DataPage> pages = {
      OrdersPage(1, {"578120349911", "578120349912", "578120349913"}, false),
      OrdersPage(2, {"578120349914", "578120349915", "578120349916"}, false),
      OrdersPage(3, {"578120349917"}, true)};
  return pages;
}

class DevplaneProgramTest : public ::testing::Test {
 protected:
  std::string Data() const { return dir_.Path("data"); }

  // Starts `devplane serve` on the data folder and waits until the runner's client, built from
  // the pairing file it wrote, is answered.
  std::unique_ptr<ChildProcess> Serve() {
    std::error_code ignored;
    std::filesystem::remove(Data() + "/runner.json", ignored);
    auto p =
        std::make_unique<ChildProcess>(std::vector<std::string>{DEVPLANE_BINARY, "serve", "--data",
                                                                Data(), "--listen", "127.0.0.1:0"},
                                       dir_.Path("devplane.log"));
    runner::PairingConfig pairing;
    EXPECT_TRUE(vantorra::testing::Eventually(
        [&] {
          if (!contract::ReadPrivateConfig(Data() + "/runner.json", pairing)) return false;
          Result<runner::Client> c = runner::NewClient(pairing.ControlPlane, pairing.Token, false);
          if (!c) return false;
          control_ = runner::ControlPlaneClient(std::move(*c));
          return static_cast<bool>(control_.Heartbeat(ctx_, test::DemoHeartbeat()));
        },
        std::chrono::seconds(20)))
        << "devplane did not come up";
    return p;
  }

  // Queues the example order collection, as `devplane enqueue` does, beside the running server.
  std::string Queue() {
    Result<DataFolder> data = DataFolder::Open(Data(), false);
    EXPECT_TRUE(data) << data.error();
    Result<SigningKey> key = data->LoadKey();
    EXPECT_TRUE(key) << key.error();
    Result<operations::Workflow> w =
        ReadWorkflowFile(test::SourcePath("examples/workflows/order-collection.json"));
    EXPECT_TRUE(w) << w.error();
    Result<NewTask> task = PrepareTask(
        *key, *w, {.account = "1", .origin = std::string(test::kOrigin), .now = Time::Now()});
    EXPECT_TRUE(task) << task.error();
    Result<std::unique_ptr<Store>> store = Store::Open(data->DatabaseFile());
    EXPECT_TRUE(store) << store.error();
    Result<std::string> id = (*store)->Enqueue(*task);
    EXPECT_TRUE(id) << id.error();
    return id.value_or("");
  }

  Result<void> Report(const std::string& task, const std::string& lease, std::string kind,
                      RunnerRequest request) {
    request.Lease = lease;
    return control_.Report(ctx_, task, kind, request);
  }
  Result<CollectionSummary> Page(const std::string& task, const std::string& lease,
                                 const DataPage& page) {
    CollectionSummary summary;
    Result<void> r = control_.Report(ctx_, task, "page",
                                     {.Page = page, .Lease = lease, .Index = kCollect}, &summary);
    if (!r) return platform::Fail(std::move(r.error()));
    return summary;
  }

  vantorra::testing::TempDir dir_;
  runner::ControlPlaneClient control_;
  const Context ctx_ = Context::Background();
};

TEST_F(DevplaneProgramTest, AKilledDevplaneRestartsFromItsFileAndTheCollectionCompletesOnce) {
  std::unique_ptr<ChildProcess> first = Serve();
  const std::string task = Queue();
  Result<operations::Assignment> a = control_.Acquire(ctx_);
  ASSERT_TRUE(a) << a.error();
  ASSERT_EQ(a->Task.ID, task);
  const std::string lease = a->Task.Lease;
  for (std::int64_t i = 0; i < kCollect; ++i) {
    ASSERT_TRUE(Report(task, lease, "begin", {.Index = i}));
    ASSERT_TRUE(Report(task, lease, "receipt", {.Index = i}));
  }
  ASSERT_TRUE(Report(task, lease, "begin", {.Index = kCollect}));
  ASSERT_TRUE(Page(task, lease, Pages()[0]));
  ASSERT_TRUE(Page(task, lease, Pages()[1]));

  first->Kill();
  EXPECT_EQ(first->Wait(std::chrono::seconds(10)), 128 + SIGKILL);
  EXPECT_FALSE(control_.Heartbeat(ctx_, test::DemoHeartbeat())) << "it is gone";

  std::unique_ptr<ChildProcess> second = Serve();
  // The lease survived, and so did page 2: sent again (as when its reply was lost), it is the
  // same page.
  Result<CollectionSummary> resent = Page(task, lease, Pages()[1]);
  ASSERT_TRUE(resent) << resent.error();
  EXPECT_EQ(resent->Pages, 2);
  EXPECT_EQ(resent->Count, 6);

  // The runner, restarted too, asks for work: the task comes back at the collection step.
  Result<operations::Assignment> again = control_.Acquire(ctx_);
  ASSERT_TRUE(again) << again.error();
  ASSERT_EQ(again->Task.ID, task);
  EXPECT_EQ(again->Task.Step, kCollect);
  EXPECT_EQ(again->Task.Attempts, 2);
  ASSERT_TRUE(again->Task.Collection);
  EXPECT_EQ(again->Task.Collection->Pages, 2);
  const std::string renewed = again->Task.Lease;
  EXPECT_EQ(CodeOf(Page(task, lease, Pages()[2])), "lease_stale");

  // The collection starts again from page 1; what was kept is accepted as it is.
  ASSERT_TRUE(Report(task, renewed, "begin", {.Index = kCollect}));
  for (const DataPage& p : Pages()) {
    Result<CollectionSummary> s = Page(task, renewed, p);
    ASSERT_TRUE(s) << "page " << p.Number << ": " << s.error();
    EXPECT_EQ(s->Pages, std::max<std::int64_t>(p.Number, 2));
    EXPECT_EQ(s->Complete, p.Terminal);
  }
  ASSERT_TRUE(Report(task, renewed, "receipt", {.Index = kCollect, .Count = 7}));
  ASSERT_TRUE(Report(task, renewed, "begin", {.Index = 3}));
  ASSERT_TRUE(Report(task, renewed, "receipt", {.Index = 3}));
  second->Terminate();
  EXPECT_EQ(second->Wait(std::chrono::seconds(10)), 0);

  Result<std::unique_ptr<Store>> store = Store::Open(Data() + "/devplane.db");
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ((*store)->Task(task)->status, "completed");
  Result<std::vector<RecordRow>> records = (*store)->Records(task);
  ASSERT_TRUE(records) << records.error();
  std::vector<std::string> ids;
  std::set<std::int64_t> pages;
  for (const RecordRow& r : *records) {
    ids.push_back(r.id);
    pages.insert(r.page);
  }
  EXPECT_THAT(ids, ElementsAre("578120349911", "578120349912", "578120349913", "578120349914",
                               "578120349915", "578120349916", "578120349917"));
  EXPECT_EQ(pages, (std::set<std::int64_t>{1, 2, 3}));
  Result<CollectionSummary> summary = (*store)->Summary(task);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->Pages, 3);
  EXPECT_EQ(summary->Count, 7);
  EXPECT_TRUE(summary->Complete);
  // The page reports stored are the ones accepted: two before the kill, four after it.
  Result<std::vector<ReportRow>> reports = (*store)->Reports(task);
  ASSERT_TRUE(reports);
  EXPECT_EQ(std::ranges::count(*reports, "page", &ReportRow::kind), 6);
}

}  // namespace
}  // namespace vantorra::devplane
