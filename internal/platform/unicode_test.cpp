#include "internal/platform/unicode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "internal/platform/utf8.h"

namespace vantorra::platform {
namespace {

TEST(IsSpace, FollowsTheWhiteSpaceProperty) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00a0', U'\u1680',
                     U'\u2000', U'\u200a', U'\u2028', U'\u2029', U'\u202f', U'\u205f', U'\u3000'}) {
    EXPECT_TRUE(IsSpace(c)) << static_cast<std::uint32_t>(c);
  }
  // Not white space: format characters, other controls, letters, and values past Unicode.
  for (char32_t c : {U'\0', U'\u0008', U'\u001c', U'a', U'\u200b', U'\u180e', U'\ufeff', U'\ufffd',
                     char32_t{0x110000}, char32_t{0xffffffff}}) {
    EXPECT_FALSE(IsSpace(c)) << static_cast<std::uint32_t>(c);
  }
}

TEST(ToLower, MapsSingleCharactersByTheSimpleMapping) {
  struct Case {
    char32_t in, want;
  };
  const Case cases[] = {
      {U'A', U'a'},
      {U'z', U'z'},
      {U'1', U'1'},
      {U'\u00c9', U'\u00e9'},  // É
      {U'\u0130', U'i'},       // İ has the simple mapping to i
      {U'\u0391', U'\u03b1'},  // Greek alpha
      {U'\u0416', U'\u0436'},  // Cyrillic zhe
      {U'\uff21', U'\uff41'},  // full-width A stays full-width
      {U'\u00df', U'\u00df'},  // ß has no single lower-case form to change to
      {char32_t{0x110000}, char32_t{0x110000}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToLower(c.in), c.want) << static_cast<std::uint32_t>(c.in);
  }
  EXPECT_EQ(ToLower("PEDIDO Nº 12 ÇÃO"), "pedido nº 12 ção");
}

TEST(TrimSpace, TrimsUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"", ""},   {" \t\n", ""},        {"\u3000\u00a0abc d\u2028", "abc d"},
      {"a", "a"}, {"  a  b  ", "a  b"}, {"\xff ", "\xff"},  // an invalid byte is not white space
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
  }
}

TEST(Fold, CollapsesWhiteSpaceAndLowerCases) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"Buscar", "buscar"},
      {"  Buscar \t\n PEDIDOS  ", "buscar pedidos"},
      {"A\u00a0B\u3000\u3000C\u2029", "a b c"},
      {"\u00c7\u00c3O", "\u00e7\u00e3o"},
      // Full-width letters are lower-cased but not made narrow: that is NFKC's work.
      {"\uff21\uff22", "\uff41\uff42"},
      // Invalid bytes read as U+FFFD, one each.
      {"A\xff\xfe B", "a\ufffd\ufffd b"},
      {"\xe2\x82", "\ufffd\ufffd"},  // a cut-short sequence
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Fold(c.in), c.want) << c.in;
    EXPECT_TRUE(ValidUtf8(Fold(c.in))) << c.in;
  }
}

TEST(NormalizeNFKC, AppliesCompatibilityAndComposition) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"\uff21\uff42\uff43\uff11", "Abc1"},  // full-width Latin letters and digits
      {"e\u0301", "\u00e9"},                 // composition
      {"\ufb01le", "file"},                  // ligature
      {"\u2460", "1"},                       // circled digit
      {"\u3000", " "},                       // ideographic space
      {"\uff8a\uff9f", "\u30d1"},            // half-width katakana pa
      {"A\xff"
       "B",
       "A\ufffdB"},                                                // invalid byte as U+FFFD
      {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},  // NUL kept
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NormalizeNFKC(c.in), c.want) << c.in;
  }
}

TEST(ToValidUtf8, ReplacesEachInvalidByteOnce) {
  EXPECT_EQ(ToValidUtf8("ok \u00e9"), "ok \u00e9");
  EXPECT_EQ(ToValidUtf8("\xed\xa0\x80"), "\ufffd\ufffd\ufffd");  // a surrogate
  EXPECT_EQ(ToValidUtf8("\xc0\xaf"), "\ufffd\ufffd");            // overlong
  EXPECT_EQ(ToValidUtf8("a\x80"), "a\ufffd");
}

TEST(DecodeUtf8At, ReadsOneCharacterAndItsLength) {
  std::string_view text = "a\u00e9\u20ac\U0001f600\xff";
  std::vector<DecodedChar> got;
  for (std::size_t at = 0; at < text.size(); at += got.back().length) {
    got.push_back(DecodeUtf8At(text, at));
  }
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].value, U'a');
  EXPECT_EQ(got[1].value, U'\u00e9');
  EXPECT_EQ(got[2].value, U'\u20ac');
  EXPECT_EQ(got[3].value, U'\U0001f600');
  EXPECT_EQ(got[3].length, 4u);
  EXPECT_EQ(got[4].value, kReplacementChar);
  EXPECT_EQ(got[4].length, 1u);

  std::string out;
  AppendUtf8(out, char32_t{0xd800});
  AppendUtf8(out, char32_t{0x110000});
  EXPECT_EQ(out, "\ufffd\ufffd");
}

}  // namespace
}  // namespace vantorra::platform
