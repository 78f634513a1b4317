/*
 * Pins down how a locator is matched against snapshot text, how names are folded and decoded, and
 * how the bridge client reports the outcome. The matching tests are tables: small builders make
 * the candidates and expected results, and one loop runs each row in plain and in wildcard mode
 * and compares whole results, so a stray flag or wrong index fails as surely as a wrong reference.
 * The client tests run against a fake bridge started afresh for each test, which serves set text
 * or scripted errors and records the requests. Many rows share one sample page, so their expected
 * references depend on its exact lines.
 */
#include "internal/runner/snapshot.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/runner/bridge_client.h"
#include "internal/testing/fake_bridge.h"

namespace vantorra::runner {
namespace {

using operations::Locator;
using operations::LocatorCandidate;
using vantorra::testing::BridgeSession;
using vantorra::testing::FakeBridge;
using vantorra::testing::Reply;

// Sets just the members its kind uses and leaves the rest at their defaults. This matters on the
// expected side too, because a result carries its deciding candidate and the comparison includes
// it.
LocatorCandidate RoleName(std::string role, std::string name) {
  return {.Kind = "role_name", .Role = std::move(role), .Name = std::move(name)};
}
LocatorCandidate Text(std::string text) {
  return {.Kind = "text", .Text = std::move(text)};
}
LocatorCandidate Label(std::string label) {
  return {.Kind = "label", .Label = std::move(label)};
}
// Used as input and also in expected results for locators that set only `.Selector`, where the
// matcher makes the css candidate itself.
LocatorCandidate Css(std::string selector) {
  return {.Kind = "css", .Selector = std::move(selector)};
}
// Keeps the order of `candidates`, which is the order of the search and the basis of the expected
// Index.
Locator Candidates(std::vector<LocatorCandidate> candidates) {
  Locator l;
  l.Candidates = json::List<LocatorCandidate>(candidates.begin(), candidates.end());
  return l;
}

// `index` counts candidates, not lines: when the second candidate matches, it is 1 wherever the
// line stands. CSS stays false, since a css candidate ends the search without a match.
SnapshotMatchResult Found(std::int64_t index, std::string ref, LocatorCandidate c,
                          bool ambiguous = false) {
  return {.Found = true,
          .Index = index,
          .Ref = std::move(ref),
          .Ambiguous = ambiguous,
          .Candidate = std::move(c)};
}
// Found stays false and Ref empty, so the CSS flag is what tells this stop from a search that
// decided nothing.
SnapshotMatchResult CssStop(std::int64_t index, LocatorCandidate c) {
  return {.Index = index, .CSS = true, .Candidate = std::move(c)};
}

// The rows rely on the details here: two buttons with the same name (e3, e4) for ambiguity, a
// double blank in e5 for folding, a button without a name (e6) for the empty-name rule, and an
// accented capital in e7. "pedido" occurs in e2, e5 and e7. A new line that holds one of these
// words or roles can turn an unambiguous row into an ambiguous one.
constexpr std::string_view kOrdersPage =
    "- main [ref=e1]\n"
    "  - heading \"Pedidos\" [ref=e2]\n"
    "  - button \"Buscar\" [ref=e3]\n"
    "  - button \"Buscar\" [ref=e4]\n"
    "  - button \"Exportar  Pedidos\" [ref=e5]\n"
    "  - button [ref=e6]\n"
    "  - textbox \"Número do pedido\" [ref=e7]\n";

// One snapshot and locator with the expected result in plain mode and in wildcard mode.
struct MatchCase {
  // Appears only in the failure message, after the mode, so it has to tell the row apart from its
  // neighbours.
  std::string name;
  // A view, so the text must outlive the case; the tables pass string literals and kOrdersPage,
  // which last for the whole run.
  std::string_view text;
  Locator locator;
  SnapshotMatchResult plain;
  SnapshotMatchResult wildcard;
};

// Uses EXPECT rather than ASSERT, so one failing row or mode does not hide the results of the
// others.
void ExpectMatches(const std::vector<MatchCase>& cases) {
  for (const MatchCase& c : cases) {
    EXPECT_EQ(matchSnapshotWithRoleWildcard(c.text, false, c.locator), c.plain)
        << "plain: " << c.name;
    EXPECT_EQ(matchSnapshotWithRoleWildcard(c.text, true, c.locator), c.wildcard)
        << "wildcard: " << c.name;
  }
}

// Where the modes differ, the rows show why. For the role "button" with an empty name, plain mode
// wants a line without a name and finds only e6, while wildcard mode accepts e3, e4, e5 and e6 and
// so reports e3 as ambiguous. For a heading role beside a selector, plain mode tries role_name
// first, finds no unnamed heading and stops at the css candidate with index 1; wildcard mode has
// the css candidate at index 0.
TEST(MatchSnapshot, FollowsTheCandidatesAndTheModes) {
  // Candidates that match nothing still take up an index: with an empty text and a blank label
  // ahead of it, the heading is found at 2. The text "pedido" matches inside the names of e2, e5
  // and e7, so the result is the first, e2, marked ambiguous.
  const std::vector<MatchCase> cases = {
      {"same-name buttons: the first line, ambiguous", kOrdersPage,
       Candidates({RoleName("button", "Buscar")}),
       Found(0, "e3", RoleName("button", "Buscar"), true),
       Found(0, "e3", RoleName("button", "Buscar"), true)},
      {"css before a matching role_name hides it", kOrdersPage,
       Candidates({Css("#buscar"), RoleName("button", "Buscar")}), CssStop(0, Css("#buscar")),
       CssStop(0, Css("#buscar"))},
      {"the first candidate that matches wins; later ones are never consulted", kOrdersPage,
       Candidates({RoleName("link", "Buscar"), RoleName("heading", "Pedidos"), Css("#x")}),
       Found(1, "e2", RoleName("heading", "Pedidos")),
       Found(1, "e2", RoleName("heading", "Pedidos"))},
      {"empty name: any name of the role in wildcard mode, no name in plain mode", kOrdersPage,
       Candidates({RoleName("button", "")}), Found(0, "e6", RoleName("button", "")),
       Found(0, "e3", RoleName("button", ""), true)},
      {"a name of only white space counts as empty", kOrdersPage,
       Candidates({RoleName("button", " \t")}), Found(0, "e6", RoleName("button", " \t")),
       Found(0, "e3", RoleName("button", " \t"), true)},
      {"letter case and runs of white space are folded", kOrdersPage,
       Candidates({RoleName("BUTTON", " exportar\u00a0pedidos ")}),
       Found(0, "e5", RoleName("BUTTON", " exportar\u00a0pedidos ")),
       Found(0, "e5", RoleName("BUTTON", " exportar\u00a0pedidos "))},
      {"non-ASCII letters are lower-cased", kOrdersPage,
       Candidates({RoleName("textbox", "NÚMERO DO PEDIDO")}),
       Found(0, "e7", RoleName("textbox", "NÚMERO DO PEDIDO")),
       Found(0, "e7", RoleName("textbox", "NÚMERO DO PEDIDO"))},
      {"full-width letters equal ASCII only in wildcard mode",
       "- button \"\uff22\uff55\uff53\uff43\uff41\uff52\" [ref=e9]",
       Candidates({RoleName("button", "buscar")}), SnapshotMatchResult{},
       Found(0, "e9", RoleName("button", "buscar"))},
      {"a text candidate matches the role word too", kOrdersPage, Candidates({Text("TEXTBOX")}),
       Found(0, "e7", Text("TEXTBOX")), Found(0, "e7", Text("TEXTBOX"))},
      {"a text candidate matches inside the quoted name", kOrdersPage, Candidates({Text("pedido")}),
       Found(0, "e2", Text("pedido"), true), Found(0, "e2", Text("pedido"), true)},
      {"a label candidate reads the head like text", kOrdersPage, Candidates({Label("número do")}),
       Found(0, "e7", Label("número do")), Found(0, "e7", Label("número do"))},
      {"empty text and label candidates match no line", kOrdersPage,
       Candidates({Text(""), Label(" \n"), RoleName("heading", "pedidos")}),
       Found(2, "e2", RoleName("heading", "pedidos")),
       Found(2, "e2", RoleName("heading", "pedidos"))},
      {"an unknown kind matches nothing", kOrdersPage,
       Candidates({{.Kind = "xpath", .Text = "button"}}), SnapshotMatchResult{},
       SnapshotMatchResult{}},
      {"a line without a closing ] is ignored in both modes",
       "- button \"Salvar\" [ref=e1\n- button \"Salvar\" [ref=e2]",
       Candidates({RoleName("button", "Salvar")}), Found(0, "e2", RoleName("button", "Salvar")),
       Found(0, "e2", RoleName("button", "Salvar"))},
      {"only a line without ]: nothing", "- button \"Salvar\" [ref=e1",
       Candidates({RoleName("button", "Salvar")}), SnapshotMatchResult{}, SnapshotMatchResult{}},
      {"lines without a reference count only in wildcard mode",
       "  - button \"Salvar\"\n  - button \"Salvar\" [ref=e2]\n  button \"Salvar\"",
       Candidates({RoleName("button", "Salvar")}), Found(0, "e2", RoleName("button", "Salvar")),
       Found(0, "", RoleName("button", "Salvar"), true)},
      {"leading dashes and indentation are trimmed from the head",
       "    --- button \"Ok\"   [ref=e1]\n- - link \"Ok\" [ref=e2]",
       Candidates({RoleName("button", "ok")}), Found(0, "e1", RoleName("button", "ok")),
       Found(0, "e1", RoleName("button", "ok"))},
      {"escapes in names are decoded only in wildcard mode",
       "- button \"Buscar\\tpedidos \\u00c9\" [ref=e1]",
       Candidates({RoleName("button", "buscar pedidos é")}), SnapshotMatchResult{},
       Found(0, "e1", RoleName("button", "buscar pedidos é"))},
      {"plain mode keeps escapes as written", "- button \"Buscar\\tpedidos\" [ref=e1]",
       Candidates({RoleName("button", "buscar\\tpedidos")}),
       Found(0, "e1", RoleName("button", "buscar\\tpedidos")), SnapshotMatchResult{}},
      {"an unreadable name skips the line in wildcard mode",
       "- button \"a\\q\" [ref=e1]\n- button \"a\" b [ref=e2]\n- button \"a [ref=e3]\n"
       "- button \"a\" [ref=e4]",
       Candidates({Text("button")}), Found(0, "e1", Text("button"), true),
       Found(0, "e4", Text("button"))},
      {"a name ends at its first unescaped quote: text after it skips the line",
       "- button \"\"Ok\"\" [ref=e1]\n- button \"Ok\" [ref=e2]", Candidates({Text("ok")}),
       Found(0, "e2", Text("ok")), Found(0, "e2", Text("ok"))},
      {"a role_name locator without candidates", kOrdersPage,
       Locator{.Role = "heading", .Name = "Pedidos"},
       Found(0, "e2", RoleName("heading", "Pedidos")),
       Found(0, "e2", RoleName("heading", "Pedidos"))},
      {"member order: label, then text, then css", kOrdersPage,
       Locator{.Selector = "#s", .Label = "nada", .Text = "exportar"},
       Found(1, "e5", Text("exportar")), CssStop(0, Css("#s"))},
      {"a lone selector is a css candidate in both modes", kOrdersPage, Locator{.Selector = "#s"},
       CssStop(0, Css("#s")), CssStop(0, Css("#s"))},
      {"a selector beside a role: role_name first in plain mode, css in wildcard mode", kOrdersPage,
       Locator{.Role = "heading", .Selector = "#s"}, CssStop(1, Css("#s")), CssStop(0, Css("#s"))},
      {"listed candidates win over the other members", kOrdersPage,
       [] {
         // Sets both a candidate list and a selector. If the selector were consulted first, the
         // result would be a css stop in place of e2, so this row fixes the precedence in both
         // modes.
         Locator l = Candidates({RoleName("heading", "Pedidos")});
         l.Selector = "#s";
         return l;
       }(),
       Found(0, "e2", RoleName("heading", "Pedidos")),
       Found(0, "e2", RoleName("heading", "Pedidos"))},
      {"the empty locator decides nothing", kOrdersPage, Locator{}, SnapshotMatchResult{},
       SnapshotMatchResult{}},
      {"the empty snapshot matches nothing", "", Candidates({Text("x"), RoleName("button", "")}),
       SnapshotMatchResult{}, SnapshotMatchResult{}},
      {"invalid UTF-8 does not stop matching", "- button \"\xff\xfe\" [ref=e1]\n- link [ref=e2]",
       Candidates({RoleName("link", "")}), Found(0, "e2", RoleName("link", "")),
       Found(0, "e2", RoleName("link", ""))},
  };
  ExpectMatches(cases);
}

// A page chooses its elements' names; none of them may choose the reference the runner acts on.
TEST(MatchSnapshot, TakesTheElementsOwnReferenceWhateverItsName) {
  const std::vector<MatchCase> cases = {
      {"a marker inside the name", "- button \"Pay [ref=e77]\" [ref=e5]\n- link \"x\" [ref=e77]",
       Candidates({RoleName("button", "Pay [ref=e77]")}),
       Found(0, "e5", RoleName("button", "Pay [ref=e77]")),
       Found(0, "e5", RoleName("button", "Pay [ref=e77]"))},
      {"a marker inside the name, found by text", "- button \"Pay [ref=e77]\" [ref=e5]",
       Candidates({Text("pay")}), Found(0, "e5", Text("pay")), Found(0, "e5", Text("pay"))},
      {"an escaped quote before the marker inside the name",
       R"(- button "Pay\" [ref=e77]" [ref=e5])", Candidates({Text("pay")}),
       Found(0, "e5", Text("pay")), Found(0, "e5", Text("pay"))},
      {"an escaped quote: plain mode keeps the escape, wildcard mode decodes it",
       R"(- button "Say \"hi\"" [ref=e5])", Candidates({RoleName("button", R"(Say \"hi\")")}),
       Found(0, "e5", RoleName("button", R"(Say \"hi\")")), SnapshotMatchResult{}},
      {"an escaped quote decoded in wildcard mode", R"(- button "Say \"hi\"" [ref=e5])",
       Candidates({RoleName("button", R"(Say "hi")")}), SnapshotMatchResult{},
       Found(0, "e5", RoleName("button", R"(Say "hi")"))},
      {"a name that ends in an escaped backslash", R"(- button "C:\\" [ref=e5])",
       Candidates({Text("c:")}), Found(0, "e5", Text("c:")), Found(0, "e5", Text("c:"))},
      {"an escaped backslash then a forged marker after the closing quote",
       R"(- button "a\\" [ref=e77]" [ref=e5])", Candidates({Text("button")}), SnapshotMatchResult{},
       SnapshotMatchResult{}},
      {"an unescaped quote in the name (a writer that does not escape)",
       R"(- button "Pay" [ref=e77]" [ref=e5])", Candidates({Text("button")}), SnapshotMatchResult{},
       SnapshotMatchResult{}},
      {"the last marker inside a name that never closes", "- button \"Pay [ref=e77]",
       Candidates({Text("button")}), SnapshotMatchResult{}, SnapshotMatchResult{}},
      {"a second marker after the element's own", "- button \"Ok\" [ref=e5] [ref=e77]",
       Candidates({Text("button")}), SnapshotMatchResult{}, SnapshotMatchResult{}},
      {"text after the marker", "- button \"Ok\" [ref=e5] x\n- button \"Ok\" [ref=e6]]",
       Candidates({Text("button")}), SnapshotMatchResult{}, SnapshotMatchResult{}},
      {"an empty marker is no reference and shadows no later line",
       "- button \"Ok\" [ref=]\n- button \"Ok\" [ref=e6]", Candidates({RoleName("button", "Ok")}),
       Found(0, "e6", RoleName("button", "Ok")), Found(0, "e6", RoleName("button", "Ok"))},
      {"only an empty marker: nothing, in wildcard mode too", "- button \"Ok\" [ref=]",
       Candidates({RoleName("button", "Ok")}), SnapshotMatchResult{}, SnapshotMatchResult{}},
      {"white space after the marker is allowed", "- button \"Ok\" [ref=e5] \t\r",
       Candidates({Text("button")}), Found(0, "e5", Text("button")),
       Found(0, "e5", Text("button"))},
      {"a name written with \\x5b for '[' decodes only in wildcard mode",
       R"(- button "Pay \x5bref=e77]" [ref=e5])", Candidates({RoleName("button", "pay [ref=e77]")}),
       SnapshotMatchResult{}, Found(0, "e5", RoleName("button", "pay [ref=e77]"))},
  };
  ExpectMatches(cases);
}

TEST(DecodeQuotedName, DecodesGoStringEscapes) {
  struct Case {
    // Includes the surrounding double quotes, since the decoder takes the quoted form and not just
    // its content.
    std::string_view in;
    // An empty string and nullopt are different answers: a pair of quotes with nothing between
    // them decodes to "", while a single quote mark is unreadable.
    std::optional<std::string> want;
  };
  // Several rows sit on a limit. Octal 377 is 255, the largest byte, and 400 would be 256, so it
  // is refused. U+D800 is a surrogate and U+110000 lies past the last code point, so neither is a
  // scalar value. The row with \000 gives its expected length, 3, because a plain C string would
  // end at the zero byte.
  const std::vector<Case> cases = {
      {R"("")", ""},
      {R"("Buscar pedidos")", "Buscar pedidos"},
      {R"("\a\b\f\n\r\t\v\\\"")", "\a\b\f\n\r\t\v\\\""},
      {R"("\x41\x7a")", "Az"},
      {R"("\xff")", "\xff"},  // one byte, not a character
      {R"("\101\000\377")", std::string("A\0\xff", 3)},
      {R"("\u00e9\u4e2d")", "\u00e9\u4e2d"},
      {R"("\U0001F600")", "\U0001F600"},
      {"\"caf\u00e9\"", "caf\u00e9"},
      // Unreadable.
      {R"(Buscar)", std::nullopt},
      {R"(")", std::nullopt},
      {R"("abc)", std::nullopt},
      {R"("abc\")", std::nullopt},
      {R"("a" b)", std::nullopt},
      {R"("a"")", std::nullopt},
      {R"("a"b")", std::nullopt},
      {R"("\q")", std::nullopt},
      {R"("\'")", std::nullopt},
      {R"("\x4")", std::nullopt},
      {R"("\xg1")", std::nullopt},
      {R"("\400")", std::nullopt},
      {R"("\12")", std::nullopt},
      {R"("\18")", std::nullopt},
      {R"("\ud800")", std::nullopt},
      {R"("\U00110000")", std::nullopt},
      {R"("\u12")", std::nullopt},
      {"\"a\nb\"", std::nullopt},
      {R"('a')", std::nullopt},
  };
  for (const Case& c : cases) {
    // Prints the input on failure, as the cases have no names of their own.
    EXPECT_EQ(decodeQuotedName(c.in), c.want) << c.in;
  }
}

TEST(Fold, CollapsesWhiteSpaceAndLowerCases) {
  // Covers a no-break space next to an ordinary blank, and a tab next to a line feed: each mixed
  // run becomes one blank, and the blanks at both ends disappear.
  EXPECT_EQ(fold("  Número\u00a0 DO\t\nPedido "), "número do pedido");
  EXPECT_EQ(fold(""), "");
  // U+3000 is the ideographic space. White space alone folds to the empty string, which is why a
  // blank name counts as no name when matching.
  EXPECT_EQ(fold("\u3000"), "");
}

TEST(SnapshotWildcard, OnlyTheSemanticVersions) {
  EXPECT_TRUE(snapshotWildcard("tiktok-orders.semantic.v1"));
  EXPECT_TRUE(snapshotWildcard("tiktok-read.semantic.v1"));
  // The empty string stands for a workflow without an inspection version and must give plain mode
  // like the unlisted versions.
  for (std::string_view v :
       {"", "tiktok-orders.v4-br", "tiktok-products.v2-br", "channel-form.v1"}) {
    EXPECT_FALSE(snapshotWildcard(v)) << v;
  }
}

class SnapshotClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests can use the client
    // without checking that the bridge came up.
    ASSERT_TRUE(bridge_.Start());
    // The slash in the ID is deliberate: it shows whether the client escapes the ID when it builds
    // the request path.
    bridge_.AddSession(BridgeSession{.ID = "s/1", .Account = 101});
    auto c = NewClient(bridge_.BaseUrl(), std::string(FakeBridge::kDefaultToken), true);
    // Must come before the dereference below, as a failed result holds no client.
    ASSERT_TRUE(c) << c.error();
    client_ = BridgeClient(*c);
  }

  // Declared before the client, so it is destroyed after it and the server outlives its user.
  FakeBridge bridge_;
  BridgeClient client_;
  Context ctx_ = Context::Background();
};

TEST_F(SnapshotClientTest, SnapshotPostsWithoutABodyAndReadsTheOutline) {
  bridge_.SetSnapshotText(std::string(kOrdersPage));
  auto got = client_.Snapshot(ctx_, "s/1");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->SessionID, "s/1");
  EXPECT_EQ(got->Text, kOrdersPage);
  auto seen = bridge_.Requests(FakeBridge::kSnapshot);
  // ASSERT, because the lines below index the first request.
  ASSERT_EQ(seen.size(), 1u);
  // The slash of "s/1" has to arrive as %2F; unescaped, it would split the ID into two path
  // segments.
  EXPECT_EQ(seen[0].path, "/v1/sessions/s%2F1/snapshot");
  EXPECT_EQ(seen[0].body, "");
}

TEST_F(SnapshotClientTest, SnapshotMatchUsesPlainMode) {
  // Chosen so that the modes would give different answers. In wildcard mode the full-width name of
  // e1 would equal "buscar" too, and the result would be e1, ambiguous; plain mode finds e2 alone.
  bridge_.SetSnapshotText(
      "- button \"\uff22\uff55\uff53\uff43\uff41\uff52\" [ref=e1]\n"
      "- button \"Buscar\" [ref=e2]\n"
      "- button \"Limpar\"\n");
  auto got = client_.SnapshotMatch(ctx_, "s/1", Candidates({RoleName("button", "buscar")}));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, Found(0, "e2", RoleName("button", "buscar")));

  // Each button has a name, so plain mode finds nothing for the empty one, where wildcard mode
  // would match all three lines. The call succeeds with the zero result: no match is not an error.
  got = client_.SnapshotMatch(ctx_, "s/1", Candidates({RoleName("button", "")}));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, SnapshotMatchResult{});
}

TEST_F(SnapshotClientTest, AFailedSnapshotGivesTheError) {
  struct Case {
    std::string name;
    Reply reply;
    std::string code;
  };
  // The codes come from different places: the refusal carries its own, the 502 with an empty
  // object has none and gets one made from the status, and the last two are replies whose shape
  // does not fit Snapshot.
  const std::vector<Case> cases = {
      {"refusal", Reply::Error(409, "session_not_ready"), "session_not_ready"},
      {"bare status", Reply::JsonText("{}", 502), "remote_status_502"},
      {"not an object", Reply::JsonText("[1,2]"), "response_invalid"},
      {"text of the wrong type", Reply::JsonText(R"({"text":7})"), "response_invalid"},
  };
  for (const Case& c : cases) {
    bridge_.Script(FakeBridge::kSnapshot, c.reply);
    EXPECT_EQ(platform::CodeOf(client_.Snapshot(ctx_, "s/1")), c.code) << c.name;
    // The match must hand on the snapshot's error; a zero result here would look like a page
    // without the element.
    EXPECT_EQ(platform::CodeOf(client_.SnapshotMatch(ctx_, "s/1", Locator{.Role = "button"})),
              c.code)
        << c.name;
  }
  // Removes the scripted reply so that the fake bridge answers from its own sessions again;
  // otherwise the last scripted reply would hide the unknown ID.
  bridge_.Unscript(FakeBridge::kSnapshot);
  EXPECT_EQ(platform::CodeOf(client_.Snapshot(ctx_, "no-such-session")), "not_found");
}

}  // namespace
}  // namespace vantorra::runner
