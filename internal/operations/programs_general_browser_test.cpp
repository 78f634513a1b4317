// The general locator observation program (plug-in scripts/inspect.js) in real headless
// Chromium: matching and marking exactly one visible element, challenge classification, records
// and page kinds of list pages, the business table context with its blocked labels, unsafe
// values and UTF-8 byte limits, and locator texts reaching the page as written.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/operations/observation.h"
#include "internal/operations/programs.h"
#include "internal/platform/utf8.h"
#include "internal/testing/page_browser.h"
#include "internal/testing/page_browser_fixture.h"

namespace vantorra::operations {
namespace {

namespace fs = std::filesystem;
using testing::RecordsText;

// Runs the general program on whatever page the browser has open, so a test opens its page first,
// and a second call reads the DOM as the first one left it. The result carries the parsed
// observation (obs), the raw output (text) and what the page holds afterwards: the number of
// markers and the marked element. Callers assert the Result before reading through it, because a
// failed run has only an error to show. With the program bound here, the tests differ only in page
// and locator.
platform::Result<testing::ObserveResult> Observe(testing::PageBrowser& browser,
                                                 const Locator& locator) {
  return testing::Observe(browser, PageProgram::kGeneral, locator);
}

// The summary of a found element: its tag, its role attribute (null when ""), its data rows,
// its columns and its records.
std::string ElementSummary(std::string_view tag, std::string_view role, int rows, int columns,
                           const std::vector<Record>& records) {
  // The tests compare summaries byte for byte, so the key order and the absence of spaces must
  // match what the page program writes. Values go in without JSON escaping; a tag, role, id or
  // status holding a quote or a backslash would make the expected text malformed.
  std::string out = R"({"tag":")" + std::string(tag) + R"(","role":)";
  // An empty role is written as the bare word null, since an element without a role attribute has
  // none to report: "grid" gives "role":"grid", and "" gives "role":null.
  out += role.empty() ? "null" : R"(")" + std::string(role) + R"(")";
  out += ",\"rows\":" + std::to_string(rows) + ",\"columns\":" + std::to_string(columns) +
         ",\"records\":[";
  // The comma goes before each record but the first, so an empty list closes as "records":[]. The
  // records keep the order of the vector, which makes a different row order on the page a failure.
  for (std::size_t i = 0; i < records.size(); ++i) {
    out += (i ? "," : "") + std::string(R"({"id":")") + records[i].ID + R"(","status":")" +
           records[i].Status + R"("})";
  }
  return out + "]}";
}

// An absent business table and one with no columns both come back as an empty list here, so the
// tests assert Business before they compare columns.
std::vector<std::string> Columns(const Observation& obs) {
  if (!obs.Business) return {};
  return {obs.Business->Columns.begin(), obs.Business->Columns.end()};
}

// Both fixture folders hold an orders-pt-BR.html, and the two pages differ: the plug-in's has four
// order rows, the one under testdata two. Choosing Plugin() or Page() therefore decides what is
// tested, not just where the file lies.
fs::path Plugin(std::string_view name) {
  return testing::SourceRoot() / "plugins/tiktok-shop/fixtures" / name;
}
fs::path Page(std::string_view name) {
  return testing::SourceRoot() / "testdata/pages/general" / name;
}

// The count is of pieces, not bytes: Repeat("长", 42) is 42 characters but 126 bytes, a difference
// the byte limit test relies on. Zero times gives an empty string.
std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += piece;
  return out;
}

// Adds nothing to its base, which supplies the browser_ used by the tests, and gives the suite its
// own name.
class GeneralProgram : public testing::PageBrowserTest {};

// Each case opens one list page and checks the same reading from several sides: the parsed
// observation, the markers left in the DOM, the summary text and the business table. The sides can
// disagree by design, since records hold only recognised rows while the counts and the business
// table cover the data rows.
TEST_F(GeneralProgram, ReadsRecordsPageKindsAndBusinessTablesOfListPages) {
  struct Case {
    std::string name;
    fs::path file;
    Locator locator;
    std::string page_kind;
    std::int64_t count;  // data rows, also the summary's rows
    // Records hold the id and the status in lower case, while the business table keeps the status
    // as displayed: "To ship" in a row becomes "to ship" in its record. Unrecognised rows are left
    // out, so this list may be shorter than count, as in orders-zh with 3 records for 4 rows.
    std::vector<Record> records;
    std::vector<std::string> columns;
    std::string tag;       // the summary's tag,
    std::string role;      // role ("" for null)
    // Counts the element's columns, including those the business table leaves out, so it can
    // exceed columns.size(): orders-en has 6 columns here and 5 labels there.
    int element_columns;   // and columns
    // When this is empty the exact comparison is skipped, and the business table is checked by its
    // scope, page kind and columns alone.
    std::string business;  // exact JSON when given
  };
  // In the business text of orders-en, the second row has no "Internal note" field at all, while
  // the third has one with an empty value. Leaving a field out and reporting an empty cell are
  // different results, and both texts must stay as they are.
  const std::vector<Case> cases = {
      {"orders-en",
       Plugin("orders.html"),
       Locator{.Role = "table", .Name = "Orders"},
       "orders",
       4,
       {{"576120934815206451", "to ship"},
        {"576120934815206452", "shipped"},
        {"576120934815206453", "completed"},
        {"576120934815206454", "unpaid"}},
       {"Order ID", "Status", "Product", "Customer", "Internal note"},
       "TABLE",
       "",
       6,
       R"({"columns":["Order ID","Status","Product","Customer","Internal note"],)"
       R"("heading":"Orders","page_kind":"orders","rows":[)"
       R"({"fields":{"Customer":"M. Souza","Internal note":"Embalar com plástico bolha",)"
       R"("Order ID":"576120934815206451","Product":"Garrafa térmica 500 ml","Status":"To ship"},)"
       R"("id":"576120934815206451","status":"To ship"},)"
       R"({"fields":{"Customer":"R. Lima","Order ID":"576120934815206452",)"
       R"("Product":"Capa de celular","Status":"Shipped"},)"
       R"("id":"576120934815206452","status":"Shipped"},)"
       R"({"fields":{"Customer":"A. Pereira","Internal note":"","Order ID":"576120934815206453",)"
       R"("Product":"Fone de ouvido sem fio","Status":"Completed"},)"
       R"("id":"576120934815206453","status":"Completed"},)"
       R"({"fields":{"Customer":"J. Costa","Internal note":"","Order ID":"576120934815206454",)"
       R"("Product":"Carregador USB-C","Status":"Unpaid"},)"
       R"("id":"576120934815206454","status":"Unpaid"}],"scope":"orders"})"},
      // A hidden password field is no challenge; the set-cookie cell stays on the page.
      {"orders-pt-BR",
       Plugin("orders-pt-BR.html"),
       Locator{.Selector = "main table"},
       "orders",
       4,
       {{"579283746501928374", "aguardando envio"},
        {"579283746501928375", "enviado"},
        {"579283746501928376", "entregue"},
        {"579283746501928377", "cancelado"}},
       {"ID do pedido", "Status do pedido", "Produto", "Cliente", "Total"},
       "TABLE",
       "",
       5,
       ""},
      // A status outside the safe list yields no record but its row is still counted.
      {"orders-zh",
       Page("orders-zh.html"),
       Locator{.Role = "table", .Name = "订单列表"},
       "orders",
       4,
       {{"580001", "待发货"}, {"580002", "已发货"}, {"580004", "已完成"}},
       {"订单编号", "订单状态", "商品", "买家"},
       "TABLE",
       "",
       4,
       R"({"columns":["订单编号","订单状态","商品","买家"],"heading":"订单管理",)"
       R"("page_kind":"orders","rows":[)"
       R"({"fields":{"买家":"王先生","商品":"保温杯 500 毫升","订单状态":"待发货","订单编号":"580001"},)"
       R"("id":"580001","status":"待发货"},)"
       R"({"fields":{"买家":"李女士","商品":"手机壳","订单状态":"已发货","订单编号":"580002"},)"
       R"("id":"580002","status":"已发货"},)"
       R"({"fields":{"买家":"张先生","商品":"无线耳机","订单状态":"退款中","订单编号":"580003"},)"
       R"("id":"580003","status":"退款中"},)"
       R"({"fields":{"买家":"赵女士","商品":"充电器","订单状态":"已完成","订单编号":"580004"},)"
       R"("id":"580004","status":"已完成"}],"scope":"orders"})"},
      // "Nº do pedido" and "Situação" name the columns (the label is the NFKC display text); a
      // hidden row and a row without td are not data rows, and the footer's th is a header cell.
      {"orders-pt-BR-situacao",
       Page("orders-pt-BR.html"),
       Locator{.Selector = "table"},
       "orders",
       2,
       {{"BR-1001", "aguardando pagamento"}, {"BR-1002", "concluído"}},
       {"No do pedido", "Situação", "Produto", "Total: 2 pedidos"},
       "TABLE",
       "",
       4,
       ""},
      {"products",
       Plugin("products.html"),
       Locator{.Role = "table", .Name = "Products"},
       "products",
       3,
       {{"1729384756019283746", "active"},
        {"1729384756019283747", "draft"},
        {"1729384756019283748", "suspended"}},
       {"Product ID", "Product status", "Name", "Stock", "Retail price"},
       "TABLE",
       "",
       5,
       ""},
      // ARIA grid rows and cells instead of a table; the heading comes from role=heading.
      {"products-grid",
       Page("products-grid.html"),
       Locator{.Role = "grid", .Name = "Produtos"},
       "products",
       2,
       {{"P-77", "ativo"}, {"P-78", "rascunho"}},
       {"ID do produto", "Status do produto", "Estoque"},
       "DIV",
       "grid",
       3,
       R"({"columns":["ID do produto","Status do produto","Estoque"],)"
       R"("heading":"Gerenciar produtos","page_kind":"products","rows":[)"
       R"({"fields":{"Estoque":"12","ID do produto":"P-77","Status do produto":"Ativo"},)"
       R"("id":"P-77","status":"Ativo"},)"
       R"({"fields":{"Estoque":"0","ID do produto":"P-78","Status do produto":"Rascunho"},)"
       R"("id":"P-78","status":"Rascunho"}],"scope":"products"})"},
      // No id or status column: no records, and empty id and status in every business row.
      {"reports",
       Plugin("reports.html"),
       Locator{.Role = "table"},
       "reports",
       4,
       {},
       {"Indicador", "Valor"},
       "TABLE",
       "",
       2,
       R"({"columns":["Indicador","Valor"],"heading":"Análise de dados","page_kind":"reports",)"
       R"("rows":[{"fields":{"Indicador":"GMV","Valor":"R$ 12.345,67"},"id":"","status":""},)"
       R"({"fields":{"Indicador":"Pedidos","Valor":"318"},"id":"","status":""},)"
       R"({"fields":{"Indicador":"Visitantes","Valor":"4.567"},"id":"","status":""},)"
       R"({"fields":{"Indicador":"Taxa de conversão","Valor":"2,6932%"},"id":"","status":""}],)"
       R"("scope":"reports"})"},
      // The general program makes no claim of distinct ids.
      {"duplicate-ids",
       Page("duplicate-ids.html"),
       Locator{.Role = "table", .Name = "Orders"},
       "orders",
       2,
       {{"A-1", "shipped"}, {"A-1", "shipped"}},
       {"Order ID", "Order status"},
       "TABLE",
       "",
       2,
       ""},
      // Unsafe and unknown statuses and ids that are no record ids yield no record.
      {"unsafe-status",
       Page("unsafe-status.html"),
       Locator{.Role = "table", .Name = "Orders"},
       "orders",
       4,
       {{"1004", "delivered"}},
       {"Order ID", "Status"},
       "TABLE",
       "",
       2,
       ""},
  };
  // The cases share one browser, and each one opens its own page before reading. A failed ASSERT
  // leaves the whole test, so the cases after it do not run; a failed EXPECT lets the loop go on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name is part of the address, so comparing obs.URL below also shows that the reading
    // belongs to this case's page and not to the one before it.
    std::string url = "https://seller-br.tiktok.com/order/" + c.name;
    ASSERT_TRUE(browser_->OpenFile(url, c.file));
    auto r = Observe(*browser_, c.locator);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->obs.URL, url);
    EXPECT_EQ(r->obs.Challenge, "");
    EXPECT_TRUE(r->obs.Found);
    // On success the program answers with the fixed marker selector, not with the locator it was
    // given, so later steps can address the element whichever way it was found.
    EXPECT_EQ(r->obs.Selector, kTargetSelector);
    // One marker on the page, and it is the "current" one.
    EXPECT_EQ(r->markers, 1);
    // Only the presence of a marked element is checked here; which element it is gets compared by
    // name in the locator test below.
    EXPECT_NE(r->marked, "");
    EXPECT_EQ(r->obs.PageKind, c.page_kind);
    EXPECT_EQ(r->obs.Count, c.count);
    // Both sides become one text of the form id=status; per record, so this compares order and
    // duplicates too. The duplicate-ids case expects "A-1=shipped;" twice.
    EXPECT_EQ(RecordsText(r->obs.Records), RecordsText(c.records));
    ASSERT_TRUE(r->obs.Business);
    // Scope and page kind are separate members of the business table, and in these cases both must
    // equal the page kind of the observation itself.
    EXPECT_EQ(r->obs.Business->Scope, c.page_kind);
    EXPECT_EQ(r->obs.Business->PageKind, c.page_kind);
    EXPECT_EQ(Columns(r->obs), c.columns);
    if (!c.business.empty()) {
      EXPECT_EQ(r->Member("business"), c.business);
    }
    // The summary is rebuilt from the same count and records that were checked above, so the two
    // reports of one reading cannot drift apart. The cast is needed because count is 64-bit while
    // the helper takes an int.
    EXPECT_EQ(r->obs.Summary, ElementSummary(c.tag, c.role, static_cast<int>(c.count),
                                             c.element_columns, c.records));
    EXPECT_FALSE(r->obs.LocatorCandidate);
    // The raw text is searched as well as the parsed field, so a locator member that the parser
    // ignores would still be noticed.
    EXPECT_EQ(r->text.find("locator_"), std::string::npos);
    // Texts the fixtures mark as secrets never leave the page.
    EXPECT_EQ(r->text.find("fixture-marker"), std::string::npos) << r->text;
    EXPECT_EQ(r->text.find("cookie"), std::string::npos) << r->text;
  }
}

TEST_F(GeneralProgram, MarksOnlyTheOneVisibleMatchOfTheLocator) {
  // One page for all cases: each evaluation must clear the marker the previous one (or the
  // page itself) left.
  ASSERT_TRUE(browser_->OpenFile("https://seller-br.tiktok.com/order", Page("locators.html")));
  // With no element found the summary has no tag or role key at all, unlike a found element
  // without a role attribute, which reports "role":null.
  const std::string none = R"({"rows":0,"columns":0,"records":[]})";
  struct Case {
    std::string name;
    Locator locator;
    // For a match this is the id of the element expected to carry the marker, for example "first"
    // for the selector #first. It also decides whether the case expects a match at all.
    std::string marked;  // empty: no element
    std::int64_t count;
    std::string summary;
  };
  // Ambiguity counts as not found: two visible tables named "Pedidos" mark nothing, while
  // "Arquivados" succeeds because its second table is hidden. An invalid selector gives the same
  // empty result and does not fail the evaluation.
  const std::vector<Case> cases = {
      {"two visible tables share the name", Locator{.Role = "table", .Name = "Pedidos"}, "", 0,
       none},
      {"the hidden namesake is dropped", Locator{.Role = "table", .Name = "Arquivados"}, "archived",
       2,
       R"({"tag":"TABLE","role":null,"rows":2,"columns":2,"records":[)"
       R"({"id":"4003","status":"cancelado"},{"id":"4004","status":"concluído"}]})"},
      {"selector matching three tables", Locator{.Selector = "table"}, "", 0, none},
      {"selector matching one", Locator{.Selector = "#first"}, "first", 1,
       R"({"tag":"TABLE","role":null,"rows":1,"columns":2,"records":[)"
       R"({"id":"4001","status":"enviado"}]})"},
      {"invalid selector", Locator{.Selector = "table["}, "", 0, none},
      {"selector wins over role and name",
       Locator{.Role = "table", .Name = "Pedidos", .Selector = "#second"}, "second", 1,
       R"({"tag":"TABLE","role":null,"rows":1,"columns":2,"records":[)"
       R"({"id":"4002","status":"entregue"}]})"},
      {"name is the trimmed text content", Locator{.Role = "button", .Name = "Exportar"}, "export",
       0, R"({"tag":"BUTTON","role":null,"rows":0,"columns":0,"records":[]})"},
      {"role attribute and aria-label", Locator{.Role = "button", .Name = "Baixar"}, "download", 0,
       R"({"tag":"SPAN","role":"button","rows":0,"columns":0,"records":[]})"},
      {"aria-label hides the text", Locator{.Role = "button", .Name = "Baixar arquivo"}, "", 0,
       none},
      {"role alone matching two buttons", Locator{.Role = "button"}, "", 0, none},
      {"implicit link", Locator{.Role = "link", .Name = "Ver detalhes"}, "details", 0,
       R"({"tag":"A","role":null,"rows":0,"columns":0,"records":[]})"},
      {"implicit textbox", Locator{.Role = "textbox", .Name = "Buscar pedido"}, "search", 0,
       R"({"tag":"INPUT","role":null,"rows":0,"columns":0,"records":[]})"},
      {"implicit heading", Locator{.Role = "heading", .Name = "Pedidos"}, "title", 0,
       R"({"tag":"H1","role":null,"rows":0,"columns":0,"records":[]})"},
      {"name compares exactly", Locator{.Role = "table", .Name = "arquivados"}, "", 0, none},
      {"label is not used", Locator{.Label = "Buscar pedido"}, "", 0, none},
      {"candidates are not used",
       Locator{.Candidates = {LocatorCandidate{.Kind = "css", .Selector = "#archived"}}}, "", 0,
       none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Observe(*browser_, c.locator);
    ASSERT_TRUE(r) << r.error();
    // Everything the reading says about the element follows from this one flag: the selector, a
    // marker count of 1 or 0, and the presence of the business table. An empty marked in the table
    // is therefore an expectation, not an omitted value.
    bool found = !c.marked.empty();
    EXPECT_EQ(r->obs.Found, found);
    EXPECT_EQ(r->obs.Selector, found ? std::string(kTargetSelector) : "");
    // A count of 0 after a failed match matters as much as the 1 after a hit: a marker surviving
    // from the previous case would let a later step act on the wrong element.
    EXPECT_EQ(r->markers, found ? 1 : 0);
    EXPECT_EQ(r->marked, c.marked);
    EXPECT_EQ(r->obs.Count, c.count);
    EXPECT_EQ(r->obs.Summary, c.summary);
    // The heading "Pedidos" makes an orders page; the business table needs an element.
    EXPECT_EQ(r->obs.PageKind, "orders");
    EXPECT_EQ(r->obs.Business.has_value(), found);
    // The raw member is compared too, so "no table" must reach the caller as an explicit JSON
    // null.
    if (!found) {
      EXPECT_EQ(r->Member("business"), "null");
    }
  }
}

TEST_F(GeneralProgram, ClassifiesChallengesInOrder) {
  // The phrase window is 50,000 characters, not bytes and not UTF-16 units.
  auto window_page = [](std::string_view filler, int times, std::string_view phrase) {
    return "<!doctype html><html><head><meta charset=\"utf-8\"></head><body><p>" +
           Repeat(filler, times) + std::string(phrase) + "</p></body></html>";
  };
  struct Case {
    std::string name;
    fs::path file;     // or
    std::string html;  // an inline page
    // Empty when no challenge is expected. It is independent of found: captcha.html reports a
    // challenge and a matched table, while logged-out.html reports one with no match.
    std::string challenge;
    bool found;
  };
  // The order shown here is captcha, then forbidden text, then a visible password field. The
  // inline pages place a phrase at the edge of the window: 49,996 fillers and the 4 characters of
  // 访问受限 end at 50,000 and count, and one more filler hides the phrase. With 😀 the limit falls at
  // the same character count, although each face takes two UTF-16 units: 49,983 + 17 fits, 49,984
  // + 17 does not.
  const std::vector<Case> cases = {
      {"captcha before forbidden text and password", Page("captcha.html"), "", "challenge_unknown",
       true},
      {"forbidden text before password; hidden captcha box", Page("forbidden.html"), "",
       "platform_forbidden", true},
      {"visible password field", Page("logged-out.html"), "", "login_expired", false},
      {"hidden password field", Plugin("orders-pt-BR.html"), "", "", true},
      {"captcha class on a hidden element", Page("orders-zh.html"), "", "", true},
      {"phrase ends at the last character",
       {},
       window_page("x", 49996, "访问受限"),
       "platform_forbidden",
       false},
      {"phrase crosses the window's end", {}, window_page("x", 49997, "访问受限"), "", false},
      {"two-byte characters count once",
       {},
       window_page("é", 49984, "unusual activity"),
       "platform_forbidden",
       false},
      {"astral characters count once",
       {},
       window_page("😀", 49983, "Atividade incomum"),
       "platform_forbidden",
       false},
      {"astral characters past the window",
       {},
       window_page("😀", 49984, "atividade incomum"),
       "",
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The addresses are numbered because the case names contain spaces and semicolons.
    std::string url = "https://seller-br.tiktok.com/order/challenge-" + std::to_string(++n);
    // A case gives either a file or inline HTML; an empty html selects the file. The inline pages
    // have no table, which is why they expect found to be false whatever their challenge.
    if (c.html.empty()) {
      ASSERT_TRUE(browser_->OpenFile(url, c.file));
    } else {
      ASSERT_TRUE(browser_->Open(url, c.html));
    }
    auto r = Observe(*browser_, Locator{.Selector = "table"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->obs.Challenge, c.challenge);
    EXPECT_EQ(r->obs.Found, c.found);
    EXPECT_EQ(r->markers, c.found ? 1 : 0);
    // A challenge withholds the business table, never the records.
    if (!c.challenge.empty()) {
      EXPECT_EQ(r->Member("business"), "null");
    }
  }
  // The captcha page is read once more with a role and name locator, to check what a challenge
  // leaves intact: the page kind and the records are still reported, and only the business table
  // is held back.
  ASSERT_TRUE(
      browser_->OpenFile("https://seller-br.tiktok.com/order/captcha", Page("captcha.html")));
  auto r = Observe(*browser_, Locator{.Role = "table", .Name = "Orders"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->obs.Challenge, "challenge_unknown");
  EXPECT_EQ(r->obs.PageKind, "orders");
  EXPECT_EQ(RecordsText(r->obs.Records), "2001=shipped;");
  EXPECT_FALSE(r->obs.Business);
}

// One page covers the filter of the business table, and the unfiltered records and summary are
// checked beside it. That contrast is the rule to keep: filtering applies to what the business
// table shows and must not change which records are counted.
TEST_F(GeneralProgram, LeavesBlockedLabelsAndUnsafeValuesOnThePage) {
  ASSERT_TRUE(
      browser_->OpenFile("https://seller-br.tiktok.com/order", Page("blocked-labels.html")));
  auto r = Observe(*browser_, Locator{.Role = "table", .Name = "Orders"});
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->obs.Found);
  // Records are not filtered by labels: "OTP-1" is a record id.
  EXPECT_EQ(RecordsText(r->obs.Records), "OTP-1=shipped;B-2=delivered;B-3=completed;");
  // Blocked labels leave columns and fields; the unnamed column becomes column_7; unsafe cells
  // leave fields; an id that is a blocked label is emptied.
  EXPECT_EQ(r->Member("business"),
            R"({"columns":["Order ID","Status","Note"],"heading":"Orders","page_kind":"orders",)"
            R"("rows":[{"fields":{"Order ID":"OTP-1","Status":"Shipped","column_7":"plain"},)"
            R"("id":"","status":"Shipped"},)"
            R"({"fields":{"Order ID":"B-2","Status":"Delivered"},"id":"B-2","status":"Delivered"},)"
            R"({"fields":{"Note":"Gift wrap","Order ID":"B-3","Status":"Completed"},)"
            R"("id":"B-3","status":"Completed"}],"scope":"orders"})");
  // The summary still counts all 7 columns and 3 rows although the business table above lists 3
  // columns, and it keeps the id "OTP-1" that the business row has emptied.
  EXPECT_EQ(r->obs.Summary,
            R"({"tag":"TABLE","role":null,"rows":3,"columns":7,"records":[)"
            R"({"id":"OTP-1","status":"shipped"},{"id":"B-2","status":"delivered"},)"
            R"({"id":"B-3","status":"completed"}]})");
  // The search runs over the whole output and not just the business member, so a withheld label or
  // value appearing in any other part of it fails as well. It is case-sensitive, hence "Password"
  // with its capital.
  for (std::string_view secret : {"hunter2", "cs-123", "AK-1", "Password", "client_secret",
                                  "Access Key", "cookie", "Bearer", "BEGIN", "script"}) {
    EXPECT_EQ(r->text.find(secret), std::string::npos) << secret;
  }
}

TEST_F(GeneralProgram, CutsTextsAtUtf8ByteLimitsWithoutSplittingCharacters) {
  const std::string face = "😀";  // four bytes
  // Five headings of 200 Chinese characters (600 bytes): each piece is cut to 42 characters
  // (126 bytes), the joined heading to 511 of its 634 bytes.
  std::string html = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>";
  // One distinct character per heading shows in the joined text where each piece ends and the next
  // begins.
  const std::vector<std::string> chars = {"长", "甲", "乙", "丙", "丁"};
  // The first heading starts with 订单, which makes this an orders page; with 198 more characters it
  // is as long as the other four.
  html += "<h1>订单" + Repeat(chars[0], 198) + "</h1>";
  for (int i = 1; i < 5; ++i)
    html += "<h1>" + Repeat(chars[i], 200) + "</h1>";
  // The six columns each place a cut differently. Three-byte, four-byte and two-byte characters
  // show whether a cut falls inside one, the leading "a" shifts the faces off the four-byte grid,
  // and the last cell passes the limit only by its final character.
  html += "<table><thead><tr><th>订单编号</th><th>订单状态</th><th>" + Repeat("列", 50) +
          "</th><th>" + Repeat(face, 40) + "</th><th>a" + Repeat(face, 40) +
          "</th><th>备注</th></tr></thead><tbody><tr><td>" + Repeat("号", 100) + "</td><td>" +
          Repeat("态", 100) + "</td><td>" + Repeat("长", 1000) + "</td><td>" + Repeat(face, 600) +
          "</td><td>" + Repeat("é", 1500) + "</td><td>" + Repeat("x", 2047) +
          "é</td></tr></tbody></table></body></html>";
  ASSERT_TRUE(browser_->Open("https://seller-br.tiktok.com/order", html));
  auto r = Observe(*browser_, Locator{.Role = "table"});
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->obs.Business) << r->text;
  // Refers into r, so neither b nor row may be used after r is assigned again for the second page
  // below.
  const CodexBusinessContext& b = *r->obs.Business;

  // The expected text adds up to 4 pieces of 126 bytes, 4 spaces and one 丁 of 3 bytes: 504 + 4 + 3
  // = 511. A second 丁 would bring it to 514.
  std::string heading = "订单" + Repeat(chars[0], 40);
  for (int i = 1; i < 4; ++i)
    heading += " " + Repeat(chars[i], 42);
  heading += " " + chars[4];
  EXPECT_EQ(b.Heading, heading);
  EXPECT_EQ(b.Heading.size(), 511u);
  EXPECT_EQ(r->obs.PageKind, "orders");

  // Labels have a limit of 128 bytes: 42 × 3 = 126, 32 × 4 = 128 exactly, and 1 + 31 × 4 = 125,
  // where one more face would make 129. The cut labels are also the keys of the row's fields, so
  // the lookups below use them.
  const std::vector<std::string> labels = {
      "订单编号", "订单状态", Repeat("列", 42), Repeat(face, 32), "a" + Repeat(face, 31), "备注"};
  EXPECT_EQ(Columns(r->obs), labels);
  ASSERT_EQ(b.Rows.size(), 1u);
  const CodexBusinessRow& row = b.Rows[0];
  EXPECT_EQ(row.ID, Repeat("号", 53));  // 159 of at most 160 bytes
  EXPECT_EQ(row.Status, Repeat("态", 53));
  EXPECT_EQ(row.Fields.at(labels[2]), Repeat("长", 682));  // 2046 of at most 2048 bytes
  EXPECT_EQ(row.Fields.at(labels[3]), Repeat(face, 512));  // exactly 2048 bytes
  EXPECT_EQ(row.Fields.at(labels[4]), Repeat("é", 1024));
  EXPECT_EQ(row.Fields.at(labels[5]), Repeat("x", 2047));  // the two-byte é does not fit
  EXPECT_EQ(RecordsText(r->obs.Records), "");              // no record id
  // A cut through the middle of a character would leave an incomplete sequence, which ValidUtf8
  // rejects even where the length is within its limit.
  for (const std::string& text : {b.Heading, row.ID, row.Status}) {
    EXPECT_TRUE(platform::ValidUtf8(text));
  }
  for (const auto& [label, value] : row.Fields) {
    EXPECT_TRUE(platform::ValidUtf8(label));
    EXPECT_LE(label.size(), 128u);
    EXPECT_TRUE(platform::ValidUtf8(value));
    EXPECT_LE(value.size(), 2048u);
  }

  // Display texts are NFKC-normalised: full-width letters name the columns and the kind.
  ASSERT_TRUE(browser_->Open(
      "https://seller-br.tiktok.com/order/nfkc",
      "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>"
      "<h1>ＯＲＤＥＲＳ\u3000一覧</h1><table><thead><tr><th>ＩＤ</th><th>Ｓｔａｔｕｓ</th></tr>"
      "</thead><tbody><tr><td>Q-1</td><td>Live</td></tr></tbody></table></body></html>"));
  // NFKC turns the full-width letters into ASCII and the ideographic space into a plain one. The
  // headers are recognised after that step, otherwise the row would give no record and the heading
  // no orders page.
  r = Observe(*browser_, Locator{.Role = "table"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->obs.PageKind, "orders");
  ASSERT_TRUE(r->obs.Business);
  EXPECT_EQ(r->obs.Business->Heading, "ORDERS 一覧");
  EXPECT_EQ(Columns(r->obs), (std::vector<std::string>{"ID", "Status"}));
  EXPECT_EQ(RecordsText(r->obs.Records), "Q-1=live;");
}

// The name looks like a placeholder of the program template and also contains quotes. If splicing
// replaced placeholders inside text already inserted, or left the quotes unescaped, the name would
// no longer equal the button's text and nothing would be marked.
TEST_F(GeneralProgram, PassesPlaceholderNamesAndQuotesInALocatorToThePageIntact) {
  ASSERT_TRUE(
      browser_->OpenFile("https://seller-br.tiktok.com/order", Page("placeholder-name.html")));
  auto r = Observe(*browser_, Locator{.Role = "button", .Name = R"(Say "__COLLECTION__")"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->obs.Found);
  EXPECT_EQ(r->markers, 1);
  // The id shows that the intended button was matched, which a marker count of 1 alone would not.
  EXPECT_EQ(r->marked, "wanted");
  EXPECT_EQ(r->obs.Summary, R"({"tag":"BUTTON","role":null,"rows":0,"columns":0,"records":[]})");
}

}  // namespace
}  // namespace vantorra::operations
