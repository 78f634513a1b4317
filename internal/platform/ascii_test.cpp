#include "internal/platform/ascii.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorra::platform {
namespace {

TEST(Ascii, LowerCasesAndComparesOnlyAsciiLetters) {
  EXPECT_EQ(AsciiLower("HTTPS://Example.COM/Ä@[]"), "https://example.com/Ä@[]");
  EXPECT_EQ(AsciiLower(std::string("A\0Z\xc3\x84", 4)), std::string("a\0z\xc3\x84", 4));
  EXPECT_TRUE(EqualsIgnoreAsciiCase("Content-Type", "content-TYPE"));
  EXPECT_TRUE(EqualsIgnoreAsciiCase("", ""));
  EXPECT_FALSE(EqualsIgnoreAsciiCase("Content-Type", "Content-Typ"));
  EXPECT_FALSE(EqualsIgnoreAsciiCase("\xc3\x84", "\xc3\xa4"));  // Ä and ä: not ASCII
  EXPECT_FALSE(EqualsIgnoreAsciiCase("@", "`"));                // 0x40 and 0x60 differ by case bit
  EXPECT_FALSE(EqualsIgnoreAsciiCase("[", "{"));
}

TEST(Ascii, ReadsHexadecimalDigits) {
  const std::string digits = "0123456789abcdefABCDEF";
  const std::vector<int> want = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (std::size_t i = 0; i < digits.size(); ++i)
    EXPECT_EQ(HexDigitValue(digits[i]), want[i]) << digits[i];
  for (char c : std::string("gG/:@`\0\xff ", 9))
    EXPECT_EQ(HexDigitValue(c), -1) << static_cast<int>(c);
}

TEST(Ascii, TrimsCWhiteSpaceOrHttpSpace) {
  EXPECT_EQ(TrimAsciiSpace(" \t\n\r\v\fa b\f\v\r\n\t "), "a b");
  EXPECT_EQ(TrimAsciiSpace("\xc2\xa0x\xc2\xa0"), "\xc2\xa0x\xc2\xa0");  // U+00A0 is not ASCII
  EXPECT_EQ(TrimAsciiSpace(" \n "), "");
  EXPECT_EQ(TrimHttpSpace(" \t text/plain \t"), "text/plain");
  EXPECT_EQ(TrimHttpSpace("\r\nvalue\n"), "\r\nvalue\n");  // only spaces and tabs
}

TEST(Ascii, ChecksHttpTokensAndFieldValues) {
  for (std::string_view token : {"GET", "X-Workbench-Token", "!#$%&'*+-.^_`|~09azAZ"}) {
    EXPECT_TRUE(IsHttpToken(token)) << token;
    EXPECT_TRUE(ValidHeaderName(token)) << token;
  }
  for (std::string_view bad : {"", "Bad Name", "a:b", "a\tb", "(x)", "\xc3\xa4", "a\"b", "a/b"}) {
    EXPECT_FALSE(IsHttpToken(bad)) << bad;
  }
  EXPECT_TRUE(ValidHeaderValue(""));
  EXPECT_TRUE(ValidHeaderValue("a\tb; c=\"d\""));
  EXPECT_TRUE(ValidHeaderValue("caf\xc3\xa9 \xff"));  // bytes from 0x80 are opaque
  for (std::string bad : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3),
                          std::string("a\x01"), std::string("a\x1f"), std::string("a\x7f")}) {
    EXPECT_FALSE(ValidHeaderValue(bad)) << static_cast<int>(bad[1]);
  }
}

TEST(Ascii, PercentDecodesLenientlyOnce) {
  struct Case {
    std::string text;
    PlusSign plus;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"/a%2Fb", PlusSign::kKeep, "/a/b"},
      {"%41%62%2a%2A", PlusSign::kKeep, "Ab**"},
      {"%252F", PlusSign::kKeep, "%2F"},  // once only
      {"100%", PlusSign::kKeep, "100%"},
      {"%4", PlusSign::kKeep, "%4"},
      {"%zz%4g%%41", PlusSign::kKeep, "%zz%4g%A"},
      {"a+b%2B", PlusSign::kKeep, "a+b+"},
      {"a+b%2B", PlusSign::kSpace, "a b+"},
      {"%00%ff", PlusSign::kKeep, std::string("\0\xff", 2)},
      {"", PlusSign::kKeep, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PercentDecodeLenient(c.text, c.plus), c.want) << c.text;
  }
}

}  // namespace
}  // namespace vantorra::platform
