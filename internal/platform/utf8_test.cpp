#include "internal/platform/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace vantorra::platform {
namespace {

using namespace std::string_literals;

TEST(ValidUtf8, AcceptsWellFormedText) {
  const std::string cases[] = {
      "",
      "plain ASCII",
      "\x00\x7f"s,
      "\xc2\x80",          // U+0080, the first two-byte character
      "\xdf\xbf",          // U+07FF
      "\xe0\xa0\x80",      // U+0800, the first three-byte character
      "\xed\x9f\xbf",      // U+D7FF, just below the surrogates
      "\xee\x80\x80",      // U+E000, just above the surrogates
      "\xef\xbf\xbf",      // U+FFFF
      "\xf0\x90\x80\x80",  // U+10000, the first four-byte character
      "\xf4\x8f\xbf\xbf",  // U+10FFFF, the last character
      "pedido n\xc2\xba 12 \xe8\xae\xa2\xe5\x8d\x95 \xf0\x9f\x93\xa6",
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c));
    EXPECT_TRUE(ValidUtf8(c));
  }
}

TEST(ValidUtf8, RefusesMalformedText) {
  const std::string cases[] = {
      "\x80",                  // stray continuation byte
      "a\xbf",                 // stray continuation byte after ASCII
      "\xc0\x80",              // overlong NUL
      "\xc1\xbf",              // overlong U+007F
      "\xe0\x9f\xbf",          // overlong U+07FF
      "\xf0\x8f\xbf\xbf",      // overlong U+FFFF
      "\xed\xa0\x80",          // U+D800, a surrogate
      "\xed\xbf\xbf",          // U+DFFF, a surrogate
      "\xf4\x90\x80\x80",      // U+110000
      "\xf5\x80\x80\x80",      // lead byte above U+10FFFF
      "\xff",                  // never in UTF-8
      "\xc3",                  // cut short at the end
      "\xe2\x82",              // cut short at the end
      "\xf0\x9f\x93",          // cut short at the end
      "\xc3(",                 // continuation missing
      "\xe2\x28\xa1",          // second byte not a continuation
      "\xe2\x82\x28",          // third byte not a continuation
      "\xf0\x9f\x93\x28",      // fourth byte not a continuation
      "\xf8\x88\x80\x80\x80",  // five-byte form
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c));
    EXPECT_FALSE(ValidUtf8(c));
  }
}

struct TruncateCase {
  std::string text;
  std::size_t max_bytes;
  std::string want;
};

TEST(TruncateUtf8, CutsOnlyBetweenCharacters) {
  const std::string two = "\xc3\xa9";           // é
  const std::string three = "\xe8\xae\xa2";     // 订
  const std::string four = "\xf0\x9f\x93\xa6";  // 📦
  const TruncateCase cases[] = {
      {"", 0, ""},
      {"", 5, ""},
      {"abc", 0, ""},
      {"abc", 2, "ab"},
      {"abc", 3, "abc"},
      {"abc", 10, "abc"},
      {"a" + two, 1, "a"},
      {"a" + two, 2, "a"},
      {"a" + two, 3, "a" + two},
      {two + two, 3, two},
      {"a" + three, 2, "a"},
      {"a" + three, 3, "a"},
      {"a" + three, 4, "a" + three},
      {three + "b", 3, three},
      {"a" + four, 2, "a"},
      {"a" + four, 3, "a"},
      {"a" + four, 4, "a"},
      {"a" + four, 5, "a" + four},
      {four + four, 7, four},
      {four, 3, ""},
      {four + "z", 4, four},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text) + " to " + std::to_string(c.max_bytes));
    EXPECT_EQ(TruncateUtf8(c.text, c.max_bytes), c.want);
  }
}

TEST(TruncateUtf8, NeverLeavesACutSequenceInInvalidText) {
  const TruncateCase cases[] = {
      {"a\xf0\x9f\x80\x80\x80x", 6, "a\xf0\x9f\x80\x80\x80"},  // stray byte after a character
      {"\x80\x80\x80\x80\x80", 3, "\x80\x80\x80"},             // continuation bytes only
      {"ab\xe2\x82\xe2\x82\xac", 5, "ab"},                     // a short sequence then a cut one
      {"ab\xff\x80", 3, "ab\xff"},                             // a byte that starts nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text) + " to " + std::to_string(c.max_bytes));
    EXPECT_EQ(TruncateUtf8(c.text, c.max_bytes), c.want);
  }
}

TEST(TruncateUtf8, KeepsValidTextValidAtEveryLength) {
  const std::string text = "n\xc2\xba\xe8\xae\xa2\xf0\x9f\x93\xa6z\xe5\x8d\x95";
  ASSERT_TRUE(ValidUtf8(text));
  std::size_t previous = 0;
  for (std::size_t max = 0; max <= text.size() + 1; ++max) {
    const std::string_view cut = TruncateUtf8(text, max);
    EXPECT_TRUE(ValidUtf8(cut)) << max;
    EXPECT_LE(cut.size(), max);
    EXPECT_GE(cut.size(), previous);
    EXPECT_GT(cut.size() + 4, std::min(max, text.size()));  // never drops a whole character
    previous = cut.size();
  }
}

}  // namespace
}  // namespace vantorra::platform
