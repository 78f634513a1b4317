// The generic collection program (collection package inspect.js) in real headless Chromium:
// locating the table, the current-page indicator and the next control, the validity of the
// paging controls and of the table, the next marker and its selector, terminal pages, rows and
// records, page kinds, busy indicators, challenges, the ordinary observation without a
// collection, a hostile page, and the package's own paged fixture walked through its marker.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "internal/collection/assets.h"
#include "internal/operations/collection.h"
#include "internal/operations/model.h"
#include "internal/operations/observation.h"
#include "internal/operations/programs.h"
#include "internal/platform/json_binding.h"
#include "internal/testing/page_browser.h"
#include "internal/testing/page_browser_fixture.h"

namespace vantorra::operations {
namespace {

namespace fs = std::filesystem;
using platform::Fail;
using platform::Result;
using testing::RecordsText;

// Expected in a reading only when the next control may be clicked. The marker probe in `Read` and
// the click in the last test spell the same attribute out inside their script text, so a change
// here must be made there too.
constexpr std::string_view kNextSelector = "[data-vantorra-next=\"current\"]";

// The members of every reading, in order.
const std::vector<std::string> kKeys = {"url",   "challenge", "found",    "selector",
                                        "valid", "number",    "terminal", "page_kind",
                                        "count", "records",   "business", "summary"};

// One evaluation of the program: its result decoded as the runner decodes it, and the next
// markers on the page afterwards.
struct Reading {
  Observation obs;
  CollectionPaging paging;
  json::Value value;
  std::string text;
  // The -1 can't come from a page, so a reading whose probe has not run never looks like a page
  // with no markers.
  std::int64_t markers = -1;  // elements carrying data-vantorra-next
  // The tag name stands in for a control without an id, which is why some expectations read
  // "BUTTON", "A" or "SPAN".
  std::string marked;         // id (or tag name) of the element marked "current"; "" when none

  // Turns one top-level member back into JSON text for an exact comparison. A member that is
  // absent gives "", which differs from a member that is present and null: that one gives "null".
  std::string Member(std::string_view name) const {
    std::string out;
    if (const json::Value* v = value.Find(name)) json::AppendValue(out, *v);
    return out;
  }
};

// Evaluates `program`; "result_keys" when the result's members are not exactly kKeys in order.
Result<Reading> Read(testing::PageBrowser& browser, std::string_view program) {
  auto value = browser.Evaluate(program);
  if (!value) return std::unexpected(value.error());
  if (!value->IsObject()) return Fail("result_not_object");
  Reading r;
  r.value = std::move(*value);
  // Serialized once here, since the text serves both as the detail of the "result_keys" error and
  // for the tests that search the whole reading for page content.
  json::AppendValue(r.text, r.value);
  std::vector<std::string> keys;
  for (const auto& member : r.value.AsObject())
    keys.push_back(member.first);
  // Comparing the vectors catches a missing, extra or reordered member. It runs ahead of the
  // binds, so a changed shape is reported as such, with the full reading, and not as a bind
  // failure.
  if (keys != kKeys) return Fail("result_keys", r.text);
  // The observation and the paging members lie side by side in one result object, so the same
  // value is bound twice, once into each struct.
  if (auto ok = json::Bind(r.value, r.obs); !ok) return std::unexpected(ok.error());
  if (auto ok = json::Bind(r.value, r.paging); !ok) return std::unexpected(ok.error());
  // A second evaluation is needed because the reading doesn't say what was left on the page. The
  // count takes in the attribute with whatever value, while the lookup wants the value "current",
  // so a leftover with another value raises the count without appearing in `marked`.
  auto marks = browser.Evaluate(
      "(() => { const current = document.querySelector('[data-vantorra-next=\"current\"]'); "
      "return [document.querySelectorAll('[data-vantorra-next]').length, "
      "current ? (current.id || current.tagName) : '']; })()");
  if (!marks) return std::unexpected(marks.error());
  // Checks the shape before the two elements are indexed below.
  if (!marks->IsArray() || marks->AsArray().size() != 2) return Fail("marker_probe_invalid");
  r.markers = marks->AsArray()[0].AsInt();
  r.marked = marks->AsArray()[1].AsString();
  return r;
}

// Both parameters are locators, so swapping them compiles without complaint: the page indicator
// comes first, the next control second, although the struct is filled in the other order. The
// limit of 20 pages is what the "page 20" and "page 21" cases stand on either side of.
CollectionSpec Paging(Locator current, Locator next) {
  return CollectionSpec{.Next = std::move(next),
                        .Current = std::move(current),
                        .MaxPages = 20,
                        .MaxPageRecords = 500};
}

// The program of a collection step over `table`; without a collection, the program as an
// ordinary observation builds it.
std::string Program(const Locator& table, std::optional<CollectionSpec> collection) {
  // Left without a program here because each branch assigns one.
  Result<std::string> text;
  if (collection) {
    Step step{.Collection = std::move(collection),
              .ID = "collect",
              .Action = "assert",
              .Locator = table,
              .Expect = "orders"};
    // An empty inspection version matches none of the named versions, so `collectionScript` falls
    // through to the generic collection program.
    text = collectionScript("", step);
  } else {
    // `BuildProgram` puts null where the collection would go, and that null is how the program
    // learns that it is an ordinary observation.
    text = BuildProgram(PageProgram::kCollection, table);
  }
  // The fatal ASSERT macros need a function that returns void, so a failed build is recorded here
  // and the caller goes on with an empty program text.
  EXPECT_TRUE(text) << text.error();
  return text.value_or("");
}

// Reads whatever page the browser holds at the moment, so a test opens its page first. Building
// and evaluating in one call lets each case bring its own locators.
Result<Reading> ReadPage(testing::PageBrowser& browser, const Locator& table,
                         std::optional<CollectionSpec> collection) {
  return Read(browser, Program(table, std::move(collection)));
}

// The summary text the program writes, member by member.
struct Summary {
  // The defaults describe a valid, not yet last, page 1 whose table has two columns and no rows,
  // so a test names only what differs. Designated initializers must follow the order of
  // declaration, so moving a member here breaks the tests that use it.
  bool collection = true, table = true, indicator = true, next = true, paging = true;
  bool next_disabled = false, columns_verified = true, loading = false, valid = true;
  int number = 1;
  bool terminal = false;
  int rows = 0, parsed = 0, columns = 2;
  // Raw JSON, put into the text without quoting or escaping; a test has to pass a complete array.
  std::string records = "[]";

  // The observation carries its summary as a string, and the tests compare it as one. Member
  // order, spelling and the absence of white space must therefore match the program's output
  // exactly.
  std::string Text() const {
    auto flag = [](bool b) { return b ? std::string("true") : std::string("false"); };
    return "{\"collection\":" + flag(collection) + ",\"table\":" + flag(table) +
           ",\"indicator\":" + flag(indicator) + ",\"next\":" + flag(next) +
           ",\"paging\":" + flag(paging) + ",\"next_disabled\":" + flag(next_disabled) +
           ",\"columns_verified\":" + flag(columns_verified) + ",\"loading\":" + flag(loading) +
           ",\"valid\":" + flag(valid) + ",\"number\":" + std::to_string(number) +
           ",\"terminal\":" + flag(terminal) + ",\"rows\":" + std::to_string(rows) +
           ",\"parsed\":" + std::to_string(parsed) + ",\"columns\":" + std::to_string(columns) +
           ",\"records\":" + records + "}";
  }
};

// Resolved from the source root, so the pages are found whatever directory the test is started in.
fs::path Page(std::string_view name) {
  return testing::SourceRoot() / "testdata/pages/collection" / name;
}

// Leaves role and name empty, so the element is located by the selector alone.
Locator Css(std::string selector) {
  return Locator{.Selector = std::move(selector)};
}

// Shares its name with the function `CollectionProgram` of programs.h. Inside this unnamed
// namespace the class is found first, so the plain name means the fixture. The base class supplies
// `browser_`.
class CollectionProgram : public testing::PageBrowserTest {};

const Locator kOrdersTable = Css("table[data-testid=\"orders-table\"]");
const Locator kCurrent = Css("[aria-current=\"page\"]");

TEST_F(CollectionProgram, ValidatesThePagingControlsAndMarksTheNextControl) {
  // One page for all cases: each reading must clear the marker the one before it (or, for the
  // first, the page's own stale markers) left.
  ASSERT_TRUE(browser_->OpenFile("https://seller-br.tiktok.com/order", Page("paging.html")));
  // `valid` and `terminal` are separate answers: a disabled next control is good evidence of a
  // last page, so it gives a valid reading that is also terminal, whereas a refused control gives
  // neither.
  struct Case {
    std::string name;
    Locator current;
    Locator next;
    bool valid;
    std::int64_t number;  // when valid
    bool terminal;
    std::string marked;  // the marked next control; "" for none
  };
  // The first group keeps the indicator on page 2 and varies the next control; the second keeps
  // `#next` and varies the indicator, so a failure points at one of the two. Being disabled and
  // being hidden part ways here: `#next-disabled` is accepted as page 2 and terminal, `#next-none`
  // is refused. The page range is closed at both ends: 1 and 20 are accepted, 0 and 21 are not.
  // "Próxima" is refused where "Próxima página" is accepted, since a name must match whole.
  const std::vector<Case> cases = {
      {"aria-label Next page", kCurrent, Css("#next"), true, 2, false, "next"},
      {"text Next", kCurrent, Css("#next-text"), true, 2, false, "next-text"},
      {"link Próxima página", kCurrent, Css("#next-pt"), true, 2, false, "next-pt"},
      {"role button Próximo, trimmed", kCurrent, Css("#next-pt-short"), true, 2, false,
       "next-pt-short"},
      {"下一页", kCurrent, Css("#next-zh"), true, 2, false, "next-zh"},
      {"role link, aria-label lower-cased", kCurrent, Css("#next-role-link"), true, 2, false,
       "next-role-link"},
      {"button by role and name", kCurrent, Locator{.Role = "button", .Name = "下一页"}, true, 2,
       false, "next-zh"},
      {"link by role and name", kCurrent, Locator{.Role = "link", .Name = "Próxima página"}, true,
       2, false, "next-pt"},
      {"name compares whole", kCurrent, Locator{.Role = "link", .Name = "Próxima"}, false, 0, false,
       ""},
      {"labelled Previous", kCurrent, Css("#previous"), false, 0, false, ""},
      {"aria-label wins over the text", kCurrent, Css("#next-label-wins"), false, 0, false, ""},
      {"not a control", kCurrent, Css("#next-span"), false, 0, false, ""},
      {"submit button labelled Next", kCurrent, Css("#next-submit"), false, 0, false, ""},
      {"button without a type submits", kCurrent, Css("#next-default"), false, 0, false, ""},
      {"disabled button", kCurrent, Css("#next-disabled"), true, 2, true, "next-disabled"},
      {"aria-disabled link", kCurrent, Css("#next-aria-disabled"), true, 2, true,
       "next-aria-disabled"},
      {"button of a disabled fieldset", kCurrent, Css("#next-fieldset"), true, 2, true,
       "next-fieldset"},
      {"visibility hidden", kCurrent, Css("#next-invisible"), false, 0, false, ""},
      {"aria-hidden ancestor", kCurrent, Css("#next-aria-hidden"), false, 0, false, ""},
      {"hidden ancestor shown by its style", kCurrent, Css("#next-in-hidden"), false, 0, false, ""},
      {"display none", kCurrent, Css("#next-none"), false, 0, false, ""},
      {"two visible matches", kCurrent, Locator{.Role = "button", .Name = "Next page"}, false, 0,
       false, ""},
      {"invalid selector", kCurrent, Css("button["), false, 0, false, ""},
      {"empty next locator", kCurrent, Locator{}, false, 0, false, ""},
      {"page 1", Css("#page-1"), Css("#next"), true, 1, false, "next"},
      {"page 20", Css("#page-20"), Css("#next"), true, 20, false, "next"},
      {"page 21", Css("#page-21"), Css("#next"), false, 0, false, ""},
      {"page 0", Css("#page-0"), Css("#next"), false, 0, false, ""},
      {"negative page", Css("#page-negative"), Css("#next"), false, 0, false, ""},
      {"page in words", Css("#page-word"), Css("#next"), false, 0, false, ""},
      {"fractional page", Css("#page-fraction"), Css("#next"), false, 0, false, ""},
      {"page of pages", Css("#page-of"), Css("#next"), false, 0, false, ""},
      {"page text padded with white space", Css("#page-padded"), Css("#next"), true, 3, false,
       "next"},
      {"full-width digit", Css("#page-fullwidth"), Css("#next"), true, 4, false, "next"},
      {"hidden indicator", Css("#page-hidden"), Css("#next"), false, 0, false, ""},
      {"several indicators", Css("#indicators span"), Css("#next"), false, 0, false, ""},
  };
  // One expected value serves all cases because the rows don't depend on the paging controls.
  // Statuses are lower-cased in records: the page's "Completed" is expected as "completed".
  const std::string records =
      "576300000000000201=completed;576300000000000202=awaiting shipment;"
      "576300000000000203=canceled;";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ReadPage(*browser_, kOrdersTable, Paging(c.current, c.next));
    ASSERT_TRUE(r) << r.error();
    // The content comes from a file, yet the program must see the address the page was opened
    // under.
    EXPECT_EQ(r->obs.URL, "https://seller-br.tiktok.com/order");
    EXPECT_EQ(r->obs.Challenge, "");
    // Tells about the table alone, so it stays true in the cases where the paging controls are
    // refused.
    EXPECT_TRUE(r->obs.Found);
    EXPECT_EQ(r->paging.Valid, c.valid);
    // A refused page reports 0 and not the number it shows: the "page 21" case expects 0, not 21.
    EXPECT_EQ(r->paging.Number, c.valid ? c.number : 0);
    EXPECT_EQ(r->paging.Terminal, c.terminal);
    EXPECT_EQ(r->paging.Total, 0);  // the generic program reports no total
    // The marker follows the paging controls; the selector also needs a control that is not
    // disabled.
    EXPECT_EQ(r->markers, c.marked.empty() ? 0 : 1);
    // With the count of one, this proves that the preceding case's marker is gone. After the first
    // case marks `next`, the second must leave `next-text` as the one marked element.
    EXPECT_EQ(r->marked, c.marked);
    // For "disabled button" the control is marked but the selector stays empty, so the caller gets
    // nothing to click on a last page.
    EXPECT_EQ(r->obs.Selector, c.valid && !c.terminal ? std::string(kNextSelector) : "");
    EXPECT_EQ(r->obs.PageKind, "orders");
    EXPECT_EQ(r->obs.Count, 3);
    EXPECT_EQ(RecordsText(r->obs.Records), records);
    // The business table is still delivered when the paging is refused, because it rests on the
    // table and the page kind.
    ASSERT_TRUE(r->obs.Business);
    // Searching the whole serialized reading catches unwanted page content in whichever member it
    // turns up, including those not compared above.
    EXPECT_EQ(r->text.find("fixture-marker"), std::string::npos) << r->text;
    EXPECT_EQ(r->text.find("cookie"), std::string::npos) << r->text;
  }

  // The summary and the business table of one valid reading, and of a refused next control.
  auto r = ReadPage(*browser_, kOrdersTable, Paging(kCurrent, Css("#next")));
  ASSERT_TRUE(r) << r.error();
  const std::string summary_records = R"([{"id":"576300000000000201","status":"completed"},)"
                                      R"({"id":"576300000000000202","status":"awaiting shipment"},)"
                                      R"({"id":"576300000000000203","status":"canceled"}])";
  // The summary counts 5 columns where the business table below names 4, so the two can't be used
  // for one another.
  EXPECT_EQ(r->obs.Summary,
            (Summary{.number = 2, .rows = 3, .parsed = 3, .columns = 5, .records = summary_records}
                 .Text()));
  // The business table keeps the text as displayed, "Completed", where the records have
  // "completed". The second row has no "Buyer note" at all and the third has an empty one, so a
  // missing field and an empty value stay distinct.
  EXPECT_EQ(
      r->Member("business"),
      R"({"columns":["Order ID","Status","Product","Buyer note"],"heading":"Orders",)"
      R"("page_kind":"orders","rows":[)"
      R"({"fields":{"Buyer note":"Deixar na portaria","Order ID":"576300000000000201",)"
      R"("Product":"Carregador USB-C","Status":"Completed"},)"
      R"("id":"576300000000000201","status":"Completed"},)"
      R"({"fields":{"Order ID":"576300000000000202","Product":"Mochila escolar",)"
      R"("Status":"Awaiting shipment"},"id":"576300000000000202","status":"Awaiting shipment"},)"
      R"({"fields":{"Buyer note":"","Order ID":"576300000000000203","Product":"Luminária LED",)"
      R"("Status":"Canceled"},"id":"576300000000000203","status":"Canceled"}],"scope":"orders"})");
  // A refused next control, and a refused current page beside a disabled next control: the
  // same rows and records, the paging unproven.
  const std::string refused = Summary{.paging = false,
                                      .valid = false,
                                      .number = 0,
                                      .rows = 3,
                                      .parsed = 3,
                                      .columns = 5,
                                      .records = summary_records}
                                  .Text();
  // Two different refusals must give the very same summary. `indicator` and `next` remain true in
  // both, and only `paging`, `valid` and `number` show the refusal. The second pair points at a
  // disabled control, yet `next_disabled` is expected false, since page 21 is not accepted as the
  // current page.
  for (const CollectionSpec& paging :
       {Paging(kCurrent, Css("#previous")), Paging(Css("#page-21"), Css("#next-disabled"))}) {
    SCOPED_TRACE(paging.Current.Selector + " " + paging.Next.Selector);
    r = ReadPage(*browser_, kOrdersTable, paging);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->obs.Summary, refused);
  }
}

TEST_F(CollectionProgram, ReadsTheTablesRowsRecordsAndPageKind) {
  struct Case {
    std::string name;
    std::string file;
    Locator table;
    Locator next;
    // Covers the whole page, table included, so it can be false here with paging controls that are
    // in order.
    bool valid;
    std::int64_t number;  // as reported
    bool terminal;
    // Counts rows, not records, so the two can disagree: "unparseable rows" expects 9 rows but 3
    // records.
    std::int64_t count;
    std::string records;
    std::string page_kind;
    std::string marked;
    std::string business;  // exact JSON when given
  };
  // The languages show that headers, names and statuses are recognized in Chinese and Portuguese
  // as well as English. A header that is hidden counts as no header, and hidden rows are not
  // counted. "no visible heading" is valid with an empty page kind, so the kind is no part of
  // validity. In the last case the bare selector `table` locates nothing, which gives a count of 0
  // while the page kind is still read.
  const std::vector<Case> cases = {
      {"Chinese orders", "orders-zh.html", Locator{.Role = "table", .Name = "订单列表"},
       Locator{.Role = "button", .Name = "下一页"}, true, 1, false, 3,
       "580001=待发货;580002=已发货;580003=已完成;", "orders", "BUTTON", ""},
      {"Portuguese products", "products-pt.html", Locator{.Role = "table", .Name = "Produtos"},
       Locator{.Role = "link", .Name = "Próxima página"}, true, 2, false, 2,
       "P-77=ativo;P-78=rascunho;", "products", "A",
       R"({"columns":["ID do produto","Status do produto","Estoque"],)"
       R"("heading":"Gerenciar produtos","page_kind":"products","rows":[)"
       R"({"fields":{"Estoque":"12","ID do produto":"P-77","Status do produto":"Ativo"},)"
       R"("id":"P-77","status":"Ativo"},)"
       R"({"fields":{"Estoque":"0","ID do produto":"P-78","Status do produto":"Rascunho"},)"
       R"("id":"P-78","status":"Rascunho"}],"scope":"products"})"},
      {"Portuguese orders, last page", "orders-pt.html", Css("#pedidos"), Css(".proximo"), true, 3,
       true, 2, "BR-1001=aguardando envio;BR-1002=concluído;", "orders", "SPAN", ""},
      // The paging controls are well formed, so the control is marked, but the page is not
      // valid: no selector and no page number.
      {"no id column", "missing-columns.html", Css("#no-id"), Css("#next"), false, 0, false, 2, "",
       "orders", "next", ""},
      {"no status column", "missing-columns.html", Css("#no-status"), Css("#next"), false, 0, false,
       2, "", "orders", "next", ""},
      {"hidden status header", "missing-columns.html", Css("#hidden-status"), Css("#next"), false,
       0, false, 2, "", "orders", "next", ""},
      // A disabled control on a page that is not valid is marked but makes no terminal page.
      {"no id column, next disabled", "missing-columns.html", Css("#no-id"), Css("#next-disabled"),
       false, 0, false, 2, "", "orders", "next-disabled", ""},
      // Header cells of data rows are cells: the columns are those of the header row.
      {"row headers", "row-headers.html", kOrdersTable, Css("#next"), true, 1, false, 2,
       "6001=shipped;6002=live;", "orders", "next",
       R"({"columns":["Order ID","Status"],"heading":"Orders","page_kind":"orders","rows":[)"
       R"({"fields":{"Order ID":"6001","Status":"Shipped"},"id":"6001","status":"Shipped"},)"
       R"({"fields":{"Order ID":"6002","Status":"Live"},"id":"6002","status":"Live"}],)"
       R"("scope":"orders"})"},
      // Every row is counted, only parseable ones give records: the runner refuses the reading.
      {"unparseable rows", "unparseable.html", kOrdersTable, Css("#next"), true, 1, false, 9,
       "576300000000000401=shipped;576300000000000407=delivered;576300000000000408=to ship;",
       "orders", "next", ""},
      {"hidden rows", "hidden-rows.html", kOrdersTable, Css("#next"), true, 1, false, 2,
       "8001=shipped;8007=delivered;", "orders", "next", ""},
      {"no visible heading", "no-heading.html", kOrdersTable, Css("#next"), true, 1, false, 1,
       "9001=shipped;", "", "next", ""},
      {"table not located", "missing-columns.html", Css("table"), Css("#next"), false, 0, false, 0,
       "", "orders", "next", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each case an address of its own, /list/1 for the first. Five cases use
    // missing-columns.html, and each of them loads it afresh instead of inheriting the markers of
    // the one before.
    const std::string url = "https://seller-br.tiktok.com/list/" + std::to_string(++n);
    ASSERT_TRUE(browser_->OpenFile(url, Page(c.file)));
    auto r = ReadPage(*browser_, c.table, Paging(kCurrent, c.next));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->obs.Challenge, "");
    // Derived from the count because each table located in these cases has at least one row. A
    // case with an empty table would need an expectation of its own.
    EXPECT_EQ(r->obs.Found, c.count > 0);
    EXPECT_EQ(r->paging.Valid, c.valid);
    EXPECT_EQ(r->paging.Number, c.number);
    EXPECT_EQ(r->paging.Terminal, c.terminal);
    EXPECT_EQ(r->obs.Count, c.count);
    EXPECT_EQ(RecordsText(r->obs.Records), c.records);
    EXPECT_EQ(r->obs.PageKind, c.page_kind);
    // Expected for every case, even where the table is not located: marking depends on the paging
    // controls alone.
    EXPECT_EQ(r->markers, 1);
    EXPECT_EQ(r->marked, c.marked);
    // For "no id column" the control `next` is marked but the reading is not valid, so no selector
    // is handed out.
    EXPECT_EQ(r->obs.Selector, c.valid && !c.terminal ? std::string(kNextSelector) : "");
    // The business table needs the table and a page kind.
    EXPECT_EQ(r->obs.Business.has_value(), r->obs.Found && !c.page_kind.empty());
    // Cases without an exact text have only the presence of the table checked, by the line above.
    if (!c.business.empty()) {
      EXPECT_EQ(r->Member("business"), c.business);
    }
  }
}

TEST_F(CollectionProgram, ParsesRecordsFromTheFirst500RowsOnly) {
  // The order must match the one in which many-rows.html cycles through its statuses. There are 30
  // entries, so row 31 is "unpaid" again. "canceled" and "cancelled" are both listed because each
  // is kept as spelled, not folded into the other.
  const std::vector<std::string> statuses = {"unpaid",
                                             "to ship",
                                             "awaiting shipment",
                                             "shipped",
                                             "delivered",
                                             "completed",
                                             "canceled",
                                             "cancelled",
                                             "processing",
                                             "published",
                                             "live",
                                             "active",
                                             "draft",
                                             "approved",
                                             "suspended",
                                             "待发货",
                                             "待付款",
                                             "已发货",
                                             "已完成",
                                             "已取消",
                                             "草稿",
                                             "在售",
                                             "aguardando pagamento",
                                             "aguardando envio",
                                             "enviado",
                                             "entregue",
                                             "concluído",
                                             "cancelado",
                                             "ativo",
                                             "rascunho"};
  // The two sizes lie at the limit and one past it. At 501 the count is still 501 while the
  // records stop at 500, so the difference shows that rows were left out.
  for (int rows : {500, 501}) {
    SCOPED_TRACE(rows);
    ASSERT_TRUE(
        browser_->OpenFile("https://seller-br.tiktok.com/order/many?rows=" + std::to_string(rows),
                           Page("many-rows.html")));
    auto r = ReadPage(*browser_, kOrdersTable, Paging(kCurrent, Css("#next")));
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->paging.Valid);
    EXPECT_EQ(r->obs.Count, rows);
    ASSERT_EQ(r->obs.Records.size(), 500u);
    for (std::size_t i = 0; i < r->obs.Records.size(); ++i) {
      std::string id = std::to_string(i + 1);
      // Pads the number to four digits: index 0 gives "R-0001" and index 499 gives "R-0500". The
      // subtraction is unsigned, so it relies on numbers of at most four digits.
      id = "R-" + std::string(4 - id.size(), '0') + id;
      EXPECT_EQ(r->obs.Records[i].ID, id);
      EXPECT_EQ(r->obs.Records[i].Status, statuses[i % statuses.size()]) << id;
    }
    ASSERT_TRUE(r->obs.Business);
    // The business table has a lower limit of its own, 100 rows, whatever the number of records.
    EXPECT_EQ(r->obs.Business->Rows.size(), 100u);
  }
}

TEST_F(CollectionProgram, AVisibleBusyIndicatorOrProgressBarMakesThePageInvalid) {
  // Handed to the summary as it stands, so it must be written just as the program serializes it.
  const std::string records = R"([{"id":"576300000000000501","status":"enviado"},)"
                              R"({"id":"576300000000000502","status":"entregue"}])";
  struct Case {
    std::string show;  // the indicator the page shows; "" for none
    bool loading;
  };
  // The empty name is the control case: the same page without an indicator must be valid, which
  // ties the refusals in the others to the indicator. The one called "decorative" counts as
  // loading too.
  for (const Case& c : {Case{"", false}, Case{"spinner", true}, Case{"bar", true},
                        Case{"progress", true}, Case{"decorative", true}}) {
    SCOPED_TRACE(c.show);
    ASSERT_TRUE(browser_->OpenFile("https://seller-br.tiktok.com/order/busy?show=" + c.show,
                                   Page("busy.html")));
    auto r = ReadPage(*browser_, kOrdersTable, Paging(kCurrent, Css("#next")));
    ASSERT_TRUE(r) << r.error();
    // Loading takes away validity, the page number and the selector, and nothing else: marker,
    // count and records below are the same in all five cases.
    EXPECT_EQ(r->paging.Valid, !c.loading);
    EXPECT_EQ(r->paging.Number, c.loading ? 0 : 1);
    EXPECT_EQ(r->obs.Selector, c.loading ? "" : std::string(kNextSelector));
    EXPECT_EQ(r->marked, "next");
    EXPECT_EQ(r->obs.Count, 2);
    EXPECT_EQ(r->obs.Records.size(), 2u);
    // `paging` keeps its default of true even while loading, so the summary tells a busy page from
    // one with refused controls.
    EXPECT_EQ(r->obs.Summary, (Summary{.loading = c.loading,
                                       .valid = !c.loading,
                                       .number = c.loading ? 0 : 1,
                                       .rows = 2,
                                       .parsed = 2,
                                       .records = records}
                                   .Text()));
  }
}

TEST_F(CollectionProgram, ClassifiesChallengesInOrder) {
  struct Case {
    std::string file;
    std::string challenge;
  };
  // The last two files carry no challenge and guard against a false alarm on an ordinary page.
  for (const Case& c :
       {Case{"captcha.html", "challenge_unknown"},
        Case{"captcha-aria-hidden.html", "challenge_unknown"},
        Case{"forbidden.html", "platform_forbidden"}, Case{"logged-out.html", "login_expired"},
        Case{"orders-zh.html", ""}, Case{"paging.html", ""}}) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(browser_->OpenFile("https://seller-br.tiktok.com/order/" + c.file, Page(c.file)));
    // One broad pair of locators has to serve all the files. The paging result is not checked
    // here, so it doesn't matter whether each file has such a next control.
    auto r = ReadPage(*browser_, Css("table"), Paging(kCurrent, Css("nav button:last-child")));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->obs.Challenge, c.challenge);
    // A challenge does not stop the program from reading the table and the heading; both are still
    // reported beside it.
    EXPECT_TRUE(r->obs.Found);
    EXPECT_EQ(r->obs.PageKind, "orders");
    // A challenge withholds the business table; the runner stops at the challenge itself.
    EXPECT_EQ(r->obs.Business.has_value(), c.challenge.empty());
  }
}

TEST_F(CollectionProgram, WithoutACollectionReadsTheTableAloneAndMarksNothing) {
  struct Case {
    std::string name;
    std::string file;  // and query
    Locator table;
    bool columns_verified;
    bool loading;
    int rows;
    int parsed;
    int columns;
    std::string records;
  };
  const std::vector<Case> cases = {
      {"well-formed table", "paging.html", kOrdersTable, true, false, 3, 3, 5,
       R"([{"id":"576300000000000201","status":"completed"},)"
       R"({"id":"576300000000000202","status":"awaiting shipment"},)"
       R"({"id":"576300000000000203","status":"canceled"}])"},
      {"busy", "busy.html?show=spinner", kOrdersTable, true, true, 2, 2, 2,
       R"([{"id":"576300000000000501","status":"enviado"},)"
       R"({"id":"576300000000000502","status":"entregue"}])"},
      {"no id column", "missing-columns.html", Css("#no-id"), false, false, 2, 0, 2, "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The query belongs in the address, where the page can read it, but not in the file name:
    // "busy.html?show=spinner" opens busy.html. Without a question mark `find` gives npos and the
    // whole name is kept.
    const std::string file = c.file.substr(0, c.file.find('?'));
    ASSERT_TRUE(browser_->OpenFile("https://seller-br.tiktok.com/order/" + c.file, Page(file)));
    auto r = ReadPage(*browser_, c.table, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    // With no collection there are no controls to prove, so validity comes down to the columns and
    // the loading state.
    const bool valid = c.columns_verified && !c.loading;
    EXPECT_TRUE(r->obs.Found);
    EXPECT_EQ(r->paging.Valid, valid);
    // Here a valid reading has page number 0, whereas the valid readings of a collection above
    // start at 1.
    EXPECT_EQ(r->paging.Number, 0);
    EXPECT_FALSE(r->paging.Terminal);
    EXPECT_EQ(r->obs.Selector, "");
    EXPECT_EQ(r->markers, 0);  // stale markers are removed all the same
    EXPECT_EQ(r->obs.Count, c.rows);
    // The four members about the collection and its controls are false even when `valid` is true,
    // so `paging` being false is no sign of a refusal in this mode.
    EXPECT_EQ(r->obs.Summary, (Summary{.collection = false,
                                       .indicator = false,
                                       .next = false,
                                       .paging = false,
                                       .columns_verified = c.columns_verified,
                                       .loading = c.loading,
                                       .valid = valid,
                                       .number = 0,
                                       .rows = c.rows,
                                       .parsed = c.parsed,
                                       .columns = c.columns,
                                       .records = c.records}
                                   .Text()));
  }
}

TEST_F(CollectionProgram, NeverThrowsOnOddSplicesOrAHostilePage) {
  ASSERT_TRUE(browser_->OpenFile("https://seller-br.tiktok.com/order", Page("paging.html")));
  // The stored text is filled by hand because `BuildProgram` takes a typed `Locator`, which can't
  // express values of the wrong JSON type.
  Result<std::string_view> stored = ProgramText(PageProgram::kCollection);
  ASSERT_TRUE(stored) << stored.error();
  // The pairs put a wrong type at each level: a string and an array in place of the objects, null
  // with members that are not locators, then a locator with a numeric selector beside a collection
  // without its current page.
  for (const auto& [locator, collection] : std::vector<std::pair<std::string, std::string>>{
           {R"("table")", "[]"},
           {"null", R"({"next":5,"current_page":"x"})"},
           {R"({"selector":7,"role":["table"]})", R"({"next":{"selector":"#next"}})"},
       }) {
    SCOPED_TRACE(locator + " " + collection);
    auto r = Read(*browser_, FillPlaceholders(*stored, locator, collection));
    // `Read` refuses a result that lacks a member, so passing here means that a complete reading
    // came back even for these inputs.
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->obs.Found);
    EXPECT_FALSE(r->paging.Valid);
    EXPECT_EQ(r->paging.Number, 0);
    EXPECT_EQ(r->obs.Selector, "");
    // The page brings stale markers of its own, so zero shows that the clearing took place
    // although the locators were unusable.
    EXPECT_EQ(r->markers, 0);
    EXPECT_EQ(r->obs.Count, 0);
  }

  // Reading the rows throws inside the program: the whole reading is refused and the marker
  // it had set is taken away again.
  ASSERT_TRUE(
      browser_->OpenFile("https://seller-br.tiktok.com/order/hostile", Page("hostile.html")));
  auto r = ReadPage(*browser_, kOrdersTable, Paging(kCurrent, Css("#next")));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->obs.URL, "https://seller-br.tiktok.com/order/hostile");
  // The table is reported as not found, so a caller can't mistake a reading that broke off for an
  // empty table.
  EXPECT_FALSE(r->obs.Found);
  EXPECT_FALSE(r->paging.Valid);
  EXPECT_EQ(r->obs.Selector, "");
  EXPECT_EQ(r->markers, 0);
  // The member must be there and hold null; if it were left out, `Member` would give "" and this
  // would fail.
  EXPECT_EQ(r->Member("business"), "null");
  // Everything read before the failure is dropped as well, down to a column count of 0. Only
  // `collection` stays true, since it tells what was asked for and not what was found.
  EXPECT_EQ(r->obs.Summary, (Summary{.table = false,
                                     .indicator = false,
                                     .next = false,
                                     .paging = false,
                                     .columns_verified = false,
                                     .valid = false,
                                     .number = 0,
                                     .columns = 0}
                                 .Text()));
  EXPECT_EQ(r->text.find("fixture-marker"), std::string::npos);
}

TEST_F(CollectionProgram, WalksThePackagesPagedOrdersThroughItsMarker) {
  // The package's own template and fixture: the collection step of the paged orders template
  // reads each page, and a click on the marked control turns it.
  std::optional<std::string_view> manifest = collection::Lookup(collection::kOrdersManifestKey);
  ASSERT_TRUE(manifest);
  // Strict mode is used so that the manifest is held to the `Workflow` definition and not read
  // loosely.
  auto workflow = json::Read<Workflow>(*manifest, {.mode = json::Mode::kStrict});
  ASSERT_TRUE(workflow) << workflow.error();
  // Points into `workflow->Steps`, so the workflow must stay alive and unchanged while it is used.
  // Should several steps have a collection, the last one is taken.
  const Step* collect = nullptr;
  for (const Step& step : workflow->Steps) {
    if (step.Collection) collect = &step;
  }
  ASSERT_NE(collect, nullptr);
  // Built once and evaluated unchanged on all pages. The text depends on the workflow alone, so
  // its hash stays the same from page to page, and what differs is read from the page itself.
  Result<std::string> program = collectionScript(workflow->InspectionVersion, *collect);
  ASSERT_TRUE(program) << program.error();

  std::optional<std::string_view> fixture =
      collection::Lookup("collection/v1/fixtures/paged-orders.html");
  ASSERT_TRUE(fixture);
  // `Open` takes the page text itself, as the fixture is compiled in, where the other tests pass
  // `OpenFile` a path.
  ASSERT_TRUE(browser_->Open("https://seller-br.tiktok.com/order", *fixture));
  const std::vector<std::string> pages = {
      "576300000000000101=to ship;576300000000000102=shipped;576300000000000103=delivered;",
      "576300000000000201=completed;576300000000000202=awaiting shipment;"
      "576300000000000203=canceled;",
      "576300000000000301=unpaid;"};
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(i + 1);
    // Only the third page is the last one, so `Terminal` must be false twice and then true.
    const bool last = i + 1 == pages.size();
    auto r = Read(*browser_, *program);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->paging.Valid);
    EXPECT_EQ(r->paging.Number, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(r->paging.Terminal, last);
    EXPECT_EQ(r->obs.PageKind, collect->Expect);
    // Equal numbers mean that each counted row gave a record, which is the state a complete page
    // must be in.
    EXPECT_EQ(r->obs.Count, static_cast<std::int64_t>(r->obs.Records.size()));
    EXPECT_EQ(RecordsText(r->obs.Records), pages[i]);
    EXPECT_EQ(r->marked, "next");
    // The last page still has its control marked, as checked above, but offers no selector, and
    // that is what ends the walk.
    EXPECT_EQ(r->obs.Selector, last ? "" : std::string(kNextSelector));
    EXPECT_EQ(r->text.find("fixture-marker"), std::string::npos);
    if (last) break;
    // Clicks through the marker the reading left behind, so it must run after `Read` and before
    // the next evaluation, which clears the markers and sets them again.
    auto clicked = browser_->Evaluate(
        "(() => { document.querySelector('[data-vantorra-next=\"current\"]').click(); "
        "return true; })()");
    ASSERT_TRUE(clicked) << clicked.error();
  }
}

}  // namespace
}  // namespace vantorra::operations
