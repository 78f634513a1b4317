// The orders program in real headless Chromium, against the fixture pages of
// testdata/pages/orders: which table it marks, when it proves a page an order list (route,
// columns, loading, explicit zero, one safe record per row with distinct ids), the challenge it
// reports, and the bounded, filtered business context it returns.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/operations/observation.h"
#include "internal/operations/programs.h"
#include "internal/platform/json.h"
#include "internal/testing/page_browser.h"

namespace vantorra::operations {
namespace {

namespace fs = std::filesystem;
using platform::Result;

// The cases below derive their routes from this one: adding "//" still proves an order list, while
// adding "/detail" or "s" leaves route_verified false. Changing the path here therefore changes
// what the route cases test.
constexpr std::string_view kOrderURL = "https://seller-br.tiktok.com/order";

fs::path OrderFixture(std::string_view name) {
  return testing::SourceRoot() / "testdata" / "pages" / "orders" / name;
}

// With the name left empty the locator asks for the role alone, which finds nothing on a page with
// two visible tables. Giving a name is how the later cases single one of them out.
Locator RoleLocator(std::string role, std::string name = "") {
  Locator l;
  l.Role = std::move(role);
  l.Name = std::move(name);
  return l;
}

// Only Selector is filled in, so role and name stay empty and the match rests on the CSS alone.
Locator SelectorLocator(std::string selector) {
  Locator l;
  l.Selector = std::move(selector);
  return l;
}

// Fixes the program to kOrders so that the tests vary only page and locator. The Result may hold
// an error, so callers assert on it before they dereference it.
Result<testing::ObserveResult> Observe(testing::PageBrowser& browser, const Locator& locator) {
  return testing::Observe(browser, PageProgram::kOrders, locator);
}

// The comparison with Keys() is between ordered sequences, so a member that is added, dropped or
// moved in the observation fails all readings here until this list is changed to match.
const std::vector<std::string> kOrdersKeys = {"url",     "challenge", "found",
                                              "count",   "selector",  "page_kind",
                                              "records", "business",  "summary"};

// Checks that hold for every reading: the result's shape, the marker, the selector, the
// records repeated in the summary, no input value or hidden text leaving the page, and a
// business context exactly for the "orders" kind.
void ExpectWellFormed(const testing::ObserveResult& r, std::string_view url) {
  EXPECT_EQ(r.Keys(), kOrdersKeys);
  EXPECT_EQ(r.obs.URL, url);
  // The marker count is tied to Found in both directions: a found table carries exactly one
  // marker, and a miss or an ambiguous match must leave none behind on the page.
  EXPECT_EQ(r.markers, r.obs.Found ? 1 : 0);
  EXPECT_EQ(r.obs.Selector, r.obs.Found ? std::string(kTargetSelector) : "");
  // Member("records") is spliced in as text, so the summary has to close with the very same JSON
  // as the records member. A difference in order or spacing between the two copies would fail
  // here.
  EXPECT_TRUE(r.obs.Summary.ends_with("\"records\":" + r.Member("records") + "}")) << r.obs.Summary;
  // The search runs over the whole result text rather than one member, so a leak through the
  // summary, the records or the business context is caught alike.
  EXPECT_EQ(r.text.find("fixture-marker"), std::string::npos) << r.text;
  // This works both ways: a context without a proven page fails, and so does a proven page without
  // a context. The cases that expect an empty kind thereby also check that Business is absent.
  EXPECT_EQ(r.obs.Business.has_value(), r.obs.PageKind == "orders");
  if (!r.obs.Found) {
    EXPECT_EQ(r.obs.Count, 0);
  }
}

std::string Summary(std::string_view flags, int rows, int parsed, int columns,
                    std::string_view records) {
  // Rows and parsed are separate arguments because they can differ: the unsafe status page has 3
  // rows of which 2 give a record, so its summary is built with 3 and 2.
  return testing::OrdersSummary(R"("inspection":"tiktok-orders.v2")", flags, rows, parsed, columns,
                                records);
}

using testing::kOrdersNoElement;
using testing::kOrdersProven;
using testing::kOrdersProvenEmpty;
// Only the route flag and the zero flag are false here. A wrong route does not stop the program
// from verifying the columns or reading the rows; it only withholds the page kind.
constexpr std::string_view kOffRoute =
    R"("route_verified":false,"columns_verified":true,"loading":false,"empty_confirmed":false)";

constexpr std::string_view kZhRecords =
    R"([{"id":"576461413","status":"待发货"},{"id":"576461414","status":"已完成"},)"
    R"({"id":"576461415","status":"已取消"}])";
// Record statuses are expected in lower case, so "EM PROCESSAMENTO" on the page becomes "em
// processamento" here. The business context of the same page keeps the original case, as the last
// test in this file shows.
constexpr std::string_view kPtRecords = R"([{"id":"579112233445566","status":"aguardando envio"},)"
                                        R"({"id":"579112233445567","status":"concluído"},)"
                                        R"({"id":"579112233445568","status":"em processamento"}])";
// Shared by the pages that have one good row but still fail the proof for another reason: a zero
// text beside the row, a loading state or a challenge.
constexpr std::string_view kOneShipped = R"([{"id":"579000000000001","status":"enviado"}])";

// One browser serves the whole table of cases, and a page is loaded afresh for each of them, so a
// marker or text from an earlier case cannot satisfy a later one.
TEST(OrdersProgram, MarksOneTableAndProvesOrderListsOnly) {
  auto browser = testing::PageBrowser::Start();
  // This must be a fatal assertion, since the loop below dereferences browser and would have
  // nothing to work with after a failed start.
  ASSERT_TRUE(browser) << browser.error();
  const std::string order(kOrderURL);
  // This page comes from the assets of the orderpage package instead of testdata. Its expected
  // mark is the tag name TABLE, where the other found tables are expected by their element id.
  const fs::path package_empty = testing::SourceRoot() / "internal" / "orderpage" / "assets" /
                                 "fixtures" / "empty-filtered.html";
  // An empty kind means that the page was not proven to be an order list, and an empty marked
  // means that no table was chosen. The two are independent: a table can be found, counted and
  // read while kind stays empty.
  struct Case {
    std::string name;
    std::string url;
    fs::path page;
    Locator locator;
    bool found;
    std::int64_t count;
    std::string kind;
    std::string challenge;
    std::string marked;
    std::string summary;
  };
  // Good flags alone do not prove the page. The duplicate page has 2 rows and 2 parsed records,
  // but both carry one id, so kind is empty. The unsafe status page has 3 rows and 2 records, so
  // one row is unaccounted for. An empty table needs the zero text, and a zero text beside a real
  // row counts for nothing: the flag stays unset and the kind is withheld. The challenge pages
  // parse their single row in full and still get no kind.
  const Case cases[] = {
      {"chinese list", order, OrderFixture("list-zh.html"), RoleLocator("table"), true, 3, "orders",
       "", "orders", Summary(kOrdersProven, 3, 3, 5, kZhRecords)},
      {"portuguese list", order, OrderFixture("list-pt.html"), RoleLocator("table"), true, 3,
       "orders", "", "pedidos", Summary(kOrdersProven, 3, 3, 5, kPtRecords)},
      {"route with trailing slashes", order + "//", OrderFixture("list-pt.html"),
       RoleLocator("table"), true, 3, "orders", "", "pedidos",
       Summary(kOrdersProven, 3, 3, 5, kPtRecords)},
      {"longer route", order + "/detail", OrderFixture("list-pt.html"), RoleLocator("table"), true,
       3, "", "", "pedidos", Summary(kOffRoute, 3, 3, 5, kPtRecords)},
      {"other route", order + "s", OrderFixture("list-pt.html"), RoleLocator("table"), true, 3, "",
       "", "pedidos", Summary(kOffRoute, 3, 3, 5, kPtRecords)},
      {"empty table without zero text", order, OrderFixture("empty.html"), RoleLocator("table"),
       true, 0, "", "", "orders", Summary(kOrdersProven, 0, 0, 4, "[]")},
      {"empty table with chinese zero text", order, OrderFixture("empty-zero-zh.html"),
       RoleLocator("table"), true, 0, "orders", "", "orders",
       Summary(kOrdersProvenEmpty, 0, 0, 4, "[]")},
      {"filtered empty list in portuguese", order, package_empty, RoleLocator("table"), true, 0,
       "orders", "", "TABLE", Summary(kOrdersProvenEmpty, 0, 0, 5, "[]")},
      {"rows beside a zero text", order, OrderFixture("rows-with-zero.html"), RoleLocator("table"),
       true, 1, "", "", "pedidos", Summary(kOrdersProven, 1, 1, 3, kOneShipped)},
      {"colspan no-data row", order, OrderFixture("colspan-no-data.html"), RoleLocator("table"),
       true, 0, "", "", "orders", Summary(kOrdersProven, 0, 0, 4, "[]")},
      {"duplicate order ids", order, OrderFixture("duplicate-ids.html"), RoleLocator("table"), true,
       2, "", "", "pedidos",
       Summary(kOrdersProven, 2, 2, 3,
               R"([{"id":"579000000000001","status":"entregue"},)"
               R"({"id":"579000000000001","status":"entregue"}])")},
      {"unsafe status", order, OrderFixture("unsafe-status.html"), RoleLocator("table"), true, 3,
       "", "", "orders",
       Summary(kOrdersProven, 3, 2, 3,
               R"([{"id":"576461413","status":"待付款"},{"id":"576461417","status":"已发货"}])")},
      {"loading spinner", order, OrderFixture("loading.html"), RoleLocator("table"), true, 1, "",
       "", "pedidos",
       Summary(R"("route_verified":true,"columns_verified":true,"loading":true,)"
               R"("empty_confirmed":false)",
               1, 1, 3, kOneShipped)},
      {"no product or customer column", order, OrderFixture("unverified-columns.html"),
       RoleLocator("table"), true, 1, "", "", "orders",
       Summary(R"("route_verified":true,"columns_verified":false,"loading":false,)"
               R"("empty_confirmed":false)",
               1, 1, 3, R"([{"id":"576461413","status":"待发货"}])")},
      {"two visible tables", order, OrderFixture("two-tables.html"), RoleLocator("table"), false, 0,
       "", "", "", Summary(kOrdersNoElement, 0, 0, 0, "[]")},
      {"name picks one of two tables", order, OrderFixture("two-tables.html"),
       RoleLocator("table", "pedidos"), true, 2, "orders", "", "ativos",
       Summary(kOrdersProven, 2, 2, 3,
               R"([{"id":"579000000000001","status":"aguardando pagamento"},)"
               R"({"id":"579000000000002","status":"aguardando envio"}])")},
      {"name normalised", order, OrderFixture("two-tables.html"),
       RoleLocator("table", "  PEDIDOS arquivados "), true, 1, "orders", "", "arquivados",
       Summary(kOrdersProven, 1, 1, 3, R"([{"id":"578000000000009","status":"cancelado"}])")},
      {"other role", order, OrderFixture("two-tables.html"), RoleLocator("grid"), false, 0, "", "",
       "", Summary(kOrdersNoElement, 0, 0, 0, "[]")},
      {"selector", order, OrderFixture("two-tables.html"), SelectorLocator("#arquivados"), true, 1,
       "orders", "", "arquivados",
       Summary(kOrdersProven, 1, 1, 3, R"([{"id":"578000000000009","status":"cancelado"}])")},
      {"selector matching a hidden table too", order, OrderFixture("two-tables.html"),
       SelectorLocator("table[aria-label=Pedidos]"), true, 2, "orders", "", "ativos",
       Summary(kOrdersProven, 2, 2, 3,
               R"([{"id":"579000000000001","status":"aguardando pagamento"},)"
               R"({"id":"579000000000002","status":"aguardando envio"}])")},
      {"invalid selector", order, OrderFixture("two-tables.html"), SelectorLocator("table[["),
       false, 0, "", "", "", Summary(kOrdersNoElement, 0, 0, 0, "[]")},
      {"captcha frame", order, OrderFixture("challenge-captcha.html"), RoleLocator("table"), true,
       1, "", "challenge_unknown", "pedidos", Summary(kOrdersProven, 1, 1, 3, kOneShipped)},
      {"unusual activity notice", order, OrderFixture("challenge-forbidden.html"),
       RoleLocator("table"), true, 1, "", "platform_forbidden", "pedidos",
       Summary(kOrdersProven, 1, 1, 3, kOneShipped)},
      {"password field", order, OrderFixture("challenge-login.html"), RoleLocator("table"), true, 1,
       "", "login_expired", "pedidos", Summary(kOrdersProven, 1, 1, 3, kOneShipped)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file's content is shown under the case's own address, which is what lets one fixture,
    // list-pt.html, serve as a proven route, a longer route and another route.
    ASSERT_TRUE((*browser)->OpenFile(c.url, c.page));
    auto r = Observe(**browser, c.locator);
    ASSERT_TRUE(r) << r.error();
    // Runs before the checks on single values, so that a malformed result shows up as such beside
    // any wrong value. Its expectations are non-fatal and the remaining checks still run.
    ExpectWellFormed(*r, c.url);
    EXPECT_EQ(r->obs.Found, c.found);
    EXPECT_EQ(r->obs.Count, c.count);
    EXPECT_EQ(r->obs.PageKind, c.kind);
    EXPECT_EQ(r->obs.Challenge, c.challenge);
    EXPECT_EQ(r->marked, c.marked);
    // An exact text comparison: it pins the order of the summary's members, the flags and the
    // counts as well as the records.
    EXPECT_EQ(r->obs.Summary, c.summary);
  }
}

// The table has no rows throughout, so the zero text alone decides between an order list and an
// unproven page. A phrase accepted too loosely would turn a page that has not filled in yet into a
// proven empty list.
TEST(OrdersProgram, ExplicitZeroIsOnlyTheExactPhrase) {
  auto browser = testing::PageBrowser::Start();
  ASSERT_TRUE(browser) << browser.error();
  struct Case {
    std::string zero_html;
    bool empty_confirmed;
  };
  // The phrase has to be the element's whole text, with case and spacing ignored: "found0orders"
  // passes, while "Found 0 orders today" fails on its extra word and "10 orders" fails although it
  // ends in "0 orders". "Nenhum pedido" fails because "encontrado" is missing. In the last case
  // the visible text is the accepted "0 orders", but the hidden filler brings the text content to
  // 8 + 80 = 88 characters.
  const Case cases[] = {
      {"<div>找到 0 个订单</div>", true},
      {"<span>找到0个订单</span>", true},
      {"<p>0 orders</p>", true},
      {"<p>0 order</p>", true},
      {"<p>Found 0 orders</p>", true},
      {"<p>0 Orders Found</p>", true},
      {"<p>found0orders</p>", true},
      {"<p>0 pedidos</p>", true},
      {"<p>0 pedido encontrado</p>", true},
      {"<div role=status>0 pedidos encontrados</div>", true},
      {"<div>Nenhum   pedido\n encontrado</div>", true},
      {"<div>nenhumpedidoencontrado</div>", true},
      {"<span>\uff10 pedidos</span>", true},  // full-width digit, NFKC-normalised
      {"", false},
      {"<p>Found 0 orders today</p>", false},
      {"<p>10 orders</p>", false},
      {"<p>0 produtos</p>", false},
      {"<p>找到 0 个商品</p>", false},
      {"<p>Nenhum pedido</p>", false},
      {"<p style='display:none'>0 orders</p>", false},
      {"<p style='visibility:hidden'>找到 0 个订单</p>", false},
      // Hidden filler makes the text content 80 characters or more.
      {"<p>0 orders<span style='display:none'>" + std::string(80, 'x') + "</span></p>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zero_html);
    // Everything except the zero text is fixed and meets the proof: an order id, a product and a
    // status column. There is no customer column, and columns_verified is still expected to be
    // true, so a product column is enough without one.
    std::string html =
        "<!doctype html><meta charset=utf-8><h1>订单</h1>" + c.zero_html +
        "<table id=orders><thead><tr><th>订单号</th><th>商品</th><th>订单状态</th></tr></thead>"
        "<tbody></tbody></table>";
    ASSERT_TRUE((*browser)->Open(kOrderURL, html));
    auto r = Observe(**browser, RoleLocator("table"));
    ASSERT_TRUE(r) << r.error();
    ExpectWellFormed(*r, kOrderURL);
    // Without a confirmed zero the kind is empty even though route and columns are verified.
    // ExpectWellFormed has by then also checked that the business context follows the kind.
    EXPECT_EQ(r->obs.PageKind, c.empty_confirmed ? "orders" : "");
    EXPECT_EQ(r->obs.Summary,
              Summary(c.empty_confirmed ? kOrdersProvenEmpty : kOrdersProven, 0, 0, 3, "[]"));
  }
}

// The first half compares whole contexts from fixture pages; the second builds one oversized page
// and checks where the cuts fall.
TEST(OrdersProgram, BusinessContextIsFilteredAndBounded) {
  auto browser = testing::PageBrowser::Start();
  ASSERT_TRUE(browser) << browser.error();
  struct Case {
    std::string fixture;
    std::string business;
  };
  // The fields of a row are keyed by column label, so the id and the status appear twice: once as
  // members of the row and once under their columns. A proven empty list still has a context, with
  // its heading and columns but an empty rows array.
  const Case cases[] = {
      {"list-zh.html", R"({"scope":"orders","page_kind":"orders","heading":"订单管理",)"
                       R"("columns":["订单编号","商品","客户","订单状态","金额"],"rows":[)"
                       R"({"id":"576461413","status":"待发货","fields":{"订单编号":"576461413",)"
                       R"("商品":"无线耳机","客户":"李**","订单状态":"待发货","金额":"¥199.00"}},)"
                       R"({"id":"576461414","status":"已完成","fields":{"订单编号":"576461414",)"
                       R"("商品":"手机壳 ×2","客户":"王**","订单状态":"已完成","金额":"¥39.80"}},)"
                       R"({"id":"576461415","status":"已取消","fields":{"订单编号":"576461415",)"
                       R"("商品":"充电器","客户":"张**","订单状态":"已取消","金额":"¥59.00"}}]})"},
      // The heading joins every visible heading; the status keeps its case; an input's value
      // is no part of a cell's text.
      {"list-pt.html",
       R"({"scope":"orders","page_kind":"orders","heading":"Central do Vendedor Pedidos",)"
       R"("columns":["No do pedido","Produto","Comprador","Situação","Total"],"rows":[)"
       R"({"id":"579112233445566","status":"Aguardando envio","fields":{)"
       R"("No do pedido":"579112233445566","Produto":"Fone Bluetooth","Comprador":"Ana S.",)"
       R"("Situação":"Aguardando envio","Total":"R$ 89,90"}},)"
       R"({"id":"579112233445567","status":"Concluído","fields":{)"
       R"("No do pedido":"579112233445567","Produto":"Capa de celular","Comprador":"Bruno",)"
       R"("Situação":"Concluído","Total":"R$ 19,90"}},)"
       R"({"id":"579112233445568","status":"EM PROCESSAMENTO","fields":{)"
       R"("No do pedido":"579112233445568","Produto":"Carregador","Comprador":"Carla",)"
       R"("Situação":"EM PROCESSAMENTO","Total":"R$ 49,00"}}]})"},
      // The password column is left out of the columns and of every row; the cookie
      // assignment is left out of its row.
      {"blocked-unsafe.html",
       R"({"scope":"orders","page_kind":"orders","heading":"Pedidos",)"
       R"("columns":["ID do pedido","Cliente","Status","Observação"],"rows":[)"
       R"({"id":"579000000000001","status":"Entregue","fields":{)"
       R"("ID do pedido":"579000000000001","Cliente":"Ana","Status":"Entregue"}},)"
       R"({"id":"579000000000002","status":"Cancelado","fields":{)"
       R"("ID do pedido":"579000000000002","Cliente":"Bruno","Status":"Cancelado",)"
       R"("Observação":"Entregar após 18h"}}]})"},
      {"empty-zero-zh.html", R"({"scope":"orders","page_kind":"orders","heading":"订单管理",)"
                             R"("columns":["订单号","商品","客户","订单状态"],"rows":[]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    ASSERT_TRUE((*browser)->OpenFile(kOrderURL, OrderFixture(c.fixture)));
    auto r = Observe(**browser, RoleLocator("table"));
    ASSERT_TRUE(r) << r.error();
    ExpectWellFormed(*r, kOrderURL);
    // The expected text is parsed into the same type as the result, so the order of members in the
    // literals above does not matter. Checking want first makes a mistake in a literal show up as
    // a read error and not as a mismatch.
    auto want = json::Read<CodexBusinessContext>(c.business, {.mode = json::Mode::kStrict});
    ASSERT_TRUE(want) << want.error();
    // Fatal because the next line dereferences the optional.
    ASSERT_TRUE(r->obs.Business);
    EXPECT_EQ(*r->obs.Business, *want) << r->text;
  }

  // Limits in UTF-8 bytes, cut between characters: heading pieces 128 and the heading 512,
  // labels 128, cells 2048, at most 32 columns and 32 fields per row.
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
      out += s;
    return out;
  };
  // The character takes 3 bytes in UTF-8, so a limit of 128 falls inside the 43rd one: 42 of them
  // make 126 bytes and 43 would make 129. This is what shows that a cut steps back to a whole
  // character.
  const std::string piece = repeat("订", 50);  // 150 bytes
  std::string html = "<!doctype html><meta charset=utf-8>";
  // Six headings are more than the joined heading can hold, so both limits apply: the one on a
  // single piece and the one on the whole.
  for (int i = 0; i < 6; ++i)
    html += "<h1>" + piece + "</h1>";
  // The first four columns are what lets the page be proven; without that there would be no
  // context whose limits could be checked. The fifth label is 1 + 150 = 151 bytes, over the label
  // limit.
  html +=
      "<table id=orders><thead><tr><th>订单编号</th><th>商品</th><th>客户</th><th>订单状态</th>"
      "<th>x" +
      piece + "</th>";
  // Adds columns 6 to 34, which is 29 more after the five above, 34 in all and two over the limit.
  // The number in the label is the column's position counted from one.
  for (int i = 6; i <= 34; ++i)
    html += "<th>列" + std::to_string(i) + "</th>";
  html += "</tr></thead><tbody><tr><td>576461413</td><td>耳机</td><td>李</td><td>待发货</td>";
  // The cell is 1 + 1500 × 2 = 3001 bytes. The leading single byte puts the 2048 limit in the
  // middle of a two-byte character, so a plain cut by bytes would leave half of it.
  html += "<td>a" + repeat("é", 1500) + "</td>";
  // The cells run over the same numbers as the headers, so v32 belongs under 列32 and a shift
  // between labels and values would be noticed.
  for (int i = 6; i <= 34; ++i)
    html += "<td>v" + std::to_string(i) + "</td>";
  html += "</tr></tbody></table>";
  ASSERT_TRUE((*browser)->Open(kOrderURL, html));
  auto r = Observe(**browser, RoleLocator("table"));
  ASSERT_TRUE(r) << r.error();
  ExpectWellFormed(*r, kOrderURL);
  ASSERT_EQ(r->obs.PageKind, "orders");
  ASSERT_TRUE(r->obs.Business);
  const CodexBusinessContext& b = *r->obs.Business;
  const std::string cut_piece = repeat("订", 42);  // 126 bytes
  // Four pieces of 126 bytes and four spaces make 508. One more 3-byte character gives 511, and a
  // second would give 514, over 512. The fifth piece is thus cut to one character and the sixth
  // does not appear.
  EXPECT_EQ(b.Heading, cut_piece + " " + cut_piece + " " + cut_piece + " " + cut_piece + " 订");
  EXPECT_EQ(b.Heading.size(), 511u);
  const std::string long_label = "x" + repeat("订", 42);  // 127 bytes
  // Fatal because indexes 4 and 31 are read next. Index 31 is the 32nd column, the last one kept.
  ASSERT_EQ(b.Columns.size(), 32u);
  EXPECT_EQ(b.Columns[4], long_label);
  EXPECT_EQ(b.Columns[31], "列32");
  ASSERT_EQ(b.Rows.size(), 1u);
  EXPECT_EQ(b.Rows[0].ID, "576461413");
  EXPECT_EQ(b.Rows[0].Status, "待发货");
  EXPECT_EQ(b.Rows[0].Fields.size(), 32u);
  // The key is the shortened label, not the header as it stands on the page, so labels are cut
  // before they become field names. The value is 1 + 1023 × 2 = 2047 bytes; another character
  // would make 2049.
  EXPECT_EQ(b.Rows[0].Fields.at(long_label), "a" + repeat("é", 1023));  // 2047 bytes
  EXPECT_EQ(b.Rows[0].Fields.at("列32"), "v32");
  EXPECT_FALSE(b.Rows[0].Fields.contains("列33"));
  // The summary counts all 34 columns of the table. The limit of 32 applies to the business
  // context alone.
  EXPECT_TRUE(r->obs.Summary.find(R"("columns":34,)") != std::string::npos) << r->obs.Summary;
}

}  // namespace
}  // namespace vantorra::operations
