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
#include "internal/operations/list_program_test_support.h"
#include "internal/operations/observation.h"
#include "internal/operations/programs.h"
#include "internal/platform/json.h"
#include "internal/platform/json_binding.h"
#include "internal/testing/page_browser.h"

namespace vantorra::operations {
namespace {

namespace fs = std::filesystem;
using namespace list_test;
using Case = ListCase;
using testing::Edit;

// The program recognises this selector as text, not by what it matches: the same selector with a
// trailing space, or #table-root for the same element, is not accepted as a target. A change here
// must therefore agree with the program character for character.
constexpr std::string_view kRoot =
    R"([data-log_page_name="orders_list"] .custom_scroll_table[data-log_module_name="table_component"])";
// Every helper of this file takes this description, so the program, its version, the route and the
// table root are stated once. The address is compared as a route: trailing slashes are accepted,
// while "/order/detail" and "/orders" are off it.
constexpr ListPage kOrders{.program = PageProgram::kOrderList,
                           .version = kTikTokOrdersV4Br,
                           .inspection = "tiktok-orders.v4-br",
                           .kind = "orders",
                           .url = "https://seller-br.tiktok.com/order",
                           .root = kRoot,
                           .pager = "p",
                           .fixtures = "orderlist"};

// The page displays its statuses in Chinese and the records carry the mapped English ones: 待发货
// becomes "to ship", 待揽收 "awaiting collection" and 运输中 "in transit".
constexpr std::string_view kPage1 = R"([{"id":"576459201938475610","status":"to ship"},)"
                                    R"({"id":"576459201938475611","status":"awaiting collection"},)"
                                    R"({"id":"576459201938475612","status":"in transit"}])";
// The ids continue those of page 1 without overlap, so a reading that mixes old rows with the new
// page number can be told from a settled one.
constexpr std::string_view kPage2 = R"([{"id":"576459201938475613","status":"completed"},)"
                                    R"({"id":"576459201938475614","status":"delivered"},)"
                                    R"({"id":"576459201938475615","status":"unpaid"}])";
// One record on the last page brings the sum to 3 + 3 + 1 = 7, the total the page states.
constexpr std::string_view kPage3 = R"([{"id":"576459201938475616","status":"cancelled"}])";
// The first two rows of page 1, when the third is no record.
constexpr std::string_view kFirstTwoOfPage1 =
    R"([{"id":"576459201938475610","status":"to ship"},)"
    R"({"id":"576459201938475611","status":"awaiting collection"}])";
// Covers six different statuses on one page, which is the whole list, so the count of rows and the
// stated total are both 6.
constexpr std::string_view kSingle = R"([{"id":"579112233445566001","status":"to ship"},)"
                                     R"({"id":"579112233445566002","status":"completed"},)"
                                     R"({"id":"579112233445566003","status":"cancelled"},)"
                                     R"({"id":"579112233445566004","status":"delivered"},)"
                                     R"({"id":"579112233445566005","status":"shipped"},)"
                                     R"({"id":"579112233445566006","status":"unpaid"}])";
// These records are expected even while a challenge is showing: the challenge makes the reading
// invalid but does not stop the rows from being parsed.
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

// Starts from one valid reading of page 1 and changes one aspect per case, so the expected values
// a case does not mention stay those of page1. Setting max_pages turns step observation into a
// collection reading, which has stricter demands: the "all" tab must be active and the pager must
// be readable and within the limit.
TEST(OrderListProgram, ReadsPagesForObservationAndCollection) {
  auto browser = testing::PageBrowser::Start();
  ASSERT_TRUE(browser) << browser.error();
  const std::string order(kOrders.url);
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
  // What rows alike but for their edits make of page 1.
  auto not_all_collected = [](Case& c) {
    // Only target and next are left as in page1: the root stays marked and no next control is
    // designated, so an invalid collection reading offers nothing to click onwards with.
    c.max_pages = 20;
    c.valid = false;
    c.flags = kNotAll;
  };
  auto pager_untrusted = [](Case& c) {
    // The page number stays 1, because the current page can still be read; it is the pager around
    // it that does not have the expected form.
    c.max_pages = 20;
    c.valid = false;
  };
  auto no_current_page = [](Case& c) {
    // With two candidates for the current page, or two pagers, there is no single answer, and the
    // number is reported as 0 instead of picking one.
    c.max_pages = 20;
    c.valid = false;
    c.number = 0;
  };
  auto loading = [](Case& c) {
    // The rows are still counted and parsed while the page is loading. Only validity is withdrawn,
    // since the rows may be about to change.
    c.valid = false;
    c.flags = kLoading;
  };
  auto third_row_no_record = [](Case& c) {
    // The row still counts as a data row, so count stays 3 while parsed drops to 2. That gap is
    // what makes the reading invalid: a page is accepted only when all its rows became records.
    c.valid = false;
    c.parsed = 2;
    c.records = kFirstTwoOfPage1;
  };
  auto columns_unproven = [](Case& c) {
    // Without a certain meaning for each required column no row can be turned into a record, so
    // parsed falls to 0 although the 3 rows are still counted.
    c.valid = false;
    c.parsed = 0;
    c.records = "[]";
    c.flags = kNoColumns;
  };
  // Page 1 served at `url`, off the order list's route.
  auto off_route = [](std::string url) {
    // The address is moved into the returned lambda because callers pass a temporary string; a
    // reference would dangle by the time the case is built. The table's number, total and records
    // stay as read, but no target is designated off the route.
    return [url = std::move(url)](Case& c) {
      c.url = url;
      c.valid = false;
      c.found = false;
      c.target = "";
      c.flags = kOffRoute;
    };
  };
  const std::vector<Case> cases = {
      page1,
      With(page1,
           [](Case& c) {
             // The target is empty because a collection reading with a following page designates
             // the next control in place of the root. The two are not marked together.
             c.name = "page 1 of 3 collected: the next control is marked";
             c.max_pages = 20;
             c.target = "";
             c.next = "next";
           }),
      With(page1,
           [](Case& c) {
             // The tab is the second of the two targets the program designates. Its locator must
             // be the role and the exact name, as the list of rejected locators below shows.
             c.name = "the all tab designated";
             c.locator = TabLocator();
             c.target = "tab-all";
           }),
      With(page1,
           [](Case& c) {
             // The locator is recognised, so found stays true, but in a collection reading the
             // next control takes precedence and the tab is not marked.
             c.name = "the all tab's locator in a collection reading";
             c.locator = TabLocator();
             c.max_pages = 20;
             c.target = "";
             c.next = "next";
           }),
      With(page1,
           [](Case& c) {
             // The flag reports that the rows are not the full list, yet the observation stays
             // valid: looking at a filtered list is permitted, collecting it is not.
             c.name = "another tab active: observation of the root stays valid";
             c.edits = kToShipTab;
             c.flags = kNotAll;
           }),
      With(page1, "another tab active: a collection reading is invalid", kToShipTab,
           not_all_collected),
      With(page1,
           [](Case& c) {
             // This has to work while another tab is active, since designating the "all" tab is
             // how a caller gets back to the full list.
             c.name = "another tab active: the all tab is still designated";
             c.edits = kToShipTab;
             c.locator = TabLocator();
             c.target = "tab-all";
             c.flags = kNotAll;
           }),
      With(page1, "the all tab styled active on a page of another tab",
           {{R"(data-log_tab_name="all")", R"(data-log_tab_name="unpaid")"}}, not_all_collected),
      With(page1, "the all tab not styled active",
           {{R"(p-tabs-header-title-active" role="tab" id="tab-all")",
             R"(" role="tab" id="tab-all")"}},
           not_all_collected),
      With(page1,
           [](Case& c) {
             // Renaming 待支付 gives two tabs the text 全部. The tab is then ambiguous, so it is
             // neither found nor accepted as proof that the whole list is shown.
             c.name = "two tabs read all";
             c.edits = {{">待支付<", ">全部<"}};
             c.locator = TabLocator();
             c.max_pages = 20;
             c.valid = false;
             c.target = "";
             c.found = false;
             c.flags = kNotAll;
           }),
      With(page1,
           [](Case& c) {
             // The limit is inclusive: page 3 with max_pages 3 is valid. The next control is still
             // marked, because the marker says that a next page exists and not that it should be
             // visited.
             c.name = "page 3 current within max_pages 3";
             c.edits = kThirdPageCurrent;
             c.max_pages = 3;
             c.number = 3;
             c.target = "";
             c.next = "next";
           }),
      With(page1,
           [](Case& c) {
             // Page 3 is past the limit of 2. The number is still reported, but the reading is
             // invalid and the next control is not designated.
             c.name = "page 3 current beyond max_pages 2";
             c.edits = kThirdPageCurrent;
             c.max_pages = 2;
             c.number = 3;
             c.valid = false;
           }),
      With(page1, "current page labelled without spaces",
           {{R"(aria-label="第 1 页")", R"(aria-label="第1页")"}}, pager_untrusted),
      With(page1, "next control labelled next page",
           {{R"(aria-label="下一个")", R"(aria-label="下一页")"}}, pager_untrusted),
      With(page1, "current page a jumper",
           {{R"(p-pagination-item-active" aria-label="第 1 页")",
             R"(p-pagination-item-active p-pagination-item-jumper" aria-label="第 1 页")"}},
           pager_untrusted),
      With(page1, "two current pages",
           {{R"(class="p-pagination-item" aria-label="第 2 页")",
             R"(class="p-pagination-item p-pagination-item-active" aria-label="第 2 页")"}},
           no_current_page),
      With(page1, "two pagers",
           {{R"(<div class="order-summary">)",
             R"(<div class="p-pagination"><ul class="p-pagination-list"><li>1</li>)"
             R"(</ul></div><div class="order-summary">)"}},
           no_current_page),
      With(page1,
           [](Case& c) {
             // The edits place old markers on a button, the heading and a tab. If one survived,
             // the marker selector would match more than one element and a later step could act on
             // the wrong one.
             c.name = "stale markers removed, the root marked";
             c.edits = kStaleMarkers;
           }),
      With(page1,
           [](Case& c) {
             // The stale next marker sits on a shipment button, which a click on the next control
             // would otherwise press.
             c.name = "stale markers removed, the next control marked";
             c.edits = kStaleMarkers;
             c.max_pages = 20;
             c.target = "";
             c.next = "next";
           }),
      With(page1,
           [](Case& c) {
             // The page's script makes String.prototype.normalize throw, so the reading breaks
             // off. The result must still be a complete answer with nothing claimed: number 0,
             // total -1 and no records. The markers have to go even on this path.
             c.name = "a page that breaks the program: nothing proven, markers removed";
             // Copied because the shared list is const and other cases use it unchanged.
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
             c.flags = kNothingProven;
             c.parsed = 0;
             c.records = "[]";
           }),
      With(page1,
           [](Case& c) {
             // The reading stays valid although the locator finds nothing. Validity speaks of the
             // page, found only of the requested target, and the old markers are cleared in either
             // case.
             c.name = "stale markers removed, nothing designated";
             c.edits = kStaleMarkers;
             c.locator = Locator{.Role = "button", .Name = "安排发货"};
             c.found = false;
             c.target = "";
           }),
      With(
          page1, "spinner inside the page",
          {{R"(<div data-log_module_name="order_list">)",
            R"(<div class="p-spin p-spin-loading"></div><div data-log_module_name="order_list">)"}},
          loading),
      With(page1, "busy table module",
           {{R"(<div data-log_module_name="order_list">)",
             R"(<div data-log_module_name="order_list" aria-busy="true">)"}},
           loading),
      With(page1, "skeleton row",
           {{R"(<tbody id="order-rows"></tbody>)",
             R"(<tbody id="order-rows"></tbody><tfoot><tr class="row-skeleton">)"
             R"(<td>&nbsp;</td></tr></tfoot>)"}},
           loading),
      With(page1,
           [](Case& c) {
             // Both spinners are present in the DOM and neither counts: one lies outside the order
             // page and the other is not displayed. Only a visible indicator inside the page means
             // loading, so this case keeps all of page1's expectations.
             c.name = "spinner outside the page and a hidden one inside";
             c.edits = {{"<body>", R"(<body><div class="p-spin-loading">...</div>)"},
                        {R"(<div data-log_module_name="order_list">)",
                         R"(<div class="arco-spin-loading" style="display:none"></div>)"
                         R"(<div data-log_module_name="order_list">)"}};
           }),
      With(page1, "unmapped status", {{"status: '运输中'", "status: '退款中'"}},
           third_row_no_record),
      With(page1, "order id of 14 digits", {{"id: '576459201938475612'", "id: '57645920193847'"}},
           third_row_no_record),
      With(page1,
           [](Case& c) {
             // Each row is a proper record by itself, so parsed stays 3 and both copies are
             // returned. The reading is invalid because ids must be distinct within a page, a
             // claim the general program does not make.
             c.name = "repeated order id";
             c.edits = {{"id: '576459201938475611'", "id: '576459201938475610'"}};
             c.valid = false;
             c.parsed = 3;
             c.records = R"([{"id":"576459201938475610","status":"to ship"},)"
                         R"({"id":"576459201938475610","status":"awaiting collection"},)"
                         R"({"id":"576459201938475612","status":"in transit"}])";
           }),
      With(page1,
           [](Case& c) {
             // Cells are matched to headers by position, so a header without a cell puts every
             // column in doubt. No column flag is expected here, as the required headers
             // themselves were recognised; only the rows fail.
             c.name = "one header more than the cells";
             c.edits = {{"<th>操作</th>", "<th>操作</th><th>备注</th>"}};
             c.valid = false;
             c.parsed = 0;
             c.records = "[]";
           }),
      With(page1, "two id columns", {{"<th>操作</th>", "<th>订单编号</th>"}}, columns_unproven),
      With(page1, "no customer column", {{"<th>客户</th>", "<th>买家</th>"}}, columns_unproven),
      With(page1,
           [](Case& c) {
             // Case, surrounding spaces and repeated spaces do not matter, and a column may be
             // named in another language. All the other expectations are those of page1.
             c.name = "headers matched normalised";
             c.edits = {{"<th>订单</th>", "<th> Order  ID </th>"},
                        {"<th>客户</th>", "<th>CLIENTE</th>"}};
           }),
      With(page1,
           [](Case& c) {
             // The root already holds a header table and a body table, and the caption table is a
             // third. The records can still be read, but the structure is no longer one the
             // program accepts.
             c.name = "three tables in the root";
             c.edits = {{R"(<table class="table-body">)",
                         R"(<table class="table-caption"><caption>订单列表</caption></table>)"
                         R"(<table class="table-body">)"}};
             c.valid = false;
           }),
      With(page1,
           [](Case& c) {
             // The header table gains a data row of its own. All 4 rows are proper records with
             // distinct ids and 4 is below the total of 7, so the only thing wrong is that data
             // rows come from two tables.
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
      With(page1,
           [](Case& c) {
             c.name = "other locators are never found";
             c.locator = Locator{.Role = "table"};
             c.found = false;
             c.target = "";
           }),
      With(page1,
           [](Case& c) {
             // A failed locator does not invalidate the collection: paging depends on the page, so
             // the next control is marked although found is false.
             c.name = "other locators are never found, with a collection";
             c.locator = Locator{.Selector = ".custom_scroll_table"};
             c.max_pages = 20;
             c.found = false;
             c.target = "";
             c.next = "next";
           }),
      With(page1,
           [&](Case& c) {
             c.name = "route with trailing slashes";
             c.url = order + "//";
           }),
      With(page1, "longer route", {}, off_route(order + "/detail")),
      With(page1, "other route", {}, off_route(order + "s")),
  };
  // The cases run in order in one browser, which saves starting Chromium for each of them.
  RunCases(kOrders, **browser, cases);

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
    other_cases.push_back(With(page1, [&](Case& c) {
      // The locator is the only thing that differs between these cases, so its JSON goes into the
      // name to tell them apart in a failure message.
      c.name = "not a target: " + json::Canonical(l).value_or("?");
      c.locator = l;
      c.found = false;
      c.target = "";
    }));
  }
  RunCases(kOrders, **browser, other_cases);
}

// Covers the pages where paging ends and the ones where the total decides. On a last page there is
// no next control to designate, so the root stays the target even in a collection reading.
TEST(OrderListProgram, ReadsTheLastPageEmptyListsTotalsAndChallenges) {
  auto browser = testing::PageBrowser::Start();
  ASSERT_TRUE(browser) << browser.error();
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
  // The page carries a captcha, a password field and a notice at once. The cases below take them
  // away one by one, which shows the order of precedence; here the password field comes before the
  // notice, whereas the general program puts forbidden text before the password.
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
  // Takes the first list by value and appends to that copy, so the shared edit lists stay as they
  // are and can be combined again.
  auto join = [](std::vector<Edit> a, const std::vector<Edit>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // A total the page does not state once, in its own words.
  auto total_unread = [](Case& c) {
    // -1 means that no total could be read, which is different from a stated total of 0 for an
    // empty list.
    c.valid = false;
    c.total = -1;
  };
  const std::vector<Case> cases = {
      single,
      With(single,
           [](Case& c) {
             // The single page is the last one, so a limit of 1 is enough and nothing takes the
             // marker from the root.
             c.name = "the only page collected: the root stays marked";
             c.max_pages = 1;
           }),
      With(single, "a conflicting second total",
           {{R"(<span id="count-bottom">找到 6 个订单)",
             R"(<span id="count-bottom">找到 7 个订单)"}},
           total_unread),
      With(single,
           [](Case& c) {
             // Text that is not displayed is not a statement of the page, so the hidden 7 does not
             // conflict with the visible 6.
             c.name = "a hidden conflicting total";
             c.edits = {{R"(<span id="count-bottom">找到 6 个订单)",
                         R"(<span id="count-bottom" style="display:none">找到 7 个订单)"}};
           }),
      With(single,
           [](Case& c) {
             // The total is read without doubt as 5, and that is why it is reported and not -1. It
             // contradicts the 6 rows on the page, which makes the reading invalid.
             c.name = "a total below the rows";
             c.edits = {{"找到 6 个订单", "找到 5 个订单"}};
             c.valid = false;
             c.total = 5;
           }),
      With(single, "totals in other words", {{"找到 6 个订单", "共找到 6 个订单"}}, total_unread),
      With(single,
           [](Case& c) {
             // The digit is full-width and the spaces are gone, yet the total reads as 6 and the
             // page stays valid.
             c.name = "a full-width total";
             c.edits = {{"找到 6 个订单", "找到６个订单"}};
           }),
      empty,
      With(empty,
           [](Case& c) {
             c.name = "empty list collected";
             c.max_pages = 20;
           }),
      With(empty,
           [](Case& c) {
             // A pager with one current page and a disabled next control says the same as no pager
             // at all: page 1, and the last one.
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
      With(empty,
           [](Case& c) {
             // An empty table alone does not prove an empty list, for the rows may not have
             // arrived. Without a pager, the stated 0 is the only evidence for page 1 being the
             // last, so both claims go when it is removed.
             c.name = "empty table without a stated count";
             c.edits = {{"找到 0 个订单", ""}};
             c.valid = false;
             c.number = 0;
             c.terminal = false;
             c.total = -1;
           }),
      With(empty,
           [](Case& c) {
             // The count of 3 is reported as read, but it contradicts a table without rows, so
             // neither the page number nor the end of the list is taken as proven.
             c.name = "empty table with a count of 3";
             c.edits = {{"找到 0 个订单", "找到 3 个订单"}};
             c.valid = false;
             c.number = 0;
             c.terminal = false;
             c.total = 3;
           }),
      challenged,
      With(challenged,
           [&](Case& c) {
             c.name = "password before notice";
             c.edits = no_captcha;
             c.challenge = "login_expired";
           }),
      With(challenged,
           [&](Case& c) {
             // With the captcha and the password field gone, the phrase in the page text is the
             // only sign left and decides the result.
             c.name = "a notice of unusual activity";
             c.edits = join(no_captcha, no_login);
             c.challenge = "platform_forbidden";
           }),
      With(challenged,
           [&](Case& c) {
             // The elements stay in the DOM but are hidden, one by style and one by the hidden
             // attribute. The outcome is the same as when they are removed, because only visible
             // ones count.
             c.name = "hidden captcha and password";
             c.edits = {{R"(id="captcha")", R"(id="captcha" style="display:none")"},
                        {R"(<form class="overlay")", R"(<form class="overlay" hidden)"}};
             c.challenge = "platform_forbidden";
           }),
      With(challenged,
           [&](Case& c) {
             // Shows that the challenge was the only obstacle: the same page becomes valid and its
             // root is designated. It is a last page, so max_pages does not move the marker to a
             // next control.
             c.name = "no challenge left";
             c.edits = join(join(no_captcha, no_login), no_notice);
             c.max_pages = 20;
             c.challenge = "";
             c.valid = true;
             c.found = true;
             c.target = "table-root";
           }),
  };
  RunCases(kOrders, **browser, cases);
}

// The limit is all or nothing: a page of 501 rows gives no records, not the first 500, because a
// shortened list could be taken for a complete one.
TEST(OrderListProgram, RecordsOnlyUpTo500Rows) {
  auto browser = testing::PageBrowser::Start();
  ASSERT_TRUE(browser) << browser.error();
  const std::string five_hundred = NumberedRecords("5764592019384", 500, "to ship");
  // Holds what both sizes have in common. Page number, last page and target do not depend on the
  // row limit; validity, counts and records are set for each case.
  const Case base{.name = "",
                  .fixture = "many-rows.html",
                  .max_pages = 20,
                  .number = 1,
                  .terminal = true,
                  .found = true,
                  .target = "table-root"};
  Case rows500 = base;
  rows500.name = "500 rows";
  // The fixture builds its rows from this constant, 501 as written, so the edit is all that is
  // needed for the page at the limit.
  rows500.edits = {{"const ROWS = 501;", "const ROWS = 500;"}};
  rows500.valid = true;
  rows500.total = rows500.count = rows500.parsed = 500;
  rows500.records = five_hundred;
  Case rows501 = base;
  rows501.name = "501 rows: no records at all";
  // The total and the row count are still reported as 501. Valid, parsed and records are left
  // unset, since none of them may claim anything about a page over the limit.
  rows501.total = rows501.count = 501;
  RunCases(kOrders, **browser, {rows500, rows501});
}

TEST(OrderListProgram, PagesThroughTheMarkedNextControl) {
  auto browser = testing::PageBrowser::Start();
  ASSERT_TRUE(browser) << browser.error();
  ASSERT_TRUE((*browser)->OpenFile(kOrders.url, Fixture(kOrders, "paged.html")));
  // One program serves all the collection readings below. It contains no page number, so each run
  // finds out from the pager where it is.
  auto program = Program(kOrders, RootLocator(kOrders), 20);
  ASSERT_TRUE(program) << program.error();

  auto first = testing::ObserveList(**browser, *program);
  ASSERT_TRUE(first) << first.error();
  // The numbers are the stated total, the page number and whether this is the last page: 7 orders,
  // page 1, more to come.
  ExpectPagedReading(kOrders, *first, 7, 1, false, kPage1);

  // The click moves the pager at once; the rows follow later. A reading in between shows page 2
  // with page 1's records, which collection never reports (the records have not changed).
  auto between = ObserveRightAfterNext(**browser, *program);
  ASSERT_TRUE(between) << between.error();
  ExpectPagedReading(kOrders, *between, 7, 2, false, kPage1);
  // Equal digests are how a caller can tell that the rows have not caught up with the pager; the
  // page number alone already says 2.
  EXPECT_EQ(RecordsDigest(between->reading.Page.Records),
            RecordsDigest(first->reading.Page.Records));

  // Waits for the rows of page 2 before reading again. Without this the second reading could see
  // the same intermediate state as the one before.
  ASSERT_TRUE(WaitShown(**browser, 2));
  auto second = testing::ObserveList(**browser, *program);
  ASSERT_TRUE(second) << second.error();
  ExpectPagedReading(kOrders, *second, 7, 2, false, kPage2);

  // A real mouse click on the marked control, as the bridge makes it.
  ASSERT_TRUE((*browser)->Click(kNextSelector));
  // The click used the marker left by the second reading, so a reading has to come before each
  // click, and the rows need time again after it.
  ASSERT_TRUE(WaitShown(**browser, 3));
  auto last = testing::ObserveList(**browser, *program);
  ASSERT_TRUE(last) << last.error();
  ExpectPagedReading(kOrders, *last, 7, 3, true, kPage3);
  // The pages add up to 3 + 3 + 1 = 7, the total stated by the page, so no order was skipped or
  // read twice.
  EXPECT_EQ(first->reading.Page.Count + second->reading.Page.Count + last->reading.Page.Count,
            last->reading.Paging.Total);

  // Step observation of the same page: the root is the target, never the next control.
  auto observed = BuildProgram(PageProgram::kOrderList, RootLocator(kOrders));
  ASSERT_TRUE(observed) << observed.error();
  auto plain = testing::ObserveList(**browser, *observed);
  ASSERT_TRUE(plain) << plain.error();
  ExpectPagedReading(kOrders, *plain, 7, 3, true, kPage3);
}

TEST(OrderListProgram, BusinessViewIsFilteredAndBounded) {
  auto browser = testing::PageBrowser::Start();
  ASSERT_TRUE(browser) << browser.error();
  // The expected view is written out in full, so a field that is added or dropped is noticed as
  // much as a changed one.
  struct BusinessCase {
    std::string name;
    std::vector<Edit> edits;
    std::string business;
  };
  // The id and status of a row are taken from inside their cells, while the fields hold the whole
  // cell text: the second row has the status 待揽收 but the field "待揽收 Correios". In the second case
  // the blocked header disappears from every row, and the unsafe value only from the row that has
  // it.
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
    // The edits are applied to the fixture text before the page is opened, so the table is built
    // from the changed data.
    auto html = testing::FixtureText(Fixture(kOrders, "paged.html"), c.edits);
    ASSERT_TRUE(html) << html.error();
    ASSERT_TRUE((*browser)->Open(kOrders.url, *html));
    ExpectBusinessView(kOrders, **browser, RootLocator(kOrders), c.business);
  }

  // Limits: at most 100 rows, 32 columns and 32 fields per row; labels cut at 128 bytes, cells
  // at 2048, between characters.
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
      out += s;
    return out;
  };
  // The fifth label is 1 + 50 × 3 = 151 bytes long. The leading "x" moves the cut off a multiple
  // of three, so a cut at exactly 128 bytes would split a character.
  std::string headers =
      "<th>订单</th><th>商品</th><th>客户</th><th>订单状态</th><th>x" + repeat("订", 50) + "</th>";
  // One byte and then 1,500 two-byte characters: the limit of 2048 falls in the middle of an é.
  std::string cells = "<td>a" + repeat("é", 1500) + "</td>";
  // Adds columns 6 to 34, a header and a cell for each, so that headers and cells stay equal in
  // number and the page passes the limit of 32 by two.
  for (int i = 6; i <= 34; ++i) {
    headers += "<th>列" + std::to_string(i) + "</th>";
    cells += "<td>v" + std::to_string(i) + "</td>";
  }
  // The page already has the headers before 订单状态, so the replacement starts at that one; repeating
  // the others would give two id columns and no readable table. The extra cells are appended to
  // the row template and so reach all 120 rows.
  auto html = testing::FixtureText(
      Fixture(kOrders, "many-rows.html"),
      {{"const ROWS = 501;", "const ROWS = 120;"},
       {"<th>订单状态</th>", headers.substr(headers.find("<th>订单状态</th>"))},
       {"</div></td></tr>", "</div></td>" + cells + "</tr>"}});
  ASSERT_TRUE(html) << html.error();
  ASSERT_TRUE((*browser)->Open(kOrders.url, *html));
  auto program = Program(kOrders, RootLocator(kOrders), std::nullopt);
  ASSERT_TRUE(program) << program.error();
  auto r = testing::ObserveList(**browser, *program);
  ASSERT_TRUE(r) << r.error();
  ExpectWellFormed(kOrders, *r, kOrders.url);
  // The limits shorten the business view only. The page must still be valid, and the summary is
  // printed on failure because it says more than a plain false.
  ASSERT_TRUE(r->reading.Paging.Valid) << r->reading.Page.Summary;
  // All 120 rows are counted, while the view below stops at 100.
  EXPECT_EQ(r->reading.Page.Count, 120);
  ASSERT_TRUE(r->reading.Page.Business);
  const CodexBusinessContext& b = *r->reading.Page.Business;
  // 1 + 42 × 3 = 127 bytes; the next character would end at byte 130, past the limit of 128.
  const std::string long_label = "x" + repeat("订", 42);  // 127 bytes
  ASSERT_EQ(b.Columns.size(), 32u);
  EXPECT_EQ(b.Columns[4], long_label);
  // Four original labels, the long one and then 列6 onwards put 列32 in the last place, index 31.
  EXPECT_EQ(b.Columns[31], "列32");
  ASSERT_EQ(b.Rows.size(), 100u);
  // The rows kept are the first 100 in page order: this one's number ends in 00100.
  EXPECT_EQ(b.Rows[99].ID, "576459201938400100");
  EXPECT_EQ(b.Rows[99].Status, "待发货");
  EXPECT_EQ(b.Rows[0].Fields.size(), 32u);
  // 1 + 1023 × 2 = 2047 bytes, as one more é would make 2049. The field is looked up by the
  // shortened label, so columns and fields must be cut in the same way.
  EXPECT_EQ(b.Rows[0].Fields.at(long_label), "a" + repeat("é", 1023));  // 2047 bytes
  EXPECT_EQ(b.Rows[0].Fields.at("列32"), "v32");
  EXPECT_FALSE(b.Rows[0].Fields.contains("列33"));
}

// Runs the same checks on a page that belongs to the order-list package and not to this test's
// folder, so the package's fixture and the program have to agree on what a valid page looks like.
TEST(OrderListProgram, ThePackagesOwnFixtureIsAValidLastPage) {
  auto browser = testing::PageBrowser::Start();
  ASSERT_TRUE(browser) << browser.error();
  const fs::path dir = testing::SourceRoot() / "internal" / "orderlist" / "assets" / "fixtures";
  constexpr std::string_view kRecords = R"([{"id":"576459201938475610","status":"to ship"},)"
                                        R"({"id":"576459201938475611","status":"in transit"},)"
                                        R"({"id":"576459201938475612","status":"completed"}])";
  // A collection reading of a last page: 3 rows, a total of 3 and no next control. The expected
  // target is the tag name DIV, where the cases above name the id table-root.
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
  // The last argument replaces the default fixture folder of kOrders.
  RunCases(kOrders, **browser, {page}, dir);
}

}  // namespace
}  // namespace vantorra::operations
