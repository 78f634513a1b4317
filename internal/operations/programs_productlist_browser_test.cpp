// The product-list program in real headless Chromium, against the fixture pages of
// testdata/pages/productlist: when a page is a valid product-list page for step observation and
// for paged collection (route, challenge, table root, columns, loading, product rows beside
// expanded SKU rows, the stated row count, the "all" tab, the pager), the records it reads
// from the id and status elements, the only two targets it designates, the markers it leaves,
// the summary it states and the business view it returns.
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

// The page description that all the tests here share. The root selector must match exactly one
// table: with none singled out, the program finds no root, no columns and no records. The selector
// is also compared as a designation, so a different selector for the same table is not accepted.
constexpr ListPage kProducts{.program = PageProgram::kProductList,
                             .version = kTikTokProductsV2Br,
                             .inspection = "tiktok-products.v2-br",
                             .kind = "products",
                             .url = "https://seller-br.tiktok.com/product/manage",
                             .root = "main .core-table-content-inner > table",
                             .pager = "core",
                             .fixtures = "productlist"};

// Records carry the bare digits of the id and a mapped status: the cells of these rows show 在售,
// 已下架 and 草稿, which are read as active, inactive and draft. The second id has 16 digits and the
// others 19, so the length is not fixed.
constexpr std::string_view kPage1 = R"([{"id":"1729384756019283746","status":"active"},)"
                                    R"({"id":"1234567890123456","status":"inactive"},)"
                                    R"({"id":"1729384756019283748","status":"draft"}])";
// Two records here and three on page 1 make up the 5 products that the fixture states.
constexpr std::string_view kPage2 = R"([{"id":"1729384756019283749","status":"processing"},)"
                                    R"({"id":"1729384756019283750","status":"deleted"}])";
// Page 1 as it reads when its third row yields no record.
constexpr std::string_view kTwoOfPage1 = R"([{"id":"1729384756019283746","status":"active"},)"
                                         R"({"id":"1234567890123456","status":"inactive"}])";

// Both attributes have to change together, so that exactly one tab is selected and it is not the
// "all" tab.
const std::vector<Edit> kActiveTab = {
    {R"(aria-selected="true" id="tab-all")", R"(aria-selected="false" id="tab-all")"},
    {R"(aria-selected="false" id="tab-active")", R"(aria-selected="true" id="tab-active")"},
};

// Each case copies the valid page 1 and changes only what its edit, locator or limit affects. A
// field that a case leaves alone is therefore still an expectation: an invalid page usually keeps
// its row count, total and records.
TEST(ProductListProgram, ReadsPagesForObservationAndCollection) {
  auto browser = testing::PageBrowser::Start();
  ASSERT_TRUE(browser) << browser.error();
  // An owned copy, because a string_view cannot be joined to the slash with + in the trailing
  // slash case.
  const std::string manage(kProducts.url);
  // paged.html: page 1 of 2 of 5 products, the first with its SKU row expanded.
  const Case page1{.name = "page 1 of 2, the SKU row no record",
                   .fixture = "paged.html",
                   .valid = true,
                   .number = 1,
                   .total = 5,
                   .count = 3,
                   .found = true,
                   .target = "table-root",
                   .parsed = 3,
                   .records = kPage1};
  // What rows alike but for their edits make of page 1.
  auto third_row_no_record = [](Case& c) {
    // The row count stays at 3 while only 2 records are read. That gap makes the page invalid, so
    // a row that cannot be read is reported and not silently skipped.
    c.valid = false;
    c.parsed = 2;
    c.records = kTwoOfPage1;
  };
  const std::vector<Case> cases = {
      page1,
      With(page1,
           [](Case& c) {
             // A page limit turns the reading into a collection. Since page 1 of 2 has a page
             // after it, the marker goes to the next control and the table root is left unmarked.
             c.name = "page 1 of 2 collected: the next control is marked";
             c.max_pages = 20;
             c.target = "";
             c.next = "next";
           }),
      With(page1,
           [](Case& c) {
             c.name = "the all tab designated";
             c.locator = TabLocator();
             c.target = "tab-all";
           }),
      With(page1,
           [](Case& c) {
             // Without a page limit the selected tab is only flagged: the reading describes what
             // is on screen, whichever tab that is.
             c.name = "another tab selected: observation of the root stays valid";
             c.edits = kActiveTab;
             c.flags = kNotAll;
           }),
      With(page1,
           [](Case& c) {
             // The same edits as in the case before, now with a page limit. Collecting under
             // another tab would take a filtered list for the whole one, so the page is invalid
             // and the next control gets no marker.
             c.name = "another tab selected: a collection reading is invalid";
             c.edits = kActiveTab;
             c.max_pages = 20;
             c.valid = false;
             c.flags = kNotAll;
           }),
      With(page1,
           [](Case& c) {
             // The tab can be designated while it is not selected, which a step needs in order to
             // click it and get back to the full list.
             c.name = "another tab selected: the all tab is still designated";
             c.edits = kActiveTab;
             c.locator = TabLocator();
             c.target = "tab-all";
             c.flags = kNotAll;
           }),
      With(page1, "an id of three digits is no record",
           {{"id: 'ID: 1729384756019283748'", "id: 'ID: 123'"}}, third_row_no_record),
      With(page1, "an id without its label is no record",
           {{"id: 'ID: 1729384756019283748'", "id: '1729384756019283748'"}}, third_row_no_record),
      With(page1,
           [](Case& c) {
             // The records stay those of page 1, so "id:" directly followed by the digits reads
             // the same as "ID: " with a space.
             c.name = "the label in any case, without a space";
             c.edits = {{"id: 'ID: 1729384756019283748'", "id: 'id:1729384756019283748'"}};
           }),
      With(page1, "an unmapped status", {{"status: '草稿'", "status: '冻结'"}},
           third_row_no_record),
      With(page1,
           [](Case& c) {
             // The third row takes the id of the first. Both records are kept, each with its own
             // status, and the repetition shows only in the page being invalid: 3 rows, 3 records,
             // 2 distinct ids.
             c.name = "a repeated product id";
             c.edits = {{"id: 'ID: 1729384756019283748'", "id: 'ID: 1729384756019283746'"}};
             c.valid = false;
             c.parsed = 3;
             c.records = R"([{"id":"1729384756019283746","status":"active"},)"
                         R"({"id":"1234567890123456","status":"inactive"},)"
                         R"({"id":"1729384756019283746","status":"draft"}])";
           }),
      With(page1,
           [](Case& c) {
             // Two statements are ambiguous even when they agree on 5, so the total becomes -1,
             // the value for a count that is not known.
             c.name = "the row count stated twice";
             c.edits = {{R"(<span class="core-pagination-total-text">总行数: 5</span>)",
                         R"(<span class="core-pagination-total-text">总行数: 5</span>)"
                         R"(<span class="core-pagination-total-text">总行数: 5</span>)"}};
             c.valid = false;
             c.total = -1;
           }),
      With(page1,
           [](Case& c) {
             c.name = "a full-width colon";
             c.edits = {{"总行数: 5", "总行数：5"}};
           }),
      With(page1,
           [](Case& c) {
             // The stated 2 is still reported as read, but 3 rows cannot belong to a list of 2, so
             // the page is invalid.
             c.name = "a row count below the rows";
             c.edits = {{"总行数: 5", "总行数: 2"}};
             c.valid = false;
             c.total = 2;
           }),
      With(page1,
           [](Case& c) {
             // Rows and records are still read beside the skeleton, but they may be about to
             // change, so the loading flag alone makes the page invalid.
             c.name = "a skeleton inside main";
             c.edits = {{R"(<div class="core-table">)",
                         R"(<div class="core-table-skeleton"></div><div class="core-table">)"}};
             c.valid = false;
             c.flags = kLoading;
           }),
      With(page1,
           [](Case& c) {
             // Renaming the 操作 header leaves two columns called 状态. The program does not pick one
             // of them, so no row is read, although the root is still found and its 3 rows
             // counted.
             c.name = "two status columns";
             c.edits = {{"<th>操作</th>", "<th>状态</th>"}};
             c.valid = false;
             c.flags = kNoColumns;
             c.parsed = 0;
             c.records = "[]";
           }),
      With(page1,
           [](Case& c) {
             // The extra table is a sibling of the real one, so the root selector matches both.
             // Rows and columns are lost with the root, while the page number and the total, which
             // lie outside the table, are still read.
             c.name = "two table roots";
             c.edits = {
                 {R"(<table id="table-root">)",
                  R"(<table id="extra"><tr><td>x</td></tr></table><table id="table-root">)"}};
             c.valid = false;
             c.found = false;
             c.target = "";
             c.count = 0;
             c.flags = kNoColumns;
             c.parsed = 0;
             c.records = "[]";
           }),
      With(page1,
           [](Case& c) {
             // The page number is still read as 1, but a collection also needs the current item to
             // carry the expected label. Without it the page is invalid and no next control is
             // marked.
             c.name = "current page labelled otherwise";
             c.edits = {{R"(aria-label="第 1 页")", R"(aria-label="Página 1")"}};
             c.max_pages = 20;
             c.valid = false;
           }),
      With(page1,
           [](Case& c) {
             // An item with the jumper class is not accepted as the current page, even though it
             // is also marked active and labelled 第 1 页.
             c.name = "current page a jumper";
             c.edits = {{R"(core-pagination-item-active")",
                         R"(core-pagination-item-active core-pagination-item-jumper")"}};
             c.max_pages = 20;
             c.valid = false;
           }),
      With(page1,
           [](Case& c) {
             // The page's own script makes String.prototype.normalize throw, which stops the
             // program. The result must then hold no half-read values, and the marker planted on
             // the buttons must be gone, or it would pass for a target designated by this run.
             c.name = "a page that breaks the program: nothing proven, markers removed";
             c.edits = {{R"(<button type="button">)",
                         R"(<button type="button" data-vantorra-target="current">)"},
                        {"<body>",
                         "<body><script>String.prototype.normalize = () => {"
                         " throw new Error('page'); };</script>"}};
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
             // The locator names a button that the rows do have, but this program designates
             // nothing except the root and the "all" tab. With both kinds of stale marker planted
             // beforehand, the empty target shows that old markers are cleared even when no new
             // one is set.
             c.name = "stale markers removed";
             c.edits = {{R"(<button type="button">)",
                         R"(<button type="button" data-vantorra-target="current">)"},
                        {R"(id="tab-draft")", R"(id="tab-draft" data-vantorra-next="current")"}};
             c.locator = Locator{.Role = "button", .Name = "编辑"};
             c.found = false;
             c.target = "";
           }),
      With(page1,
           [](Case& c) {
             // This selector reaches the same table and lacks only the leading "main", so it is
             // the selector's text that decides and not the element it matches.
             c.name = "another selector is never found";
             c.locator = Locator{.Selector = ".core-table-content-inner > table"};
             c.found = false;
             c.target = "";
           }),
      With(page1,
           [&](Case& c) {
             c.name = "route with a trailing slash";
             c.url = manage + "/";
           }),
      With(page1,
           [](Case& c) {
             // A parent path of the route is not enough. The table is still read, but nothing is
             // designated on a page off the route.
             c.name = "another route";
             c.url = "https://seller-br.tiktok.com/product";
             c.valid = false;
             c.found = false;
             c.target = "";
             c.flags = kOffRoute;
           }),
      With(page1,
           [](Case& c) {
             // A challenge takes away validity and the target, not the readings: the number, total
             // and records of page 1 are still expected.
             c.name = "a password field";
             c.edits = {{"<main>", R"(<main><input type="password">)"}};
             c.challenge = "login_expired";
             c.valid = false;
             c.found = false;
             c.target = "";
           }),
      With(page1,
           [](Case& c) {
             // The password field comes first in the markup, yet the captcha decides the
             // challenge, so the order of the checks matters and not the order of the elements.
             c.name = "a captcha before the password field";
             c.edits = {
                 {"<main>", R"(<main><input type="password"><div id="captcha-box">验证</div>)"}};
             c.challenge = "challenge_unknown";
             c.valid = false;
             c.found = false;
             c.target = "";
           }),
      With(page1,
           [](Case& c) {
             c.name = "restricted access";
             c.edits = {{"<main>", "<main><p>访问受限</p>"}};
             c.challenge = "platform_forbidden";
             c.valid = false;
             c.found = false;
             c.target = "";
           }),
  };
  RunCases(kProducts, **browser, cases);
}

TEST(ProductListProgram, ReadsEmptyListsAndRecordsOnlyUpTo500Rows) {
  auto browser = testing::PageBrowser::Start();
  ASSERT_TRUE(browser) << browser.error();
  // With no pager to read, the stated total of 0 is what proves that this is page 1 and also the
  // last page. The case without a stated count loses both: the number falls to 0 and terminal to
  // false.
  const Case empty{.name = "empty list without pagination",
                   .fixture = "empty.html",
                   .valid = true,
                   .number = 1,
                   .terminal = true,
                   .total = 0,
                   .count = 0,
                   .found = true,
                   .target = "table-root"};
  const std::string five_hundred = NumberedRecords("1729384756019", 500, "active");
  // The fixture builds 501 rows, and the edit lowers that to 500, the largest number still read in
  // full. All 500 stated products are on the page, so it is the last one and the root is marked
  // instead of a next control.
  const Case many{.name = "500 rows",
                  .fixture = "many-rows.html",
                  .edits = {{"const ROWS = 501;", "const ROWS = 500;"}},
                  .max_pages = 20,
                  .valid = true,
                  .number = 1,
                  .terminal = true,
                  .total = 500,
                  .count = 500,
                  .found = true,
                  .target = "table-root",
                  .parsed = 500,
                  .records = five_hundred};
  const std::vector<Case> cases = {
      empty,
      With(empty,
           [](Case& c) {
             c.name = "empty list collected";
             c.max_pages = 20;
           }),
      With(empty,
           [](Case& c) {
             c.name = "empty list without a stated count";
             c.edits = {{"总行数: 0", ""}};
             c.valid = false;
             c.number = 0;
             c.terminal = false;
             c.total = -1;
           }),
      many,
      With(many,
           [](Case& c) {
             // Dropping the edit restores the fixture's 501 rows. One row over the limit yields no
             // records at all instead of the first 500, so a cut-off list cannot be taken for a
             // complete one; the count and total still say 501.
             c.name = "501 rows: no records at all";
             c.edits = {};
             c.valid = false;
             c.total = c.count = 501;
             c.parsed = 0;
             c.records = "[]";
           }),
  };
  RunCases(kProducts, **browser, cases);
}

// One program is run three times on the same open page, and the order matters: the first reading
// marks the next control, the step after it goes through that control, and the last reading waits
// for the new rows.
TEST(ProductListProgram, PagesThroughTheMarkedNextControl) {
  auto browser = testing::PageBrowser::Start();
  ASSERT_TRUE(browser) << browser.error();
  ASSERT_TRUE((*browser)->OpenFile(kProducts.url, Fixture(kProducts, "paged.html")));
  auto program = Program(kProducts, RootLocator(kProducts), 20);
  ASSERT_TRUE(program) << program.error();

  auto first = testing::ObserveList(**browser, *program);
  ASSERT_TRUE(first) << first.error();
  ExpectPagedReading(kProducts, *first, 5, 1, false, kPage1);

  // The click moves the pager at once and the rows later: page 2 with page 1's records, then
  // the last page.
  auto between = ObserveRightAfterNext(**browser, *program);
  // This reading says page 2 of the list but holds the records of page 1, so a new page number
  // alone does not prove that the rows are new.
  ASSERT_TRUE(between) << between.error();
  ExpectPagedReading(kProducts, *between, 5, 2, true, kPage1);

  // Without this wait the last reading could come before the rows change and return the records of
  // page 1 again.
  ASSERT_TRUE(WaitShown(**browser, 2));
  auto last = testing::ObserveList(**browser, *program);
  ASSERT_TRUE(last) << last.error();
  ExpectPagedReading(kProducts, *last, 5, 2, true, kPage2);
  // The counts are per page and the total is for the whole list: 3 + 2 = 5.
  EXPECT_EQ(first->reading.Page.Count + last->reading.Page.Count, last->reading.Paging.Total);
}

// Unlike the records, this view keeps the status as the page shows it, such as 在售 and not active.
// The label is dropped from the id alone; the text of the 商品 field still contains "ID: " and the
// digits.
TEST(ProductListProgram, BusinessViewDropsTheIdLabel) {
  auto browser = testing::PageBrowser::Start();
  ASSERT_TRUE(browser) << browser.error();
  ASSERT_TRUE((*browser)->OpenFile(kProducts.url, Fixture(kProducts, "paged.html")));
  ExpectBusinessView(
      kProducts, **browser, TabLocator(),
      R"({"scope":"products","page_kind":"products","heading":"商品管理",)"
      R"("columns":["商品","零售价","库存","状态","操作"],"rows":[)"
      R"({"id":"1729384756019283746","status":"在售","fields":{)"
      R"("商品":"Garrafa térmica 500 ml ID: 1729384756019283746","零售价":"R$ 79,90",)"
      R"("库存":"120","状态":"在售","操作":"编辑"}},)"
      R"({"id":"1234567890123456","status":"已下架","fields":{)"
      R"("商品":"Capa de celular transparente ID: 1234567890123456","零售价":"R$ 19,90",)"
      R"("库存":"0","状态":"已下架","操作":"编辑"}},)"
      R"({"id":"1729384756019283748","status":"草稿","fields":{)"
      R"("商品":"Fone de ouvido sem fio ID: 1729384756019283748","零售价":"R$ 149,00",)"
      R"("库存":"35","状态":"草稿","操作":"编辑"}}]})");
}

// The fixture lies outside this suite's own directory, so its path is passed to RunCases. It has
// to satisfy the collection rules unedited: 3 rows for a stated total of 3, so no page follows and
// the root is the target.
TEST(ProductListProgram, ThePackagesOwnFixtureIsAValidLastPage) {
  auto browser = testing::PageBrowser::Start();
  ASSERT_TRUE(browser) << browser.error();
  const fs::path dir = testing::SourceRoot() / "internal" / "productlist" / "assets" / "fixtures";
  constexpr std::string_view kRecords = R"([{"id":"1729384756019283746","status":"active"},)"
                                        R"({"id":"1729384756019283747","status":"draft"},)"
                                        R"({"id":"1729384756019283748","status":"processing"}])";
  const Case page{.name = "products.html",
                  .fixture = "products.html",
                  .max_pages = 20,
                  .valid = true,
                  .number = 1,
                  .terminal = true,
                  .total = 3,
                  .count = 3,
                  .found = true,
                  .target = "TABLE",
                  .parsed = 3,
                  .records = kRecords};
  RunCases(kProducts, **browser, {page}, dir);
}

}  // namespace
}  // namespace vantorra::operations
