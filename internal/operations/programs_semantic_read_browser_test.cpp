// The semantic read program ("tiktok-read.semantic.v1") in real headless Chromium: ordered
// candidate matching with its fallbacks, names through aria-labelledby, aria-label and display
// text, the candidate members of the observation and its summary, and the general program's
// reading of list pages, challenges and byte limits.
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

// Same shape as the helpers of the other program tests, but for kSemanticRead, whose elements need
// not be tables: the cases below also reach headings, regions and input fields.
platform::Result<testing::ObserveResult> Observe(testing::PageBrowser& browser,
                                                 const Locator& locator) {
  return testing::Observe(browser, PageProgram::kSemanticRead, locator);
}

// The name has no default here, so a case that wants every element of a role has to pass an empty
// one openly.
LocatorCandidate RoleName(std::string role, std::string name) {
  return {.Kind = "role_name", .Role = std::move(role), .Name = std::move(name)};
}
LocatorCandidate Css(std::string selector) {
  return {.Kind = "css", .Selector = std::move(selector)};
}

fs::path Page(std::string_view folder, std::string_view name) {
  return testing::SourceRoot() / "testdata/pages" / folder / name;
}

class SemanticReadProgram : public testing::PageBrowserTest {};

// The page is opened once and then evaluated again and again with different locators, so the
// results depend on each run undoing what the previous one left on the page.
TEST_F(SemanticReadProgram, TriesCandidatesInOrderAndStopsAtTheFirstThatMatches) {
  // One page for all cases: each evaluation must clear the previous marker.
  ASSERT_TRUE(browser_->OpenFile("https://seller-br.tiktok.com/data",
                                 Page("semantic-read", "candidates.html")));
  // The marked text also decides Found, Selector and the number of markers, so a case cannot state
  // these inconsistently.
  struct Case {
    std::string name;
    Locator locator;
    std::int64_t candidate;
    bool ambiguous;
    std::string marked;  // empty: no element
  };
  // A given list is final: when its only entry misses, the result is -1 even though Selector would
  // have matched. Without a list, the selector comes before role and name: the name "Pedidos"
  // alone is ambiguous on this page, yet the selector case is unique at index 0. Label and text
  // become two candidates in that order, so a label that misses and a text that matches give index
  // 1.
  const std::vector<Case> cases = {
      {"first candidate ambiguous, second unique",
       Locator{
           .Candidates = {RoleName("table", "Pedidos"), RoleName("table", "Relatório de vendas")}},
       0, true, ""},
      {"first candidate misses, css second",
       Locator{.Candidates = {RoleName("table", "Inexistente"), Css("#sales")}}, 1, false, "sales"},
      {"aria-labelledby names the table, normalised",
       Locator{.Candidates = {RoleName("table", "  relatório   DE vendas ")}}, 0, false, "sales"},
      {"aria-label is not the name beside aria-labelledby",
       Locator{.Candidates = {RoleName("table", "Ignorado")}}, -1, false, ""},
      {"role_name with an empty name takes every element of the role",
       Locator{.Candidates = {RoleName("table", "")}}, 0, true, ""},
      {"role_name by display text", Locator{.Candidates = {RoleName("heading", "relatórios")}}, 0,
       false, "title"},
      {"label candidate",
       Locator{.Candidates = {{.Kind = "label", .Label = "RELATÓRIO DE VENDAS"}}}, 0, false,
       "sales"},
      {"unknown kind matches nothing",
       Locator{.Candidates = {{.Kind = "xpath", .Selector = "//table"}, Css("#export")}}, 1, false,
       "export"},
      {"invalid selector matches nothing", Locator{.Candidates = {Css("table["), Css("#search")}},
       1, false, "search"},
      {"hidden matches are dropped",
       Locator{.Candidates = {RoleName("table", "Oculta"), Css("#details")}}, 1, false, "details"},
      {"candidates win over the selector",
       Locator{.Candidates = {RoleName("table", "Inexistente")}, .Selector = "#sales"}, -1, false,
       ""},
      {"selector becomes a css candidate",
       Locator{.Role = "table", .Name = "Pedidos", .Selector = "main table#sales"}, 0, false,
       "sales"},
      {"role becomes a role_name candidate; MAIN is role main", Locator{.Role = "main"}, 0, false,
       "main"},
      {"role and name", Locator{.Role = "region", .Name = "resumo"}, 0, false, "summary"},
      {"label fallback", Locator{.Label = "Buscar PEDIDO"}, 0, false, "search"},
      {"text fallback, NFKC and spaces", Locator{.Text = "exportar csv"}, 0, false, "export"},
      {"text fallback by display text", Locator{.Text = "Resumo do dia"}, 0, false, "summary"},
      {"label first, then text", Locator{.Label = "Nada", .Text = "ver detalhes"}, 1, false,
       "details"},
      {"nothing to try", Locator{}, -1, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Observe(*browser_, c.locator);
    ASSERT_TRUE(r) << r.error();
    bool found = !c.marked.empty();
    // Fatal because the next line dereferences the optional; -1 is a reported value and not an
    // absent one.
    ASSERT_TRUE(r->obs.LocatorCandidate) << r->text;
    EXPECT_EQ(*r->obs.LocatorCandidate, c.candidate);
    EXPECT_EQ(r->obs.LocatorAmbiguous, c.ambiguous);
    EXPECT_EQ(r->obs.Found, found);
    EXPECT_EQ(r->obs.Selector, found ? std::string(kTargetSelector) : "");
    // After a case that marked an element, a case without a match expects zero here, which fails
    // if the old marker is still on the page. After two matches in a row, a leftover would make
    // the count 2.
    EXPECT_EQ(r->markers, found ? 1 : 0);
    EXPECT_EQ(r->marked, c.marked);
    if (!found) {
      EXPECT_EQ(r->obs.Count, 0);
    }
  }

  // The summaries of an ambiguous, a missing and a found target.
  auto r = Observe(*browser_, cases[0].locator);
  // The first case is run again for its summary, so the order of the first two entries in cases
  // matters to the lines below.
  ASSERT_TRUE(r) << r.error();
  // An ambiguous match keeps its candidate index but has no tag or role member, since no single
  // element was chosen.
  EXPECT_EQ(r->obs.Summary, R"({"inspection":"tiktok-read.semantic.v1","locator_candidate":0,)"
                            R"("locator_ambiguous":true,"rows":0,"columns":0,"records":[]})");
  // An empty locator gives the same shape with -1 and no ambiguity, so the two kinds of miss can
  // be told apart from the summary alone.
  r = Observe(*browser_, Locator{});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->obs.Summary, R"({"inspection":"tiktok-read.semantic.v1","locator_candidate":-1,)"
                            R"("locator_ambiguous":false,"rows":0,"columns":0,"records":[]})");
  // Reuses the second case, where the role candidate misses and "#sales" is found. The summary now
  // has tag and role. The role is null for this table although the role "table" finds it in other
  // cases.
  r = Observe(*browser_, cases[1].locator);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->obs.Summary,
            R"({"inspection":"tiktok-read.semantic.v1","locator_candidate":1,)"
            R"("locator_ambiguous":false,"tag":"TABLE","role":null,"rows":2,"columns":2,)"
            R"("records":[]})");
  // Count agrees with the rows in the summary above.
  EXPECT_EQ(r->obs.Count, 2);
  EXPECT_EQ(r->obs.PageKind, "reports");  // heading "Relatórios"
  // A found element that is no table still reports tag and role, with rows and columns at 0.
  r = Observe(*browser_, Locator{.Role = "region", .Name = "Resumo"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->obs.Summary,
            R"({"inspection":"tiktok-read.semantic.v1","locator_candidate":0,)"
            R"("locator_ambiguous":false,"tag":"DIV","role":"region","rows":0,"columns":0,)"
            R"("records":[]})");
}

TEST_F(SemanticReadProgram, ReadsListPagesChallengesAndLimitsLikeTheGeneralProgram) {
  struct Case {
    std::string name;
    fs::path file;     // or
    std::string html;  // an inline page
    Locator locator;
    std::int64_t candidate;
    std::string challenge;
    std::string page_kind;
    std::int64_t count;
    std::string records;
    std::string business;  // exact JSON
  };
  std::string long_heading = "订单";
  for (int i = 0; i < 198; ++i)
    long_heading += "长";
  std::string cut_heading = "订单";
  for (int i = 0; i < 40; ++i)
    cut_heading += "长";
  const std::vector<Case> cases = {
      {"orders named by aria-labelledby; blocked column and unsafe cell left out",
       Page("semantic-read", "orders.html"), "",
       Locator{.Candidates = {RoleName("table", "Orders"), RoleName("table", "Lista de pedidos")}},
       1, "", "orders", 2, "6001=aguardando envio;6002=entregue;",
       R"({"columns":["ID do pedido","Status do pedido","Nota"],"heading":"Pedidos",)"
       R"("page_kind":"orders","rows":[)"
       R"({"fields":{"ID do pedido":"6001","Nota":"Frágil","Status do pedido":"Aguardando envio"},)"
       R"("id":"6001","status":"Aguardando envio"},)"
       R"({"fields":{"ID do pedido":"6002","Status do pedido":"Entregue"},)"
       R"("id":"6002","status":"Entregue"}],"scope":"orders"})"},
      {"captcha withholds the business table", Page("general", "captcha.html"), "",
       Locator{.Candidates = {Css("table")}}, 0, "challenge_unknown", "orders", 1, "2001=shipped;",
       "null"},
      {"forbidden page", Page("general", "forbidden.html"), "",
       Locator{.Candidates = {RoleName("table", "pedidos")}}, 0, "platform_forbidden", "orders", 1,
       "3001=enviado;", "null"},
      {"logged out: the password field found by its label", Page("general", "logged-out.html"), "",
       Locator{.Label = "senha"}, 0, "login_expired", "orders", 0, "", "null"},
      {"long Chinese heading cut to whole characters",
       {},
       "<!doctype html><html><head><meta charset=\"utf-8\"></head><body><h1>" + long_heading +
           "</h1><table><tbody><tr><td>a</td></tr></tbody></table></body></html>",
       Locator{.Role = "table"},
       0,
       "",
       "orders",
       1,
       "",
       R"({"columns":[],"heading":")" + cut_heading +
           R"(","page_kind":"orders","rows":[{"fields":{"column_1":"a"},"id":"","status":""}],)"
           R"("scope":"orders"})"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string url = "https://seller-br.tiktok.com/order/read-" + std::to_string(++n);
    if (c.html.empty()) {
      ASSERT_TRUE(browser_->OpenFile(url, c.file));
    } else {
      ASSERT_TRUE(browser_->Open(url, c.html));
    }
    auto r = Observe(*browser_, c.locator);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->obs.URL, url);
    ASSERT_TRUE(r->obs.LocatorCandidate);
    EXPECT_EQ(*r->obs.LocatorCandidate, c.candidate);
    EXPECT_FALSE(r->obs.LocatorAmbiguous);
    EXPECT_TRUE(r->obs.Found);
    EXPECT_EQ(r->markers, 1);
    EXPECT_EQ(r->obs.Challenge, c.challenge);
    EXPECT_EQ(r->obs.PageKind, c.page_kind);
    EXPECT_EQ(r->obs.Count, c.count);
    EXPECT_EQ(RecordsText(r->obs.Records), c.records);
    EXPECT_EQ(r->Member("business"), c.business);
    EXPECT_TRUE(platform::ValidUtf8(r->text));
    for (std::string_view secret : {"abc", "def", "assword", "cookie"}) {
      EXPECT_EQ(r->text.find(secret), std::string::npos) << secret;
    }
  }

  ASSERT_TRUE(browser_->OpenFile("https://seller-br.tiktok.com/order",
                                 Page("semantic-read", "orders.html")));
  auto r = Observe(*browser_, Locator{.Candidates = {RoleName("table", "Lista de pedidos")}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->obs.Summary,
            R"({"inspection":"tiktok-read.semantic.v1","locator_candidate":0,)"
            R"("locator_ambiguous":false,"tag":"TABLE","role":null,"rows":2,"columns":4,)"
            R"("records":[{"id":"6001","status":"aguardando envio"},)"
            R"({"id":"6002","status":"entregue"}]})");
}

}  // namespace
}  // namespace vantorra::operations
