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

constexpr std::string_view kProductURL = "https://seller-br.tiktok.com/product/manage";
constexpr std::string_view kRoot = "main .core-table-content-inner > table";
constexpr std::string_view kNextSelector = R"([data-vantorra-next="current"])";
constexpr std::string_view kInspection = "tiktok-products.v2-br";

fs::path Fixture(std::string_view name) {
  return testing::SourceRoot() / "testdata" / "pages" / "productlist" / name;
}

Locator RootLocator() {
  return Locator{.Selector = std::string(kRoot)};
}
Locator TabLocator() {
  return Locator{.Role = "tab", .Name = "全部"};
}

// The product-list program for step observation (collection null), or for a collection step
// reading with `max_pages` pages.
Result<std::string> Program(const Locator& locator, std::optional<std::int64_t> max_pages) {
  if (!max_pages) return BuildProgram(PageProgram::kProductList, locator);
  Step step;
  step.ID = "collect";
  step.Action = "assert";
  step.Locator = locator;
  step.Expect = "products";
  step.Collection = CollectionSpec{
      .Next = Locator{.Selector = ".core-pagination-list > li.core-pagination-item-next"},
      .Current = Locator{.Selector = ".core-pagination-list > li.core-pagination-item-active"},
      .MaxPages = *max_pages,
      .MaxPageRecords = 500};
  return collectionScript(kTikTokProductsV2Br, step);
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
    EXPECT_EQ(page.PageKind, "products");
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

constexpr std::string_view kPage1 = R"([{"id":"1729384756019283746","status":"active"},)"
                                    R"({"id":"1234567890123456","status":"inactive"},)"
                                    R"({"id":"1729384756019283748","status":"draft"}])";
constexpr std::string_view kPage2 = R"([{"id":"1729384756019283749","status":"processing"},)"
                                    R"({"id":"1729384756019283750","status":"deleted"}])";
constexpr std::string_view kTwoOfPage1 = R"([{"id":"1729384756019283746","status":"active"},)"
                                         R"({"id":"1234567890123456","status":"inactive"}])";

const std::vector<Edit> kActiveTab = {
    {R"(aria-selected="true" id="tab-all")", R"(aria-selected="false" id="tab-all")"},
    {R"(aria-selected="false" id="tab-active")", R"(aria-selected="true" id="tab-active")"},
};

struct Case {
  std::string name;
  std::string fixture;
  std::vector<Edit> edits{};
  Locator locator = RootLocator();
  std::optional<std::int64_t> max_pages{};  // a collection reading; none: step observation
  std::string url = std::string(kProductURL);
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

Case With(Case c, auto&& change) {
  change(c);
  return c;
}

TEST(ProductListProgram, ReadsPagesForObservationAndCollection) {
  auto browser = testing::PageBrowser::Start();
  ASSERT_TRUE(browser) << browser.error();
  const std::string manage(kProductURL);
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
  const std::vector<Case> cases = {
      page1,
      With(page1,
           [](Case& c) {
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
             c.name = "another tab selected: observation of the root stays valid";
             c.edits = kActiveTab;
             c.flags = kNotAll;
           }),
      With(page1,
           [](Case& c) {
             c.name = "another tab selected: a collection reading is invalid";
             c.edits = kActiveTab;
             c.max_pages = 20;
             c.valid = false;
             c.flags = kNotAll;
           }),
      With(page1,
           [](Case& c) {
             c.name = "another tab selected: the all tab is still designated";
             c.edits = kActiveTab;
             c.locator = TabLocator();
             c.target = "tab-all";
             c.flags = kNotAll;
           }),
      With(page1,
           [](Case& c) {
             c.name = "an id of three digits is no record";
             c.edits = {{"id: 'ID: 1729384756019283748'", "id: 'ID: 123'"}};
             c.valid = false;
             c.parsed = 2;
             c.records = kTwoOfPage1;
           }),
      With(page1,
           [](Case& c) {
             c.name = "an id without its label is no record";
             c.edits = {{"id: 'ID: 1729384756019283748'", "id: '1729384756019283748'"}};
             c.valid = false;
             c.parsed = 2;
             c.records = kTwoOfPage1;
           }),
      With(page1,
           [](Case& c) {
             c.name = "the label in any case, without a space";
             c.edits = {{"id: 'ID: 1729384756019283748'", "id: 'id:1729384756019283748'"}};
           }),
      With(page1,
           [](Case& c) {
             c.name = "an unmapped status";
             c.edits = {{"status: '草稿'", "status: '冻结'"}};
             c.valid = false;
             c.parsed = 2;
             c.records = kTwoOfPage1;
           }),
      With(page1,
           [](Case& c) {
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
             c.name = "a row count below the rows";
             c.edits = {{"总行数: 5", "总行数: 2"}};
             c.valid = false;
             c.total = 2;
           }),
      With(page1,
           [](Case& c) {
             c.name = "a skeleton inside main";
             c.edits = {{R"(<div class="core-table">)",
                         R"(<div class="core-table-skeleton"></div><div class="core-table">)"}};
             c.valid = false;
             c.flags = kLoading;
           }),
      With(page1,
           [](Case& c) {
             c.name = "two status columns";
             c.edits = {{"<th>操作</th>", "<th>状态</th>"}};
             c.valid = false;
             c.flags = kNoColumns;
             c.parsed = 0;
             c.records = "[]";
           }),
      With(page1,
           [](Case& c) {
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
             c.name = "current page labelled otherwise";
             c.edits = {{R"(aria-label="第 1 页")", R"(aria-label="Página 1")"}};
             c.max_pages = 20;
             c.valid = false;
           }),
      With(page1,
           [](Case& c) {
             c.name = "current page a jumper";
             c.edits = {{R"(core-pagination-item-active")",
                         R"(core-pagination-item-active core-pagination-item-jumper")"}};
             c.max_pages = 20;
             c.valid = false;
           }),
      With(page1,
           [](Case& c) {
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
             c.flags = R"("route":false,"columns":false,"loading":false,"all":false)";
             c.parsed = 0;
             c.records = "[]";
           }),
      With(page1,
           [](Case& c) {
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
             c.name = "another route";
             c.url = "https://seller-br.tiktok.com/product";
             c.valid = false;
             c.found = false;
             c.target = "";
             c.flags = kOffRoute;
           }),
      With(page1,
           [](Case& c) {
             c.name = "a password field";
             c.edits = {{"<main>", R"(<main><input type="password">)"}};
             c.challenge = "login_expired";
             c.valid = false;
             c.found = false;
             c.target = "";
           }),
      With(page1,
           [](Case& c) {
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
  RunCases(**browser, cases);
}

TEST(ProductListProgram, ReadsEmptyListsAndRecordsOnlyUpTo500Rows) {
  auto browser = testing::PageBrowser::Start();
  ASSERT_TRUE(browser) << browser.error();
  const Case empty{.name = "empty list without pagination",
                   .fixture = "empty.html",
                   .valid = true,
                   .number = 1,
                   .terminal = true,
                   .total = 0,
                   .count = 0,
                   .found = true,
                   .target = "table-root"};
  std::string five_hundred = "[";
  for (int i = 1; i <= 500; ++i) {
    std::string n = std::to_string(i);
    five_hundred += std::string(i > 1 ? "," : "") + R"({"id":"1729384756019)" +
                    std::string(5 - n.size(), '0') + n + R"(","status":"active"})";
  }
  five_hundred += "]";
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
             c.name = "501 rows: no records at all";
             c.edits = {};
             c.valid = false;
             c.total = c.count = 501;
             c.parsed = 0;
             c.records = "[]";
           }),
  };
  RunCases(**browser, cases);
}

TEST(ProductListProgram, PagesThroughTheMarkedNextControl) {
  auto browser = testing::PageBrowser::Start();
  ASSERT_TRUE(browser) << browser.error();
  ASSERT_TRUE((*browser)->OpenFile(kProductURL, Fixture("paged.html")));
  auto program = Program(RootLocator(), 20);
  ASSERT_TRUE(program) << program.error();
  auto expect = [&](const testing::ListObserveResult& r, std::int64_t number, bool terminal,
                    std::string_view records) {
    ExpectWellFormed(r, kProductURL);
    EXPECT_TRUE(r.reading.Paging.Valid);
    EXPECT_EQ(r.reading.Paging.Number, number);
    EXPECT_EQ(r.reading.Paging.Terminal, terminal);
    EXPECT_EQ(r.reading.Paging.Total, 5);
    EXPECT_EQ(r.Member("records"), records);
    EXPECT_EQ(r.next, terminal ? "" : "next");
    EXPECT_EQ(r.target, terminal ? "table-root" : "");
  };

  auto first = testing::ObserveList(**browser, *program);
  ASSERT_TRUE(first) << first.error();
  expect(*first, 1, false, kPage1);

  // The click moves the pager at once and the rows later: page 2 with page 1's records, then
  // the last page.
  auto between = testing::ObserveList(
      **browser,
      "(document.querySelector('[data-vantorra-next=\"current\"]').click(), " + *program + ")");
  ASSERT_TRUE(between) << between.error();
  expect(*between, 2, true, kPage1);

  ASSERT_TRUE((*browser)->Evaluate(
      "new Promise((resolve) => { const check = () => document.body.dataset.shownPage === '2' "
      "? resolve(true) : setTimeout(check, 20); check(); })"));
  auto last = testing::ObserveList(**browser, *program);
  ASSERT_TRUE(last) << last.error();
  expect(*last, 2, true, kPage2);
  EXPECT_EQ(first->reading.Page.Count + last->reading.Page.Count, last->reading.Paging.Total);
}

TEST(ProductListProgram, BusinessViewDropsTheIdLabel) {
  auto browser = testing::PageBrowser::Start();
  ASSERT_TRUE(browser) << browser.error();
  ASSERT_TRUE((*browser)->OpenFile(kProductURL, Fixture("paged.html")));
  auto program = Program(TabLocator(), std::nullopt);
  ASSERT_TRUE(program) << program.error();
  auto r = testing::ObserveList(**browser, *program);
  ASSERT_TRUE(r) << r.error();
  ExpectWellFormed(*r, kProductURL);
  auto want = json::Read<CodexBusinessContext>(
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
      R"("库存":"35","状态":"草稿","操作":"编辑"}}]})",
      {.mode = json::Mode::kStrict});
  ASSERT_TRUE(want) << want.error();
  ASSERT_TRUE(r->reading.Page.Business);
  EXPECT_EQ(*r->reading.Page.Business, *want) << r->text;
}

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
  RunCases(**browser, {page}, dir);
}

}  // namespace
}  // namespace vantorra::operations
