// The semantic orders program in real headless Chromium, against the fixture pages of
// testdata/pages/semantic-orders (and two order lists of testdata/pages/orders): the ordered
// candidate search (the first candidate with a visible match ends it, even ambiguously), the
// fallback candidates made from the selector or the role and name, node names from
// aria-labelledby, aria-label or display text, and the orders program's proof of the page.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "internal/operations/observation.h"
#include "internal/operations/programs.h"
#include "internal/testing/page_browser.h"

namespace vantorra::operations {
namespace {

namespace fs = std::filesystem;
using platform::Result;

// All the cases load their page under this route, so here the proof varies only with the page and
// the locator.
constexpr std::string_view kOrderURL = "https://seller-br.tiktok.com/order";

// Takes the folder as well as the name because the cases draw on two fixture folders.
fs::path Page(std::string_view folder, std::string_view name) {
  return testing::SourceRoot() / "testdata" / "pages" / folder / name;
}

// This helper and the three after it set Kind and only the members that kind uses; the others keep
// their defaults. The unknown kind case below is written out by hand because no helper produces
// it.
LocatorCandidate Css(std::string selector) {
  return {.Kind = "css", .Selector = std::move(selector)};
}
LocatorCandidate Label(std::string label) {
  return {.Kind = "label", .Label = std::move(label)};
}
LocatorCandidate Text(std::string text) {
  return {.Kind = "text", .Text = std::move(text)};
}
// An empty name puts no limit on the match, so a role with several visible elements comes out
// ambiguous.
LocatorCandidate RoleName(std::string role, std::string name = "") {
  return {.Kind = "role_name", .Role = std::move(role), .Name = std::move(name)};
}

// The order of the list is the order of the search, so it has to be kept. The locator's own role,
// name and selector stay empty, which means a match can only come from the list.
Locator Candidates(std::vector<LocatorCandidate> list) {
  Locator l;
  for (auto& c : list)
    l.Candidates.push_back(std::move(c));
  return l;
}

Result<testing::ObserveResult> Observe(testing::PageBrowser& browser, const Locator& locator) {
  return testing::Observe(browser, PageProgram::kSemanticOrders, locator);
}

// These are the members of the plain orders program with locator_candidate and locator_ambiguous
// placed after found. The order counts in the comparison.
const std::vector<std::string> kSemanticKeys = {
    "url",    "challenge", "found",     "locator_candidate", "locator_ambiguous",
    "count",  "selector",  "page_kind", "records",           "business",
    "summary"};

// The summary text: the candidate members, then the orders program's members.
std::string Summary(int candidate, bool ambiguous, std::string_view flags, int rows, int parsed,
                    int columns, std::string_view records) {
  // The candidate is written as a bare number, so a search that found nothing prints -1 rather
  // than null. A unique match on the second candidate prints 1 with the ambiguity flag false.
  std::string leading = R"("inspection":"tiktok-orders.semantic.v1","locator_candidate":)";
  leading += std::to_string(candidate) + ",\"locator_ambiguous\":" + (ambiguous ? "true" : "false");
  return testing::OrdersSummary(leading, flags, rows, parsed, columns, records);
}

using testing::kOrdersNoElement;
using testing::kOrdersProven;
using testing::kOrdersProvenEmpty;

constexpr std::string_view kPrincipalRecords =
    R"([{"id":"579000000000003","status":"entregue"},)"
    R"({"id":"579000000000004","status":"aguardando envio"}])";

// The candidate index counts from zero and names the entry that ended the search. An ambiguous
// entry still reports its index, but with Found false and nothing marked; -1 means that no entry
// had a visible match.
TEST(SemanticOrdersProgram, TriesCandidatesInOrderAndProvesTheList) {
  auto browser = testing::PageBrowser::Start();
  ASSERT_TRUE(browser) << browser.error();
  const fs::path ambiguous = Page("semantic-orders", "ambiguous-first.html");
  const fs::path labelled = Page("semantic-orders", "labelledby.html");
  // With no candidates in the list, the selector is turned into a single one, so its index is 0.
  Locator fallback_selector;
  fallback_selector.Selector = "#loja-b";
  // The selector points at a different table from the candidate on purpose: the case expects
  // loja-a, which shows that the locator's own selector is left aside once a list is given.
  Locator candidates_first = Candidates({Css("#loja-a")});
  candidates_first.Selector = "#loja-b";
  // The name is written in lower case and is still expected to match, since names are compared
  // after normalisation.
  Locator fallback_role;
  fallback_role.Role = "table";
  fallback_role.Name = "pedidos do dia";
  // The role alone matches several visible tables, so the fallback candidate ends as ambiguous at
  // index 0, just as the same candidate does when listed explicitly.
  Locator role_only;
  role_only.Role = "table";
  // The result is -1, as if the locator were empty. The semantic read program differs here: it
  // does make candidates from these two members.
  Locator label_only;  // label and text of the locator itself are no candidates here
  label_only.Label = "Pedidos do dia";
  label_only.Text = "Pedidos do dia";
  const std::string loja_a =
      Summary(0, false, kOrdersProven, 1, 1, 3, R"([{"id":"579000000000001","status":"enviado"}])");
  struct Case {
    std::string name;
    fs::path page;
    Locator locator;
    std::int64_t candidate;
    bool ambiguous;
    bool found;
    std::int64_t count;
    std::string kind;
    std::string challenge;
    std::string marked;
    std::string summary;
  };
  // In the first case Label("Pedidos") matches two tables, so the search stops at index 0 and
  // "#principal", which would have been unique, is not used. A missing, malformed or hidden match
  // does move on, giving index 1. In the display text case the first candidate lacks the last
  // column title and fails, so the text must match whole and not as a prefix. The captcha page
  // finds and reads its table but gets no kind.
  const Case cases[] = {
      {"first candidate matches two tables", ambiguous,
       Candidates({Label("Pedidos"), Css("#principal")}), 0, true, false, 0, "", "", "",
       Summary(0, true, kOrdersNoElement, 0, 0, 0, "[]")},
      {"candidate without a match passes on", ambiguous,
       Candidates({Css("#nenhuma"), Css("#principal")}), 1, false, true, 2, "orders", "",
       "principal", Summary(1, false, kOrdersProven, 2, 2, 3, kPrincipalRecords)},
      {"invalid selector passes on", ambiguous,
       Candidates({Css("table[["), Label(" PEDIDOS  do dia")}), 1, false, true, 2, "orders", "",
       "principal", Summary(1, false, kOrdersProven, 2, 2, 3, kPrincipalRecords)},
      {"hidden match passes on", ambiguous,
       Candidates({Label("Pedidos arquivados"), RoleName("table", "Pedidos do dia")}), 1, false,
       true, 2, "orders", "", "principal",
       Summary(1, false, kOrdersProven, 2, 2, 3, kPrincipalRecords)},
      {"role and name of another role", ambiguous,
       Candidates({RoleName("grid", "Pedidos do dia"), Css("#loja-a")}), 1, false, true, 1,
       "orders", "", "loja-a",
       Summary(1, false, kOrdersProven, 1, 1, 3,
               R"([{"id":"579000000000001","status":"enviado"}])")},
      {"unknown kind", ambiguous, Candidates({{.Kind = "xpath", .Selector = "#principal"}}), -1,
       false, false, 0, "", "", "", Summary(-1, false, kOrdersNoElement, 0, 0, 0, "[]")},
      {"role without name matches three tables", ambiguous, Candidates({RoleName("table")}), 0,
       true, false, 0, "", "", "", Summary(0, true, kOrdersNoElement, 0, 0, 0, "[]")},
      {"selector as the one candidate", ambiguous, fallback_selector, 0, false, true, 1, "orders",
       "", "loja-b",
       Summary(0, false, kOrdersProven, 1, 1, 3,
               R"([{"id":"579000000000002","status":"enviado"}])")},
      {"candidates before the selector", ambiguous, candidates_first, 0, false, true, 1, "orders",
       "", "loja-a", loja_a},
      {"role and name as the one candidate", ambiguous, fallback_role, 0, false, true, 2, "orders",
       "", "principal", Summary(0, false, kOrdersProven, 2, 2, 3, kPrincipalRecords)},
      {"role alone as the one candidate", ambiguous, role_only, 0, true, false, 0, "", "", "",
       Summary(0, true, kOrdersNoElement, 0, 0, 0, "[]")},
      {"label and text of the locator", ambiguous, label_only, -1, false, false, 0, "", "", "",
       Summary(-1, false, kOrdersNoElement, 0, 0, 0, "[]")},
      {"name from aria-labelledby", labelled, Candidates({Label("lista de pedidos")}), 0, false,
       true, 1, "orders", "", "pedidos",
       Summary(0, false, kOrdersProven, 1, 1, 3,
               R"([{"id":"579000000000001","status":"concluído"}])")},
      {"aria-label overridden by aria-labelledby", labelled,
       Candidates({Label("Tabela antiga"), Css("#pedidos")}), 1, false, true, 1, "orders", "",
       "pedidos",
       Summary(1, false, kOrdersProven, 1, 1, 3,
               R"([{"id":"579000000000001","status":"concluído"}])")},
      {"role and labelledby name", labelled, Candidates({RoleName("table", " Lista de  Pedidos")}),
       0, false, true, 1, "orders", "", "pedidos",
       Summary(0, false, kOrdersProven, 1, 1, 3,
               R"([{"id":"579000000000001","status":"concluído"}])")},
      {"display text, hidden copy dropped", Page("semantic-orders", "text-candidate.html"),
       Candidates({Text("订单号 商品 客户"), Text(" 订单号  商品 客户 订单状态")}), 1, false, true,
       0, "orders", "", "orders", Summary(1, false, kOrdersProvenEmpty, 0, 0, 4, "[]")},
      {"css candidate on a portuguese list", Page("orders", "list-pt.html"),
       Candidates({Css("main table, #pedidos")}), 0, false, true, 3, "orders", "", "pedidos",
       Summary(0, false, kOrdersProven, 3, 3, 5,
               R"([{"id":"579112233445566","status":"aguardando envio"},)"
               R"({"id":"579112233445567","status":"concluído"},)"
               R"({"id":"579112233445568","status":"em processamento"}])")},
      {"challenge", Page("orders", "challenge-captcha.html"), Candidates({Css("#pedidos")}), 0,
       false, true, 1, "", "challenge_unknown", "pedidos",
       Summary(0, false, kOrdersProven, 1, 1, 3,
               R"([{"id":"579000000000001","status":"enviado"}])")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The page is loaded again for each case, although most share one fixture, so no marker
    // carries over from the case before.
    ASSERT_TRUE((*browser)->OpenFile(kOrderURL, c.page));
    auto r = Observe(**browser, c.locator);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->Keys(), kSemanticKeys);
    EXPECT_EQ(r->obs.URL, kOrderURL);
    // An absent member would not equal -1 either: the program has to report that nothing matched,
    // not leave the index out.
    EXPECT_EQ(r->obs.LocatorCandidate, c.candidate);
    EXPECT_EQ(r->obs.LocatorAmbiguous, c.ambiguous);
    EXPECT_EQ(r->obs.Found, c.found);
    EXPECT_EQ(r->obs.Count, c.count);
    EXPECT_EQ(r->obs.PageKind, c.kind);
    EXPECT_EQ(r->obs.Challenge, c.challenge);
    EXPECT_EQ(r->obs.Selector, c.found ? std::string(kTargetSelector) : "");
    // For an ambiguous match this expects zero markers, so the program must not mark one of the
    // tables it could not choose between.
    EXPECT_EQ(r->markers, c.found ? 1 : 0);
    EXPECT_EQ(r->marked, c.marked);
    // The cases that find nothing and the challenge case both have an empty kind, so this also
    // checks that they return no context.
    EXPECT_EQ(r->obs.Business.has_value(), c.kind == "orders");
    EXPECT_EQ(r->obs.Summary, c.summary);
    // Ties the summary to the records member as returned, in addition to the expected text
    // compared above.
    EXPECT_TRUE(r->obs.Summary.ends_with("\"records\":" + r->Member("records") + "}"));
  }
}

}  // namespace
}  // namespace vantorra::operations
