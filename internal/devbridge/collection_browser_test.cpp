// Paged collection end to end: Engine::Execute of a collection task against the development
// bridge with real headless Chromium on the demo order list (twelve orders on three pages of
// five) and product list (eight products on two pages), with the control plane double keeping
// the collection as a control plane does. Every page is reported once after two readings agree,
// the runner pages only through the marker the page program set, and the control plane ends up
// with every record once.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/devbridge/engine_browser_test_support.h"
#include "internal/operations/collection.h"
#include "internal/platform/crypto.h"
#include "internal/testing/workflows.h"

namespace vantorra::devbridge {
namespace {

using operations::Record;

// The demo product list's products in page order, by id and mapped status (the expanded SKU
// rows of the first product are not products).
const std::vector<Record> kProducts = {
    {.ID = "1729384756102938401", .Status = "active"},
    {.ID = "1729384756102938402", .Status = "active"},
    {.ID = "1729384756102938403", .Status = "inactive"},
    {.ID = "1729384756102938404", .Status = "active"},
    {.ID = "1729384756102938405", .Status = "draft"},
    {.ID = "1729384756102938406", .Status = "processing"},
    {.ID = "1729384756102938407", .Status = "active"},
    {.ID = "1729384756102938408", .Status = "active"},
};

// The demo order list's orders in page order, by id and the status text the page shows.
struct DemoOrder {
  std::string_view id;
  std::string_view shown;   // the status as the generic program reads it (lower-cased text)
  std::string_view mapped;  // the status as the order-list program maps it
};
constexpr DemoOrder kOrders[] = {
    {"578120349911000101", "aguardando envio", "to ship"},
    {"578120349911000102", "enviado", "shipped"},
    {"578120349911000103", "entregue", "delivered"},
    {"578120349911000104", "aguardando envio", "to ship"},
    {"578120349911000105", "cancelado", "cancelled"},
    {"578120349911000106", "enviado", "shipped"},
    {"578120349911000107", "entregue", "delivered"},
    {"578120349911000108", "conclu\u00eddo", "completed"},
    {"578120349911000109", "aguardando envio", "to ship"},
    {"578120349911000110", "enviado", "shipped"},
    {"578120349911000111", "aguardando pagamento", "unpaid"},
    {"578120349911000112", "conclu\u00eddo", "completed"},
};

std::vector<Record> Expected(bool mapped) {
  std::vector<Record> out;
  for (const DemoOrder& o : kOrders) {
    out.push_back(
        Record{.ID = std::string(o.id), .Status = std::string(mapped ? o.mapped : o.shown)});
  }
  return out;
}

class CollectionBrowserTest : public EngineBrowserTest {
 protected:
  CollectionBrowserTest() : EngineBrowserTest("devbridge-collect-") {}

  // Checks what the task reported of its collection step `index`: one page per entry of
  // `counts` with that many records, each reported once with its page digest, the last one
  // terminal; the control plane holding `expected` once; the step's receipt carrying the
  // collection's count and digest and no records; one click per page turned, each through the
  // next-page marker; the session closed.
  void CheckCollected(std::int64_t index, const std::vector<Record>& expected,
                      const std::vector<std::int64_t>& counts) {
    std::vector<Report> pages = TaskReports("page");
    ASSERT_EQ(pages.size(), counts.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
      SCOPED_TRACE("page " + std::to_string(i + 1));
      const operations::RunnerRequest& r = pages[i].request;
      ASSERT_TRUE(r.Page);
      EXPECT_EQ(r.Index, index);
      EXPECT_EQ(r.Page->Number, static_cast<std::int64_t>(i + 1));
      EXPECT_EQ(r.Page->Count, counts[i]);
      EXPECT_EQ(r.Page->Terminal, i + 1 == counts.size());
      EXPECT_EQ(r.Page->Digest, operations::PageDigest(r.Page->Number, r.Page->Count,
                                                       r.Page->Records, r.Page->Terminal));
      EXPECT_TRUE(platform::IsSha256Hex(r.Page->Screenshot));
      EXPECT_EQ(r.Page->Origin, kStoreOrigin);
    }
    EXPECT_EQ(cp_.CollectedRecords("task-1", index), expected);

    std::vector<Report> receipts = TaskReports("receipt");
    const Report* collected = nullptr;
    for (const Report& r : receipts) {
      if (r.request.Index == index) collected = &r;
    }
    ASSERT_NE(collected, nullptr);
    EXPECT_EQ(collected->request.Count, static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(collected->request.Digest, operations::RecordsDigest(expected));
    EXPECT_TRUE(collected->request.Records.empty());

    std::size_t next_clicks = 0;
    for (const RecordingProxy::Request& click : Sent("click")) {
      if (click.body == R"({"selector":"[data-vantorra-next=\"current\"]"})") ++next_clicks;
    }
    EXPECT_EQ(next_clicks, counts.size() - 1);
    ASSERT_FALSE(receipts.empty());
    ASSERT_TRUE(receipts[0].request.Runtime);
    CheckSessionGone(receipts[0].request.Runtime->Session);
  }
};

// A collection without an inspection version: the generic program reads the table located by
// the step's locator and pages through the pager's next button.
TEST_F(CollectionBrowserTest, AGenericCollectionReportsEveryPageOfTheDemoOrderListOnce) {
  operations::Workflow w = vantorra::testing::OrderCollectionWorkflow();
  ASSERT_TRUE(w.Steps[2].Collection);
  w.Steps[2].Collection->Next =
      Locator{.Selector = ".p-pagination-list > li.p-pagination-item-next > button"};
  Result<void> done = engine_->Execute(ctx_, Task(std::move(w)));
  ASSERT_TRUE(done) << done.error();

  EXPECT_EQ(Sequence(), (std::vector<std::string>{"begin 0", "receipt 0", "begin 1", "receipt 1",
                                                  "begin 2", "page", "page", "page", "receipt 2",
                                                  "begin 3", "receipt 3"}));
  CheckCollected(2, Expected(/*mapped=*/false), {5, 5, 2});
}

// The pinned order-list workflow: its native login step waits for a human (who finds the demo
// store logged in), the "全部" tab is clicked, and the order-list program reads the layout.
TEST_F(CollectionBrowserTest, AnOrderListCollectionAfterTheLoginReportsEveryPageOnce) {
  int waits = 0;
  engine_->Hooks.waitHuman = [&](const Context&, std::string_view code, Assignment&,
                                 const runner::Session&, const Step& step) -> Result<void> {
    ++waits;
    if (step.ID == "native-login" && code == "approval_required") return {};
    return platform::Fail(std::string(code));
  };
  Result<void> done = engine_->Execute(ctx_, Task(vantorra::testing::OrderListWorkflow()));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(waits, 1);

  EXPECT_EQ(Sequence(),
            (std::vector<std::string>{"begin 0", "receipt 0", "begin 1", "exception", "begin 2",
                                      "receipt 2", "begin 3", "receipt 3", "begin 4", "page",
                                      "page", "page", "receipt 4", "begin 5", "receipt 5"}));
  CheckCollected(4, Expected(/*mapped=*/true), {5, 5, 2});
  EXPECT_EQ(TaskReports("exception").at(0).request.Code, "approval_required");
}

// The pinned product-list workflow on the demo product list (eight products on two pages),
// its login resolved by a human as above.
TEST_F(CollectionBrowserTest, AProductListCollectionAfterTheLoginReportsEveryPageOnce) {
  engine_->Hooks.waitHuman = [](const Context&, std::string_view code, Assignment&,
                                const runner::Session&, const Step& step) -> Result<void> {
    if (step.ID == "native-login" && code == "approval_required") return {};
    return platform::Fail(std::string(code));
  };
  Result<void> done = engine_->Execute(ctx_, Task(vantorra::testing::ProductListWorkflow()));
  ASSERT_TRUE(done) << done.error();
  CheckCollected(4, kProducts, {5, 3});
}

}  // namespace
}  // namespace vantorra::devbridge
