// The order-list program in real headless Chromium, against the fixture pages of
// testdata/pages/orderlist: when a page is a valid order-list page for step observation and for
// paged collection (route, challenge, table root, columns, loading, rows, total, the "all" tab,
// the pager), the page number, last page, total and records it reads, the only two targets it
// designates, the markers it leaves, the summary it states and the business view it returns.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/operations/collection.h"
#include "internal/operations/inspection.h"
#include "internal/operations/observation.h"
#include "internal/operations/programs.h"
#include "internal/platform/json.h"
#include "internal/platform/json_binding.h"
#include "internal/testing/page_browser.h"

namespace vantorra::operations {
namespace {

namespace fs = std::filesystem;
using platform::Result;
using testing::Edit;

constexpr std::string_view kOrderURL = "https://seller-br.tiktok.com/order";
constexpr std::string_view kRoot =
    R"([data-log_page_name="orders_list"] .custom_scroll_table[data-log_module_name="table_component"])";
constexpr std::string_view kNextSelector = R"([data-vantorra-next="current"])";
constexpr std::string_view kInspection = "tiktok-orders.v4-br";

fs::path Fixture(std::string_view name) {
  return testing::SourceRoot() / "testdata" / "pages" / "orderlist" / name;
}

Locator RootLocator() {
  return Locator{.Selector = std::string(kRoot)};
}
Locator TabLocator(std::string name = "全部") {
  return Locator{.Role = "tab", .Name = std::move(name)};
}

// The order-list program for step observation (collection null), or for a collection step
// reading with `max_pages` pages.
Result<std::string> Program(const Locator& locator, std::optional<std::int64_t> max_pages) {
  if (!max_pages) return BuildProgram(PageProgram::kOrderList, locator);
  Step step;
  step.ID = "collect";
  step.Action = "assert";
  step.Locator = locator;
  step.Expect = "orders";
  step.Collection = CollectionSpec{
      .Next = Locator{.Selector = ".p-pagination-list > li.p-pagination-item-next"},
      .Current = Locator{.Selector = ".p-pagination-list > li.p-pagination-item-active"},
      .MaxPages = *max_pages,
      .MaxPageRecords = 500};
  return collectionScript(kTikTokOrdersV4Br, step);
}

const std::vector<std::string> kListKeys = {
    "url",   "challenge", "found",   "selector",  "valid",    "number", "terminal",
    "total", "count",     "records", "page_kind", "business", "summary"};

// What holds for every reading: the result's shape, at most one marker and the selector that
// names it, records, kind and business view exactly for a valid page (with the count and total
// collection relies on), and no hidden text leaving the page.
void ExpectWellFormed(const testing::ListObserveResult& r, std::string_view url) {
  const Observation& page = r.reading.Page;
  const CollectionPaging& paging = r.reading.Paging;
  EXPECT_EQ(r.Keys(), kListKeys);
  EXPECT_EQ(page.URL, url);
  EXPECT_LE(r.targets + r.nexts, 1);
  if (r.nexts == 1) {
    EXPECT_EQ(page.Selector, kNextSelector);
  } else if (r.targets == 1) {
    EXPECT_EQ(page.Selector, kTargetSelector);
  } else {
    EXPECT_EQ(page.Selector, "");
  }
  EXPECT_EQ(r.text.find("fixture-marker"), std::string::npos) << r.text;
  if (paging.Valid) {
    EXPECT_EQ(page.PageKind, "orders");
    EXPECT_TRUE(page.Business.has_value());
    EXPECT_EQ(page.Count, static_cast<std::int64_t>(page.Records.size()));
    EXPECT_GE(paging.Total, page.Count);
  } else {
    EXPECT_EQ(page.PageKind, "");
    EXPECT_FALSE(page.Business.has_value());
    EXPECT_TRUE(page.Records.empty());
  }
}

constexpr std::string_view kProven = R"("route":true,"columns":true,"loading":false,"all":true)";
constexpr std::string_view kNotAll = R"("route":true,"columns":true,"loading":false,"all":false)";
constexpr std::string_view kLoading = R"("route":true,"columns":true,"loading":true,"all":true)";
constexpr std::string_view kNoColumns =
    R"("route":true,"columns":false,"loading":false,"all":true)";
constexpr std::string_view kOffRoute = R"("route":false,"columns":true,"loading":false,"all":true)";

constexpr std::string_view kPage1 = R"([{"id":"576459201938475610","status":"to ship"},)"
                                    R"({"id":"576459201938475611","status":"awaiting collection"},)"
                                    R"({"id":"576459201938475612","status":"in transit"}])";
constexpr std::string_view kPage2 = R"([{"id":"576459201938475613","status":"completed"},)"
                                    R"({"id":"576459201938475614","status":"delivered"},)"
                                    R"({"id":"576459201938475615","status":"unpaid"}])";
constexpr std::string_view kPage3 = R"([{"id":"576459201938475616","status":"cancelled"}])";
constexpr std::string_view kSingle = R"([{"id":"579112233445566001","status":"to ship"},)"
                                     R"({"id":"579112233445566002","status":"completed"},)"
                                     R"({"id":"579112233445566003","status":"cancelled"},)"
                                     R"({"id":"579112233445566004","status":"delivered"},)"
                                     R"({"id":"579112233445566005","status":"shipped"},)"
                                     R"({"id":"579112233445566006","status":"unpaid"}])";
constexpr std::string_view kChallenged = R"([{"id":"576459201938475699","status":"shipped"}])";

// The "all" tab of paged.html made inactive in both ways the page shows it.
const std::vector<Edit> kToShipTab = {
    {R"(data-log_tab_name="all")", R"(data-log_tab_name="to_ship")"},
    {R"(p-tabs-header-title-active" role="tab" id="tab-all")", R"(" role="tab" id="tab-all")"},
    {R"(class="p-tabs-header-title" role="tab" id="tab-to-ship")",
     R"(class="p-tabs-header-title p-tabs-header-title-active" role="tab" id="tab-to-ship")"},
};
// Page 3 of paged.html's pager made the current one (the rows stay page 1's).
const std::vector<Edit> kThirdPageCurrent = {
    {R"(p-pagination-item-active" aria-label="第 1 页")", R"(" aria-label="第 1 页")"},
    {R"(class="p-pagination-item" aria-label="第 3 页")",
     R"(class="p-pagination-item p-pagination-item-active" aria-label="第 3 页")"},
};
// Stale markers of an earlier reading, on a shipment button, the heading and a tab.
const std::vector<Edit> kStaleMarkers = {
    {R"(<button type="button">)", R"(<button type="button" data-vantorra-next="current">)"},
    {"<h1>", R"(<h1 data-vantorra-target="current">)"},
    {R"(id="tab-unpaid")", R"(id="tab-unpaid" data-vantorra-target="old")"},
};

struct Case {
  std::string name;
  std::string fixture;
  std::vector<Edit> edits{};
  Locator locator = RootLocator();
  std::optional<std::int64_t> max_pages{};  // a collection reading; none: step observation
  std::string url = std::string(kOrderURL);
  std::string challenge{};
  bool valid = false;
  std::int64_t number = 0;
  bool terminal = false;
  std::int64_t total = -1;
  std::int64_t count = 0;
  bool found = false;
  std::string target{};  // id of the element marked data-vantorra-target; "" for none
  std::string next{};    // id of the element marked data-vantorra-next; "" for none
  std::string_view flags = kProven;
  std::int64_t parsed = 0;
  std::string_view records = "[]";  // the records the rows yield, as the summary states them
};

// Runs each case on its fixture page under `dir`.
void RunCases(testing::PageBrowser& browser, const std::vector<Case>& cases,
              const fs::path& dir = Fixture("")) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto html = testing::FixtureText(dir / c.fixture, c.edits);
    ASSERT_TRUE(html) << html.error();
    ASSERT_TRUE(browser.Open(c.url, *html));
    auto program = Program(c.locator, c.max_pages);
    ASSERT_TRUE(program) << program.error();
    auto r = testing::ObserveList(browser, *program);
    ASSERT_TRUE(r) << r.error();
    ExpectWellFormed(*r, c.url);
    const Observation& page = r->reading.Page;
    const CollectionPaging& paging = r->reading.Paging;
    EXPECT_EQ(page.Challenge, c.challenge);
    EXPECT_EQ(paging.Valid, c.valid);
    EXPECT_EQ(paging.Number, c.number);
    EXPECT_EQ(paging.Terminal, c.terminal);
    EXPECT_EQ(paging.Total, c.total);
    EXPECT_EQ(page.Count, c.count);
    EXPECT_EQ(page.Found, c.found);
    EXPECT_EQ(r->target, c.target);
    EXPECT_EQ(r->targets, c.target.empty() ? 0 : 1);
    EXPECT_EQ(r->next, c.next);
    EXPECT_EQ(r->nexts, c.next.empty() ? 0 : 1);
    EXPECT_EQ(r->Member("records"), c.valid ? std::string(c.records) : "[]");
    EXPECT_EQ(page.Summary, testing::ListSummary(kInspection, c.flags, c.total, c.number,
                                                 c.terminal, c.count, c.parsed, c.records));
  }
}

TEST(OrderListProgram, ReadsPagesForObservationAndCollection) {
  auto browser = testing::PageBrowser::Start();
  ASSERT_TRUE(browser) << browser.error();
  const std::string order(kOrderURL);
  // paged.html: page 1 of 3 of 7 orders, split header and body tables.
  const Case page1{.name = "page 1 of 3",
                   .fixture = "paged.html",
                   .valid = true,
                   .number = 1,
                   .total = 7,
                   .count = 3,
                   .found = true,
                   .target = "table-root",
                   .parsed = 3,
                   .records = kPage1};
  auto with = [](Case c, auto&& change) {
    change(c);
    return c;
  };
  const std::vector<Case> cases = {
      page1,
      with(page1,
           [](Case& c) {
             c.name = "page 1 of 3 collected: the next control is marked";
             c.max_pages = 20;
             c.target = "";
             c.next = "next";
           }),
      with(page1,
           [](Case& c) {
             c.name = "the all tab designated";
             c.locator = TabLocator();
             c.target = "tab-all";
           }),
      with(page1,
           [](Case& c) {
             c.name = "the all tab's locator in a collection reading";
             c.locator = TabLocator();
             c.max_pages = 20;
             c.target = "";
             c.next = "next";
           }),
      with(page1,
           [](Case& c) {
             c.name = "another tab active: observation of the root stays valid";
             c.edits = kToShipTab;
             c.flags = kNotAll;
           }),
      with(page1,
           [](Case& c) {
             c.name = "another tab active: a collection reading is invalid";
             c.edits = kToShipTab;
             c.max_pages = 20;
             c.valid = false;
             c.flags = kNotAll;
           }),
      with(page1,
           [](Case& c) {
             c.name = "another tab active: the all tab is still designated";
             c.edits = kToShipTab;
             c.locator = TabLocator();
             c.target = "tab-all";
             c.flags = kNotAll;
           }),
      with(page1,
           [](Case& c) {
             c.name = "the all tab styled active on a page of another tab";
             c.edits = {{R"(data-log_tab_name="all")", R"(data-log_tab_name="unpaid")"}};
             c.max_pages = 20;
             c.valid = false;
             c.flags = kNotAll;
           }),
      with(page1,
           [](Case& c) {
             c.name = "the all tab not styled active";
             c.edits = {{R"(p-tabs-header-title-active" role="tab" id="tab-all")",
                         R"(" role="tab" id="tab-all")"}};
             c.max_pages = 20;
             c.valid = false;
             c.flags = kNotAll;
           }),
      with(page1,
           [](Case& c) {
             c.name = "two tabs read all";
             c.edits = {{">待支付<", ">全部<"}};
             c.locator = TabLocator();
             c.max_pages = 20;
             c.valid = false;
             c.target = "";
             c.found = false;
             c.flags = kNotAll;
           }),
      with(page1,
           [](Case& c) {
             c.name = "page 3 current within max_pages 3";
             c.edits = kThirdPageCurrent;
             c.max_pages = 3;
             c.number = 3;
             c.target = "";
             c.next = "next";
           }),
      with(page1,
           [](Case& c) {
             c.name = "page 3 current beyond max_pages 2";
             c.edits = kThirdPageCurrent;
             c.max_pages = 2;
             c.number = 3;
             c.valid = false;
           }),
      with(page1,
           [](Case& c) {
             c.name = "current page labelled without spaces";
             c.edits = {{R"(aria-label="第 1 页")", R"(aria-label="第1页")"}};
             c.max_pages = 20;
             c.valid = false;
           }),
      with(page1,
           [](Case& c) {
             c.name = "next control labelled next page";
             c.edits = {{R"(aria-label="下一个")", R"(aria-label="下一页")"}};
             c.max_pages = 20;
             c.valid = false;
           }),
      with(page1,
           [](Case& c) {
             c.name = "current page a jumper";
             c.edits = {{R"(p-pagination-item-active" aria-label="第 1 页")",
                         R"(p-pagination-item-active p-pagination-item-jumper" )"
                         R"(aria-label="第 1 页")"}};
             c.max_pages = 20;
             c.valid = false;
           }),
      with(page1,
           [](Case& c) {
             c.name = "two current pages";
             c.edits = {{R"(class="p-pagination-item" aria-label="第 2 页")",
                         R"(class="p-pagination-item p-pagination-item-active" )"
                         R"(aria-label="第 2 页")"}};
             c.max_pages = 20;
             c.valid = false;
             c.number = 0;
           }),
      with(page1,
           [](Case& c) {
             c.name = "two pagers";
             c.edits = {{R"(<div class="order-summary">)",
                         R"(<div class="p-pagination"><ul class="p-pagination-list"><li>1</li>)"
                         R"(</ul></div><div class="order-summary">)"}};
             c.max_pages = 20;
             c.valid = false;
             c.number = 0;
           }),
      with(page1,
           [](Case& c) {
             c.name = "stale markers removed, the root marked";
             c.edits = kStaleMarkers;
           }),
      with(page1,
           [](Case& c) {
             c.name = "stale markers removed, the next control marked";
             c.edits = kStaleMarkers;
             c.max_pages = 20;
             c.target = "";
             c.next = "next";
           }),
      with(page1,
           [](Case& c) {
             c.name = "a page that breaks the program: nothing proven, markers removed";
             auto edits = kStaleMarkers;
             edits.push_back({"<body>",
                              "<body><script>String.prototype.normalize = () => {"
                              " throw new Error('page'); };</script>"});
             c.edits = edits;
             c.valid = false;
             c.number = 0;
             c.total = -1;
             c.count = 0;
             c.found = false;
             c.target = "";
             c.flags = R"("route":false,"columns":false,"loading":false,"all":false)";
             c.parsed = 0;
             c.records = "[]";
           }),
      with(page1,
           [](Case& c) {
             c.name = "stale markers removed, nothing designated";
             c.edits = kStaleMarkers;
             c.locator = Locator{.Role = "button", .Name = "安排发货"};
             c.found = false;
             c.target = "";
           }),
      with(page1,
           [](Case& c) {
             c.name = "spinner inside the page";
             c.edits = {{R"(<div data-log_module_name="order_list">)",
                         R"(<div class="p-spin p-spin-loading"></div>)"
                         R"(<div data-log_module_name="order_list">)"}};
             c.valid = false;
             c.flags = kLoading;
           }),
      with(page1,
           [](Case& c) {
             c.name = "busy table module";
             c.edits = {{R"(<div data-log_module_name="order_list">)",
                         R"(<div data-log_module_name="order_list" aria-busy="true">)"}};
             c.valid = false;
             c.flags = kLoading;
           }),
      with(page1,
           [](Case& c) {
             c.name = "skeleton row";
             c.edits = {{R"(<tbody id="order-rows"></tbody>)",
                         R"(<tbody id="order-rows"></tbody><tfoot><tr class="row-skeleton">)"
                         R"(<td>&nbsp;</td></tr></tfoot>)"}};
             c.valid = false;
             c.flags = kLoading;
           }),
      with(page1,
           [](Case& c) {
             c.name = "spinner outside the page and a hidden one inside";
             c.edits = {{"<body>", R"(<body><div class="p-spin-loading">...</div>)"},
                        {R"(<div data-log_module_name="order_list">)",
                         R"(<div class="arco-spin-loading" style="display:none"></div>)"
                         R"(<div data-log_module_name="order_list">)"}};
           }),
      with(page1,
           [](Case& c) {
             c.name = "unmapped status";
             c.edits = {{"status: '运输中'", "status: '退款中'"}};
             c.valid = false;
             c.parsed = 2;
             c.records = R"([{"id":"576459201938475610","status":"to ship"},)"
                         R"({"id":"576459201938475611","status":"awaiting collection"}])";
           }),
      with(page1,
           [](Case& c) {
             c.name = "order id of 14 digits";
             c.edits = {{"id: '576459201938475612'", "id: '57645920193847'"}};
             c.valid = false;
             c.parsed = 2;
             c.records = R"([{"id":"576459201938475610","status":"to ship"},)"
                         R"({"id":"576459201938475611","status":"awaiting collection"}])";
           }),
      with(page1,
           [](Case& c) {
             c.name = "repeated order id";
             c.edits = {{"id: '576459201938475611'", "id: '576459201938475610'"}};
             c.valid = false;
             c.parsed = 3;
             c.records = R"([{"id":"576459201938475610","status":"to ship"},)"
                         R"({"id":"576459201938475610","status":"awaiting collection"},)"
                         R"({"id":"576459201938475612","status":"in transit"}])";
           }),
      with(page1,
           [](Case& c) {
             c.name = "one header more than the cells";
             c.edits = {{"<th>操作</th>", "<th>操作</th><th>备注</th>"}};
             c.valid = false;
             c.parsed = 0;
             c.records = "[]";
           }),
      with(page1,
           [](Case& c) {
             c.name = "two id columns";
             c.edits = {{"<th>操作</th>", "<th>订单编号</th>"}};
             c.valid = false;
             c.parsed = 0;
             c.records = "[]";
             c.flags = kNoColumns;
           }),
      with(page1,
           [](Case& c) {
             c.name = "no customer column";
             c.edits = {{"<th>客户</th>", "<th>买家</th>"}};
             c.valid = false;
             c.parsed = 0;
             c.records = "[]";
             c.flags = kNoColumns;
           }),
      with(page1,
           [](Case& c) {
             c.name = "headers matched normalised";
             c.edits = {{"<th>订单</th>", "<th> Order  ID </th>"},
                        {"<th>客户</th>", "<th>CLIENTE</th>"}};
           }),
      with(page1,
           [](Case& c) {
             c.name = "three tables in the root";
             c.edits = {{R"(<table class="table-body">)",
                         R"(<table class="table-caption"><caption>订单列表</caption></table>)"
                         R"(<table class="table-body">)"}};
             c.valid = false;
           }),
      with(page1,
           [](Case& c) {
             c.name = "two data tables, every row a record";
             c.edits = {{"</thead>",
                         R"(</thead><tbody><tr><td><div class="order_id_number">)"
                         R"(576459201938475690</div></td><td>x</td><td>y</td><td>)"
                         R"(<div class="p-space-vertical"><div class="p-space-item">待发货</div>)"
                         R"(</div></td><td>z</td></tr></tbody>)"}};
             c.valid = false;
             c.count = 4;
             c.parsed = 4;
             c.records = R"([{"id":"576459201938475690","status":"to ship"},)"
                         R"({"id":"576459201938475610","status":"to ship"},)"
                         R"({"id":"576459201938475611","status":"awaiting collection"},)"
                         R"({"id":"576459201938475612","status":"in transit"}])";
           }),
      with(page1,
           [](Case& c) {
             c.name = "other locators are never found";
             c.locator = Locator{.Role = "table"};
             c.found = false;
             c.target = "";
           }),
      with(page1,
           [](Case& c) {
             c.name = "other locators are never found, with a collection";
             c.locator = Locator{.Selector = ".custom_scroll_table"};
             c.max_pages = 20;
             c.found = false;
             c.target = "";
             c.next = "next";
           }),
      with(page1,
           [&](Case& c) {
             c.name = "route with trailing slashes";
             c.url = order + "//";
           }),
      with(page1,
           [&](Case& c) {
             c.name = "longer route";
             c.url = order + "/detail";
             c.valid = false;
             c.found = false;
             c.target = "";
             c.flags = kOffRoute;
           }),
      with(page1,
           [&](Case& c) {
             c.name = "other route";
             c.url = order + "s";
             c.valid = false;
             c.found = false;
             c.target = "";
             c.flags = kOffRoute;
           }),
  };
  RunCases(**browser, cases);

  // Locators that name neither the "all" tab nor the exact table root.
  const std::vector<Locator> others = {
      Locator{.Selector = std::string(kRoot) + " "},
      Locator{.Selector = ".custom_scroll_table[data-log_module_name=\"table_component\"]"},
      Locator{.Selector = "#table-root"},
      Locator{.Selector = "#next"},
      TabLocator("待发货"),
      TabLocator(" 全部 "),
      Locator{.Role = "tab", .Name = "全部", .Selector = "#tab-all"},
      Locator{.Role = "button", .Name = "全部"},
      Locator{.Candidates = {{.Kind = "css", .Selector = std::string(kRoot)}}},
      Locator{},
  };
  std::vector<Case> other_cases;
  for (const Locator& l : others) {
    other_cases.push_back(with(page1, [&](Case& c) {
      c.name = "not a target: " + json::Canonical(l).value_or("?");
      c.locator = l;
      c.found = false;
      c.target = "";
    }));
  }
  RunCases(**browser, other_cases);
}

TEST(OrderListProgram, ReadsTheLastPageEmptyListsTotalsAndChallenges) {
  auto browser = testing::PageBrowser::Start();
  ASSERT_TRUE(browser) << browser.error();
  auto with = [](Case c, auto&& change) {
    change(c);
    return c;
  };
  // single.html: the only page of 6 orders in one table, its total stated twice, once nested.
  const Case single{.name = "the only page, one table",
                    .fixture = "single.html",
                    .valid = true,
                    .number = 1,
                    .terminal = true,
                    .total = 6,
                    .count = 6,
                    .found = true,
                    .target = "table-root",
                    .parsed = 6,
                    .records = kSingle};
  // empty.html: no orders, a spanning no-data row, a zero count and no pager.
  const Case empty{.name = "empty list without pagination",
                   .fixture = "empty.html",
                   .valid = true,
                   .number = 1,
                   .terminal = true,
                   .total = 0,
                   .count = 0,
                   .found = true,
                   .target = "table-root"};
  const Case challenged{.name = "captcha before password before notice",
                        .fixture = "challenge.html",
                        .challenge = "challenge_unknown",
                        .number = 1,
                        .terminal = true,
                        .total = 1,
                        .count = 1,
                        .parsed = 1,
                        .records = kChallenged};
  const std::vector<Edit> no_captcha = {
      {R"(class="overlay captcha-verify" id="captcha")", R"(class="overlay" id="slider")"}};
  const std::vector<Edit> no_login = {
      {R"(<input type="password" name="password">)", ""},
  };
  const std::vector<Edit> no_notice = {{"unusual activity", "new activity"}};
  auto join = [](std::vector<Edit> a, const std::vector<Edit>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<Case> cases = {
      single,
      with(single,
           [](Case& c) {
             c.name = "the only page collected: the root stays marked";
             c.max_pages = 1;
           }),
      with(single,
           [](Case& c) {
             c.name = "a conflicting second total";
             c.edits = {{R"(<span id="count-bottom">找到 6 个订单)",
                         R"(<span id="count-bottom">找到 7 个订单)"}};
             c.valid = false;
             c.total = -1;
           }),
      with(single,
           [](Case& c) {
             c.name = "a hidden conflicting total";
             c.edits = {{R"(<span id="count-bottom">找到 6 个订单)",
                         R"(<span id="count-bottom" style="display:none">找到 7 个订单)"}};
           }),
      with(single,
           [](Case& c) {
             c.name = "a total below the rows";
             c.edits = {{"找到 6 个订单", "找到 5 个订单"}};
             c.valid = false;
             c.total = 5;
           }),
      with(single,
           [](Case& c) {
             c.name = "totals in other words";
             c.edits = {{"找到 6 个订单", "共找到 6 个订单"}};
             c.valid = false;
             c.total = -1;
           }),
      with(single,
           [](Case& c) {
             c.name = "a full-width total";
             c.edits = {{"找到 6 个订单", "找到６个订单"}};
           }),
      empty,
      with(empty,
           [](Case& c) {
             c.name = "empty list collected";
             c.max_pages = 20;
           }),
      with(empty,
           [](Case& c) {
             c.name = "empty list with a one-page pager";
             c.edits = {{R"(<div class="order-summary">)",
                         R"(<div class="p-pagination"><ul class="p-pagination-list">)"
                         R"(<li class="p-pagination-item p-pagination-item-active" )"
                         R"(aria-label="第 1 页">1</li><li class="p-pagination-item )"
                         R"(p-pagination-item-next p-pagination-item-disabled" )"
                         R"(aria-label="下一个" id="next">&gt;</li></ul></div>)"
                         R"(<div class="order-summary">)"}};
             c.max_pages = 20;
           }),
      with(empty,
           [](Case& c) {
             c.name = "empty table without a stated count";
             c.edits = {{"找到 0 个订单", ""}};
             c.valid = false;
             c.number = 0;
             c.terminal = false;
             c.total = -1;
           }),
      with(empty,
           [](Case& c) {
             c.name = "empty table with a count of 3";
             c.edits = {{"找到 0 个订单", "找到 3 个订单"}};
             c.valid = false;
             c.number = 0;
             c.terminal = false;
             c.total = 3;
           }),
      challenged,
      with(challenged,
           [&](Case& c) {
             c.name = "password before notice";
             c.edits = no_captcha;
             c.challenge = "login_expired";
           }),
      with(challenged,
           [&](Case& c) {
             c.name = "a notice of unusual activity";
             c.edits = join(no_captcha, no_login);
             c.challenge = "platform_forbidden";
           }),
      with(challenged,
           [&](Case& c) {
             c.name = "hidden captcha and password";
             c.edits = {{R"(id="captcha")", R"(id="captcha" style="display:none")"},
                        {R"(<form class="overlay")", R"(<form class="overlay" hidden)"}};
             c.challenge = "platform_forbidden";
           }),
      with(challenged,
           [&](Case& c) {
             c.name = "no challenge left";
             c.edits = join(join(no_captcha, no_login), no_notice);
             c.max_pages = 20;
             c.challenge = "";
             c.valid = true;
             c.found = true;
             c.target = "table-root";
           }),
  };
  RunCases(**browser, cases);
}

TEST(OrderListProgram, RecordsOnlyUpTo500Rows) {
  auto browser = testing::PageBrowser::Start();
  ASSERT_TRUE(browser) << browser.error();
  std::string five_hundred = "[";
  for (int i = 1; i <= 500; ++i) {
    std::string n = std::to_string(i);
    five_hundred += std::string(i > 1 ? "," : "") + R"({"id":"5764592019384)" +
                    std::string(5 - n.size(), '0') + n + R"(","status":"to ship"})";
  }
  five_hundred += "]";
  const Case base{.name = "",
                  .fixture = "many-rows.html",
                  .max_pages = 20,
                  .number = 1,
                  .terminal = true,
                  .found = true,
                  .target = "table-root"};
  Case rows500 = base;
  rows500.name = "500 rows";
  rows500.edits = {{"const ROWS = 501;", "const ROWS = 500;"}};
  rows500.valid = true;
  rows500.total = rows500.count = rows500.parsed = 500;
  rows500.records = five_hundred;
  Case rows501 = base;
  rows501.name = "501 rows: no records at all";
  rows501.total = rows501.count = 501;
  RunCases(**browser, {rows500, rows501});
}

TEST(OrderListProgram, PagesThroughTheMarkedNextControl) {
  auto browser = testing::PageBrowser::Start();
  ASSERT_TRUE(browser) << browser.error();
  ASSERT_TRUE((*browser)->OpenFile(kOrderURL, Fixture("paged.html")));
  auto program = Program(RootLocator(), 20);
  ASSERT_TRUE(program) << program.error();
  auto shown = [&](int page) {
    // Waits (within the harness's own limit) until the page's script shows that page's rows.
    return (*browser)->Evaluate(
        "new Promise((resolve) => { const check = () => document.body.dataset.shownPage === '" +
        std::to_string(page) + "' ? resolve(true) : setTimeout(check, 20); check(); })");
  };
  auto expect = [&](const testing::ListObserveResult& r, std::int64_t number, bool terminal,
                    std::string_view records) {
    ExpectWellFormed(r, kOrderURL);
    EXPECT_TRUE(r.reading.Paging.Valid);
    EXPECT_EQ(r.reading.Paging.Number, number);
    EXPECT_EQ(r.reading.Paging.Terminal, terminal);
    EXPECT_EQ(r.reading.Paging.Total, 7);
    EXPECT_TRUE(r.reading.Page.Found);
    EXPECT_EQ(r.Member("records"), records);
    EXPECT_EQ(r.next, terminal ? "" : "next");
    EXPECT_EQ(r.target, terminal ? "table-root" : "");
  };

  auto first = testing::ObserveList(**browser, *program);
  ASSERT_TRUE(first) << first.error();
  expect(*first, 1, false, kPage1);

  // The click moves the pager at once; the rows follow later. A reading in between shows page 2
  // with page 1's records, which collection never reports (the records have not changed).
  auto between = testing::ObserveList(
      **browser,
      "(document.querySelector('[data-vantorra-next=\"current\"]').click(), " + *program + ")");
  ASSERT_TRUE(between) << between.error();
  expect(*between, 2, false, kPage1);
  EXPECT_EQ(RecordsDigest(between->reading.Page.Records),
            RecordsDigest(first->reading.Page.Records));

  ASSERT_TRUE(shown(2));
  auto second = testing::ObserveList(**browser, *program);
  ASSERT_TRUE(second) << second.error();
  expect(*second, 2, false, kPage2);

  // A real mouse click on the marked control, as the bridge makes it.
  ASSERT_TRUE((*browser)->Click(kNextSelector));
  ASSERT_TRUE(shown(3));
  auto last = testing::ObserveList(**browser, *program);
  ASSERT_TRUE(last) << last.error();
  expect(*last, 3, true, kPage3);
  EXPECT_EQ(first->reading.Page.Count + second->reading.Page.Count + last->reading.Page.Count,
            last->reading.Paging.Total);

  // Step observation of the same page: the root is the target, never the next control.
  auto observed = BuildProgram(PageProgram::kOrderList, RootLocator());
  ASSERT_TRUE(observed) << observed.error();
  auto plain = testing::ObserveList(**browser, *observed);
  ASSERT_TRUE(plain) << plain.error();
  expect(*plain, 3, true, kPage3);
}

TEST(OrderListProgram, BusinessViewIsFilteredAndBounded) {
  auto browser = testing::PageBrowser::Start();
  ASSERT_TRUE(browser) << browser.error();
  struct BusinessCase {
    std::string name;
    std::vector<Edit> edits;
    std::string business;
  };
  const BusinessCase cases[] = {
      {"page 1",
       {},
       R"({"scope":"orders","page_kind":"orders","heading":"订单管理",)"
       R"("columns":["订单","商品","客户","订单状态","操作"],"rows":[)"
       R"({"id":"576459201938475610","status":"待发货","fields":{)"
       R"("订单":"576459201938475610 2026-09-06 14:32","商品":"Garrafa térmica 500 ml × 1",)"
       R"("客户":"M. Souza","订单状态":"待发货 请在 2026-09-08 前发货","操作":"安排发货"}},)"
       R"({"id":"576459201938475611","status":"待揽收","fields":{)"
       R"("订单":"576459201938475611 2026-09-06 10:05","商品":"Capa de celular × 2",)"
       R"("客户":"R. Lima","订单状态":"待揽收 Correios","操作":"打印面单"}},)"
       R"({"id":"576459201938475612","status":"运输中","fields":{)"
       R"("订单":"576459201938475612 2026-09-05 21:47","商品":"Fone de ouvido sem fio × 1",)"
       R"("客户":"A. Pereira","订单状态":"运输中 Correios","操作":"查看详情"}}]})"},
      // A blocked header is left out of the columns and of every row; a cookie assignment is
      // left out of its row.
      {"blocked label and unsafe value",
       {{"<th>操作</th>", "<th>Cookie 操作</th>"},
        {"customer: 'R. Lima'", "customer: 'session cookie=abc'"}},
       R"({"scope":"orders","page_kind":"orders","heading":"订单管理",)"
       R"("columns":["订单","商品","客户","订单状态"],"rows":[)"
       R"({"id":"576459201938475610","status":"待发货","fields":{)"
       R"("订单":"576459201938475610 2026-09-06 14:32","商品":"Garrafa térmica 500 ml × 1",)"
       R"("客户":"M. Souza","订单状态":"待发货 请在 2026-09-08 前发货"}},)"
       R"({"id":"576459201938475611","status":"待揽收","fields":{)"
       R"("订单":"576459201938475611 2026-09-06 10:05","商品":"Capa de celular × 2",)"
       R"("订单状态":"待揽收 Correios"}},)"
       R"({"id":"576459201938475612","status":"运输中","fields":{)"
       R"("订单":"576459201938475612 2026-09-05 21:47","商品":"Fone de ouvido sem fio × 1",)"
       R"("客户":"A. Pereira","订单状态":"运输中 Correios"}}]})"},
  };
  for (const BusinessCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto html = testing::FixtureText(Fixture("paged.html"), c.edits);
    ASSERT_TRUE(html) << html.error();
    ASSERT_TRUE((*browser)->Open(kOrderURL, *html));
    auto program = Program(RootLocator(), std::nullopt);
    ASSERT_TRUE(program) << program.error();
    auto r = testing::ObserveList(**browser, *program);
    ASSERT_TRUE(r) << r.error();
    ExpectWellFormed(*r, kOrderURL);
    ASSERT_TRUE(r->reading.Paging.Valid) << r->text;
    auto want = json::Read<CodexBusinessContext>(c.business, {.mode = json::Mode::kStrict});
    ASSERT_TRUE(want) << want.error();
    ASSERT_TRUE(r->reading.Page.Business);
    EXPECT_EQ(*r->reading.Page.Business, *want) << r->text;
  }

  // Limits: at most 100 rows, 32 columns and 32 fields per row; labels cut at 128 bytes, cells
  // at 2048, between characters.
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
      out += s;
    return out;
  };
  std::string headers =
      "<th>订单</th><th>商品</th><th>客户</th><th>订单状态</th><th>x" + repeat("订", 50) + "</th>";
  std::string cells = "<td>a" + repeat("é", 1500) + "</td>";
  for (int i = 6; i <= 34; ++i) {
    headers += "<th>列" + std::to_string(i) + "</th>";
    cells += "<td>v" + std::to_string(i) + "</td>";
  }
  auto html = testing::FixtureText(
      Fixture("many-rows.html"),
      {{"const ROWS = 501;", "const ROWS = 120;"},
       {"<th>订单状态</th>", headers.substr(headers.find("<th>订单状态</th>"))},
       {"</div></td></tr>", "</div></td>" + cells + "</tr>"}});
  ASSERT_TRUE(html) << html.error();
  ASSERT_TRUE((*browser)->Open(kOrderURL, *html));
  auto program = Program(RootLocator(), std::nullopt);
  ASSERT_TRUE(program) << program.error();
  auto r = testing::ObserveList(**browser, *program);
  ASSERT_TRUE(r) << r.error();
  ExpectWellFormed(*r, kOrderURL);
  ASSERT_TRUE(r->reading.Paging.Valid) << r->reading.Page.Summary;
  EXPECT_EQ(r->reading.Page.Count, 120);
  ASSERT_TRUE(r->reading.Page.Business);
  const CodexBusinessContext& b = *r->reading.Page.Business;
  const std::string long_label = "x" + repeat("订", 42);  // 127 bytes
  ASSERT_EQ(b.Columns.size(), 32u);
  EXPECT_EQ(b.Columns[4], long_label);
  EXPECT_EQ(b.Columns[31], "列32");
  ASSERT_EQ(b.Rows.size(), 100u);
  EXPECT_EQ(b.Rows[99].ID, "576459201938400100");
  EXPECT_EQ(b.Rows[99].Status, "待发货");
  EXPECT_EQ(b.Rows[0].Fields.size(), 32u);
  EXPECT_EQ(b.Rows[0].Fields.at(long_label), "a" + repeat("é", 1023));  // 2047 bytes
  EXPECT_EQ(b.Rows[0].Fields.at("列32"), "v32");
  EXPECT_FALSE(b.Rows[0].Fields.contains("列33"));
}

TEST(OrderListProgram, ThePackagesOwnFixtureIsAValidLastPage) {
  auto browser = testing::PageBrowser::Start();
  ASSERT_TRUE(browser) << browser.error();
  const fs::path dir = testing::SourceRoot() / "internal" / "orderlist" / "assets" / "fixtures";
  constexpr std::string_view kRecords = R"([{"id":"576459201938475610","status":"to ship"},)"
                                        R"({"id":"576459201938475611","status":"in transit"},)"
                                        R"({"id":"576459201938475612","status":"completed"}])";
  const Case page{.name = "split.html",
                  .fixture = "split.html",
                  .max_pages = 20,
                  .valid = true,
                  .number = 1,
                  .terminal = true,
                  .total = 3,
                  .count = 3,
                  .found = true,
                  .target = "DIV",
                  .parsed = 3,
                  .records = kRecords};
  RunCases(**browser, {page}, dir);
}

}  // namespace
}  // namespace vantorra::operations
