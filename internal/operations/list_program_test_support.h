// Test-only: what the real-browser tests of the list page programs (the order list and the
// product list) share. A ListPage names what tells one list program apart; a table of ListCase
// rows, each one fixture page with its edits and the reading it must give, runs through
// RunCases, which checks every member of the reading and the summary it states.
//
//   constexpr ListPage kOrders{.program = PageProgram::kOrderList, ...};
//   const ListCase page1{.name = "page 1", .fixture = "paged.html", .valid = true, ...};
//   RunCases(kOrders, **browser, {page1, With(page1, [](ListCase& c) { c.max_pages = 20; })});
//
// Header-only and test-only (it includes GoogleTest): the folder's test glob takes
// *_browser_test.cpp files only, so none of this is a test or library source of its own. Test
// thread only.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/operations/collection.h"
#include "internal/operations/observation.h"
#include "internal/operations/programs.h"
#include "internal/platform/json.h"
#include "internal/platform/json_binding.h"
#include "internal/testing/page_browser.h"

namespace vantorra::operations::list_test {

// What tells the list programs apart in their tests.
struct ListPage {
  PageProgram program{};          // the program of step observation
  std::string_view version{};     // the inspection version a collection step is built for
  std::string_view inspection{};  // the inspection name the summary states
  std::string_view kind{};        // the page kind of a valid page, and a collection's `expect`
  std::string_view url{};         // the page's address
  std::string_view root{};        // the selector of the table root, the one target it designates
  std::string_view pager{};       // the pager's class prefix: "p" for .p-pagination-list
  std::string_view fixtures{};    // the folder of its fixture pages under testdata/pages
};

inline constexpr std::string_view kNextSelector = R"([data-vantorra-next="current"])";

// The members of every reading, in order.
inline const std::vector<std::string> kListKeys = {
    "url",   "challenge", "found",   "selector",  "valid",    "number", "terminal",
    "total", "count",     "records", "page_kind", "business", "summary"};

// The proof flags of the summary: route, columns, loading and the "all" tab, as its members.
inline constexpr std::string_view kProven =
    R"("route":true,"columns":true,"loading":false,"all":true)";
inline constexpr std::string_view kNotAll =
    R"("route":true,"columns":true,"loading":false,"all":false)";
inline constexpr std::string_view kLoading =
    R"("route":true,"columns":true,"loading":true,"all":true)";
inline constexpr std::string_view kNoColumns =
    R"("route":true,"columns":false,"loading":false,"all":true)";
inline constexpr std::string_view kOffRoute =
    R"("route":false,"columns":true,"loading":false,"all":true)";
inline constexpr std::string_view kNothingProven =
    R"("route":false,"columns":false,"loading":false,"all":false)";

inline std::filesystem::path Fixture(const ListPage& page, std::string_view name) {
  return testing::SourceRoot() / "testdata" / "pages" / page.fixtures / name;
}

inline Locator RootLocator(const ListPage& page) {
  return Locator{.Selector = std::string(page.root)};
}
inline Locator TabLocator(std::string name = "全部") {
  return Locator{.Role = "tab", .Name = std::move(name)};
}

// The page's program for step observation (collection null), or for a collection step reading
// with `max_pages` pages through the page's pager.
inline platform::Result<std::string> Program(const ListPage& page, const Locator& locator,
                                             std::optional<std::int64_t> max_pages) {
  if (!max_pages) return BuildProgram(page.program, locator);
  const std::string pager(page.pager);
  Step step;
  step.ID = "collect";
  step.Action = "assert";
  step.Locator = locator;
  step.Expect = std::string(page.kind);
  step.Collection =
      CollectionSpec{.Next = Locator{.Selector = "." + pager + "-pagination-list > li." + pager +
                                                 "-pagination-item-next"},
                     .Current = Locator{.Selector = "." + pager + "-pagination-list > li." + pager +
                                                    "-pagination-item-active"},
                     .MaxPages = *max_pages,
                     .MaxPageRecords = 500};
  return collectionScript(page.version, step);
}

// What holds for every reading: the result's shape, at most one marker and the selector that
// names it, records, kind and business view exactly for a valid page (with the count and total
// collection relies on), and no hidden text leaving the page.
inline void ExpectWellFormed(const ListPage& list, const testing::ListObserveResult& r,
                             std::string_view url) {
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
    EXPECT_EQ(page.PageKind, list.kind);
    EXPECT_TRUE(page.Business.has_value());
    EXPECT_EQ(page.Count, static_cast<std::int64_t>(page.Records.size()));
    EXPECT_GE(paging.Total, page.Count);
  } else {
    EXPECT_EQ(page.PageKind, "");
    EXPECT_FALSE(page.Business.has_value());
    EXPECT_TRUE(page.Records.empty());
  }
}

// One fixture page, the edits made in it before it is served, how it is read, and the reading
// it must give.
struct ListCase {
  std::string name;
  std::string fixture;
  std::vector<testing::Edit> edits{};
  std::optional<Locator> locator{};         // none: the page's table root
  std::optional<std::int64_t> max_pages{};  // a collection reading; none: step observation
  std::optional<std::string> url{};         // none: the page's address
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

// `c` as `change` leaves it.
inline ListCase With(ListCase c, auto&& change) {
  change(c);
  return c;
}
// `c` named `name`, with the page `edits`, as `change` then leaves it: for rows alike but for
// the edit they make.
inline ListCase With(ListCase c, std::string name, std::vector<testing::Edit> edits,
                     auto&& change) {
  c.name = std::move(name);
  c.edits = std::move(edits);
  change(c);
  return c;
}

// Runs each case on its fixture page under `dir` (the page's own fixture folder when empty).
inline void RunCases(const ListPage& list, testing::PageBrowser& browser,
                     const std::vector<ListCase>& cases, std::filesystem::path dir = {}) {
  if (dir.empty()) dir = Fixture(list, "");
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = c.url.value_or(std::string(list.url));
    auto html = testing::FixtureText(dir / c.fixture, c.edits);
    ASSERT_TRUE(html) << html.error();
    ASSERT_TRUE(browser.Open(url, *html));
    auto program = Program(list, c.locator.value_or(RootLocator(list)), c.max_pages);
    ASSERT_TRUE(program) << program.error();
    auto r = testing::ObserveList(browser, *program);
    ASSERT_TRUE(r) << r.error();
    ExpectWellFormed(list, *r, url);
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
    EXPECT_EQ(page.Summary, testing::ListSummary(list.inspection, c.flags, c.total, c.number,
                                                 c.terminal, c.count, c.parsed, c.records));
  }
}

// The records of `n` rows numbered from 1, as the summary states them: each id `id_prefix` and
// its row number in five digits, each of `status`.
inline std::string NumberedRecords(std::string_view id_prefix, int n, std::string_view status) {
  std::string out = "[";
  for (int i = 1; i <= n; ++i) {
    std::string number = std::to_string(i);
    out += std::string(i > 1 ? "," : "") + R"({"id":")" + std::string(id_prefix) +
           std::string(5 - number.size(), '0') + number + R"(","status":")" + std::string(status) +
           R"("})";
  }
  return out + "]";
}

// Waits (within the harness's own limit) until the page's script shows the rows of page `n`.
inline platform::Result<json::Value> WaitShown(testing::PageBrowser& browser, int n) {
  return browser.Evaluate(
      "new Promise((resolve) => { const check = () => document.body.dataset.shownPage === '" +
      std::to_string(n) + "' ? resolve(true) : setTimeout(check, 20); check(); })");
}

// Clicks the marked next control from within the page and reads the page with `program` at
// once, before the rows the click asks for can follow.
inline platform::Result<testing::ListObserveResult> ObserveRightAfterNext(
    testing::PageBrowser& browser, std::string_view program) {
  return testing::ObserveList(
      browser, "(document.querySelector('[data-vantorra-next=\"current\"]').click(), " +
                   std::string(program) + ")");
}

// A valid reading of page `number` of a list of `total` collected through its pager: the root
// found, the `records` it read, and the next control marked unless the page is `terminal`
// (the root then).
inline void ExpectPagedReading(const ListPage& list, const testing::ListObserveResult& r,
                               std::int64_t total, std::int64_t number, bool terminal,
                               std::string_view records) {
  ExpectWellFormed(list, r, list.url);
  EXPECT_TRUE(r.reading.Paging.Valid);
  EXPECT_EQ(r.reading.Paging.Number, number);
  EXPECT_EQ(r.reading.Paging.Terminal, terminal);
  EXPECT_EQ(r.reading.Paging.Total, total);
  EXPECT_TRUE(r.reading.Page.Found);
  EXPECT_EQ(r.Member("records"), records);
  EXPECT_EQ(r.next, terminal ? "" : "next");
  EXPECT_EQ(r.target, terminal ? "table-root" : "");
}

// Reads the loaded page for step observation with `locator` and expects a valid reading whose
// business view is `want` (JSON text of a CodexBusinessContext).
inline void ExpectBusinessView(const ListPage& list, testing::PageBrowser& browser,
                               const Locator& locator, std::string_view want) {
  auto program = Program(list, locator, std::nullopt);
  ASSERT_TRUE(program) << program.error();
  auto r = testing::ObserveList(browser, *program);
  ASSERT_TRUE(r) << r.error();
  ExpectWellFormed(list, *r, list.url);
  ASSERT_TRUE(r->reading.Paging.Valid) << r->text;
  auto business = json::Read<CodexBusinessContext>(want, {.mode = json::Mode::kStrict});
  ASSERT_TRUE(business) << business.error();
  ASSERT_TRUE(r->reading.Page.Business);
  EXPECT_EQ(*r->reading.Page.Business, *business) << r->text;
}

}  // namespace vantorra::operations::list_test
