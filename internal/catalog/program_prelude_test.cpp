// The page programs repeat their common parts on purpose: each program is hashed on its own, so
// none can include another. These tests keep the repeated parts from drifting apart: every
// block listed below must stay byte for byte the same in each program that carries it, and the
// words of challenge classification must mean the same in all of them, the native login program
// included (it writes them in its own layout).
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/catalog/plugin.h"
#include "internal/collection/assets.h"
#include "internal/loginpage/assets.h"
#include "internal/orderlist/assets.h"
#include "internal/orderpage/assets.h"
#include "internal/productlist/assets.h"
#include "internal/semanticorder/assets.h"
#include "internal/semanticread/assets.h"

namespace vantorra::catalog {
namespace {

constexpr std::string_view kGeneral = "general";
constexpr std::string_view kOrders = "orders";
constexpr std::string_view kSemanticOrders = "semantic orders";
constexpr std::string_view kSemanticRead = "semantic read";
constexpr std::string_view kNativeLogin = "native login";
constexpr std::string_view kOrderList = "order list";
constexpr std::string_view kProductList = "product list";
constexpr std::string_view kCollection = "collection";

// The program text by name, read through its package; empty for an unknown name.
std::string_view ProgramText(std::string_view name) {
  std::optional<std::string_view> text;
  if (name == kGeneral) text = catalog::Lookup(kPluginInspectKey);
  if (name == kOrders) text = orderpage::Lookup(orderpage::kProgramKey);
  if (name == kSemanticOrders) text = semanticorder::Program();
  if (name == kSemanticRead) text = semanticread::Program();
  if (name == kNativeLogin) text = loginpage::Lookup(loginpage::kProgramKey);
  if (name == kOrderList) text = orderlist::Lookup(orderlist::kProgramKey);
  if (name == kProductList) text = productlist::Lookup(productlist::kProgramKey);
  if (name == kCollection) text = collection::Lookup(collection::kProgramKey);
  return text.value_or(std::string_view());
}

// The line of `text` that begins at `start`, without its line feed.
std::string_view LineAt(std::string_view text, std::size_t start) {
  std::size_t end = text.find('\n', start);
  return text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
}

// One top-level declaration of a program, found by its name: the line "  const <name> =" at the
// indentation of the program's body, the comment lines right above it, and the lines that
// continue it (deeper indented, or a closing bracket at the body's indentation). Nothing when
// the program does not declare `name` exactly once at that indentation.
std::optional<std::string_view> Block(std::string_view program, std::string_view name) {
  const std::string marker = "\n  const " + std::string(name) + " =";
  std::size_t at = program.find(marker);
  if (at == std::string_view::npos || program.find(marker, at + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  std::size_t start = at + 1;
  while (start >= 2) {
    std::size_t previous = program.rfind('\n', start - 2);
    previous = previous == std::string_view::npos ? 0 : previous + 1;
    if (!LineAt(program, previous).starts_with("  //")) break;
    start = previous;
  }
  std::size_t end = at + 1 + LineAt(program, at + 1).size();
  while (end < program.size()) {
    std::string_view next = LineAt(program, end + 1);
    bool continues = next.size() > 2 && next.starts_with("  ") &&
                     (next[2] == ' ' || next[2] == '}' || next[2] == ']' || next[2] == ')');
    if (!continues) break;
    end += 1 + next.size();
  }
  return program.substr(start, end - start);
}

// Where two copies of a block part: the first line that differs in each.
std::string FirstDifference(std::string_view a, std::string_view b) {
  for (int line = 1;; ++line) {
    std::size_t a_end = a.find('\n');
    std::size_t b_end = b.find('\n');
    std::string_view a_line = a.substr(0, a_end);
    std::string_view b_line = b.substr(0, b_end);
    if (a_line != b_line || a_end == std::string_view::npos || b_end == std::string_view::npos) {
      std::ostringstream out;
      out << "line " << line << " of the block:\n    " << a_line << "\n  against\n    " << b_line;
      return out.str();
    }
    a.remove_prefix(a_end + 1);
    b.remove_prefix(b_end + 1);
  }
}

// Blocks that are byte-identical in every program of a group.
struct Shared {
  std::string_view why;
  std::vector<std::string_view> programs;
  std::vector<std::string_view> blocks;
};

const std::vector<Shared>& SharedBlocks() {
  static const std::vector<Shared> kShared = {
      {"the safety filters and the record id rule of every locator program and the collection "
       "program",
       {kGeneral, kOrders, kSemanticOrders, kSemanticRead, kCollection},
       {"FORBIDDEN_PHRASES", "BLOCKED_LABEL", "UNSAFE_VALUE", "RECORD_ID"}},
      {"the safety filters of the locator and list programs",
       {kOrders, kOrderList, kProductList},
       {"FORBIDDEN_PHRASES", "BLOCKED_LABEL", "UNSAFE_VALUE"}},
      {"the order-list and product-list programs",
       {kOrderList, kProductList},
       {// The placeholders, the two targets' words, the markers and the limits.
        "locator", "collection", "LOADING_SELECTOR", "CAPTCHA_SELECTOR", "ALL_TAB",
        "CURRENT_LABEL_HEAD", "CURRENT_LABEL_TAIL", "NEXT_LABEL", "TARGET", "NEXT",
        "TARGET_SELECTOR", "NEXT_SELECTOR", "MAX_RECORD_ROWS", "DEFAULT_MAX_PAGES",
        "CHALLENGE_WINDOW", "MAX_HEADING", "MAX_HEADING_PIECE", "MAX_COLUMNS", "MAX_LABEL",
        "MAX_BUSINESS_ROWS", "MAX_CELLS", "MAX_CELL", "MAX_ID", "PAGE_NUMBER",
        // Text normalisation, byte limits and markers.
        "text", "all", "visible", "shown", "only", "displaySource", "clean", "displayText",
        "normalisedText", "cutBytes", "setField", "removeMarkers",
        // Challenge classification and reading.
        "challengeOf", "directCells", "cellsOf", "ownCells", "columnOf", "statusOf", "maxPagesOf",
        "heading"}},
      {"the general program and its semantic edition",
       {kGeneral, kSemanticRead},
       {// The locator, the marker and the limits.
        "spliced", "locator", "MARK", "TARGET", "ROW_LIMIT", "BUSINESS_ROW_LIMIT", "HEADER_LIMIT",
        "CELL_LIMIT", "PAGE_TEXT_CHARS", "HEADING_PIECE_BYTES", "HEADING_BYTES", "LABEL_BYTES",
        "ID_BYTES", "CELL_BYTES",
        // Challenge classification and the words of records and page kinds.
        "CHALLENGE_SELECTOR", "ID_COLUMNS", "STATUS_COLUMNS", "SAFE_STATUSES", "ORDER_WORDS",
        "PRODUCT_WORDS", "REPORT_WORDS", "classifyChallenge",
        // Text normalisation and byte limits.
        "str", "queryAll", "visible", "renderedText", "textContent", "wellFormed", "collapse",
        "displayText", "cutBytes", "firstChars", "blocked", "unsafe", "roleOf", "cellsOf",
        // Marker handling and reading.
        "mark", "dataRows", "readHeading", "pageKindOf", "findColumn", "readRecords",
        "readBusiness"}},
      {"the general program and the collection program",
       {kGeneral, kCollection},
       {// The limits of the business table and of the page text.
        "BUSINESS_ROW_LIMIT", "HEADER_LIMIT", "CELL_LIMIT", "PAGE_TEXT_CHARS",
        "HEADING_PIECE_BYTES", "HEADING_BYTES", "LABEL_BYTES", "ID_BYTES", "CELL_BYTES",
        // The words of challenges, records and page kinds.
        "CHALLENGE_SELECTOR", "ID_COLUMNS", "STATUS_COLUMNS", "SAFE_STATUSES", "ORDER_WORDS",
        "PRODUCT_WORDS",
        // Text normalisation and byte limits.
        "str", "queryAll", "renderedText", "textContent", "wellFormed", "collapse", "displayText",
        "cutBytes", "firstChars", "blocked", "unsafe", "cellsOf",
        // The business table.
        "readBusiness"}},
      {"the orders program and its semantic edition",
       {kOrders, kSemanticOrders},
       {// The marker and the limits.
        "TARGET", "TARGET_SELECTOR", "MAX_RECORD_ROWS", "MAX_ZERO_ELEMENTS", "CHALLENGE_WINDOW",
        "MAX_HEADING", "MAX_HEADING_PIECE", "MAX_COLUMNS", "MAX_LABEL", "MAX_BUSINESS_ROWS",
        "MAX_CELLS", "MAX_CELL", "MAX_ID",
        // The words of an order list.
        "ORDER_COLUMNS", "STATUS_COLUMNS", "PRODUCT_COLUMNS", "CUSTOMER_COLUMNS", "ORDER_STATUSES",
        "EXPLICIT_ZERO",
        // Text normalisation and byte limits.
        "text", "all", "visible", "displaySource", "clean", "displayText", "normalised", "cutBytes",
        // Challenge classification and reading.
        "challengeOf", "explicitZero", "loading", "cellsOf", "heading", "setField"}},
  };
  return kShared;
}

TEST(PagePrograms, SharedBlocksAreByteIdenticalInEveryProgramThatCarriesThem) {
  for (const Shared& shared : SharedBlocks()) {
    SCOPED_TRACE(shared.why);
    for (std::string_view program : shared.programs) {
      ASSERT_FALSE(ProgramText(program).empty()) << "no text for the " << program << " program";
    }
    for (std::string_view name : shared.blocks) {
      const std::string_view first = shared.programs.front();
      std::optional<std::string_view> reference = Block(ProgramText(first), name);
      if (!reference) {
        ADD_FAILURE() << "the " << first << " program no longer declares `" << name
                      << "` once at the top of its body";
        continue;
      }
      for (std::string_view other : shared.programs) {
        if (other == first) continue;
        std::optional<std::string_view> copy = Block(ProgramText(other), name);
        if (!copy) {
          ADD_FAILURE() << "the " << other << " program no longer declares `" << name
                        << "` once at the top of its body";
        } else if (*copy != *reference) {
          ADD_FAILURE() << "`" << name << "` of the " << other
                        << " program differs from that of the " << first << " program at "
                        << FirstDifference(*reference, *copy);
        }
      }
    }
  }
}

TEST(PagePrograms, BlockFindsTheWholeDeclarationWithItsComment) {
  constexpr std::string_view kProgram =
      "(() => {\n"
      "  const LIMIT = 3;\n"
      "  // Two lines of\n"
      "  // comment.\n"
      "  const pick = (xs) => {\n"
      "    return xs.slice(0, LIMIT);\n"
      "  };\n"
      "  const WORDS = [\n"
      "    'a', 'b',\n"
      "  ];\n"
      "\n"
      "  const twice = 1;\n"
      "  const twice = 2;\n"
      "  return pick(WORDS);\n"
      "})()";
  EXPECT_EQ(Block(kProgram, "LIMIT"), "  const LIMIT = 3;");
  EXPECT_EQ(Block(kProgram, "pick"),
            "  // Two lines of\n  // comment.\n  const pick = (xs) => {\n"
            "    return xs.slice(0, LIMIT);\n  };");
  EXPECT_EQ(Block(kProgram, "WORDS"), "  const WORDS = [\n    'a', 'b',\n  ];");
  EXPECT_EQ(Block(kProgram, "twice"), std::nullopt);
  EXPECT_EQ(Block(kProgram, "missing"), std::nullopt);
  EXPECT_EQ(Block(kProgram, "LIM"), std::nullopt);
}

// The texts of the string literals of a block ('...' or "..."), escapes read: \uXXXX (written
// as UTF-8), \\, \' and \".
std::vector<std::string> Literals(std::string_view block) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < block.size(); ++i) {
    char quote = block[i];
    if (quote != '\'' && quote != '"') continue;
    std::string literal;
    for (++i; i < block.size() && block[i] != quote; ++i) {
      if (block[i] != '\\' || i + 1 >= block.size()) {
        literal.push_back(block[i]);
        continue;
      }
      ++i;
      if (block[i] != 'u' || i + 4 >= block.size()) {
        literal.push_back(block[i]);
        continue;
      }
      unsigned cp = std::stoul(std::string(block.substr(i + 1, 4)), nullptr, 16);
      i += 4;
      if (cp < 0x80) {
        literal.push_back(static_cast<char>(cp));
      } else if (cp < 0x800) {
        literal.push_back(static_cast<char>(0xc0 | (cp >> 6)));
        literal.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
      } else {
        literal.push_back(static_cast<char>(0xe0 | (cp >> 12)));
        literal.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        literal.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
      }
    }
    out.push_back(std::move(literal));
  }
  return out;
}

TEST(PagePrograms, ChallengesAreClassifiedWithTheSameWordsEverywhere) {
  const std::vector<std::string> phrases = {
      "access denied",     "unusual activity",         "acesso negado",
      "atividade incomum", "\u8d26\u53f7\u5f02\u5e38", "\u8bbf\u95ee\u53d7\u9650"};
  const std::string captcha = R"(iframe[src*="captcha"],[class*="captcha"],[id*="captcha"])";
  for (std::string_view program : {kGeneral, kOrders, kSemanticOrders, kSemanticRead, kNativeLogin,
                                   kOrderList, kProductList, kCollection}) {
    SCOPED_TRACE(program);
    std::string_view text = ProgramText(program);
    std::optional<std::string_view> forbidden = Block(text, "FORBIDDEN_PHRASES");
    ASSERT_TRUE(forbidden.has_value()) << "no FORBIDDEN_PHRASES";
    EXPECT_EQ(Literals(*forbidden), phrases);
    // The captcha elements, whichever quotes the program writes them in.
    std::string unescaped(text);
    for (std::size_t at = unescaped.find("\\\""); at != std::string::npos;
         at = unescaped.find("\\\"", at)) {
      unescaped.erase(at, 1);
    }
    EXPECT_NE(unescaped.find(captcha), std::string::npos) << "no " << captcha;
  }
}

TEST(PagePrograms, LocatorProgramsMarkTheirTargetWithTheSameAttribute) {
  for (std::string_view program :
       {kGeneral, kOrders, kSemanticOrders, kSemanticRead, kOrderList, kProductList}) {
    std::string_view text = ProgramText(program);
    EXPECT_NE(text.find("'data-vantorra-target'"), std::string_view::npos) << program;
    EXPECT_NE(text.find(R"('[data-vantorra-target="current"]')"), std::string_view::npos)
        << program;
  }
}

}  // namespace
}  // namespace vantorra::catalog
