#include "internal/platform/encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace vantorra::platform {
namespace {

using namespace std::string_literals;

TEST(Hex, EncodesLowerCaseAndDecodesBothCases) {
  EXPECT_EQ(HexEncode(""), "");
  EXPECT_EQ(HexEncode("\x00\x01\x7f\x80\xab\xff"s), "00017f80abff");
  EXPECT_EQ(HexDecode("00017f80abff").value(), "\x00\x01\x7f\x80\xab\xff"s);
  EXPECT_EQ(HexDecode("00017F80ABFF").value(), "\x00\x01\x7f\x80\xab\xff"s);
  EXPECT_EQ(HexDecode("").value(), "");
  std::string all;
  for (int b = 0; b < 256; ++b)
    all.push_back(static_cast<char>(b));
  EXPECT_EQ(HexDecode(HexEncode(all)).value(), all);
}

TEST(Hex, RefusesOddLengthsAndNonDigits) {
  const std::string cases[] = {"0", "abc", "0g", "g0", " 00", "00 ", "0x00", "+0", "\x00\x00"s};
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(CodeOf(HexDecode(text)), "hex_invalid");
  }
}

struct Base64Case {
  std::string bytes;
  std::string text;
};

TEST(Base64, EncodesAndDecodesTheRfc4648Vectors) {
  const Base64Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"a", "YQ=="},
      {"\xfb\xff\xbf"s, "+/+/"},
      {"\x00\x00\x00"s, "AAAA"},
      {"\xff\xff\xff\xff"s, "/////w=="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Base64Encode(c.bytes), c.text);
    Result<std::string> decoded = Base64Decode(c.text);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, c.bytes);
  }
}

TEST(Base64, DecodeRefusesAnythingButTheCanonicalPaddedText) {
  const std::string cases[] = {
      "Zg",        // padding missing
      "Zg=",       // length not a multiple of four
      "Zm9vYg",    // padding missing
      "Z===",      // one digit cannot make a byte
      "====",      // padding only
      "Zg==Zg==",  // padding inside the text
      "Zm=v",      // padding before a digit
      "Zm9v\n",    // line break
      "Zm9 v",     // space
      " Zm9v",     // leading space
      "Zm9v====",  // extra padding quantum
      "Zm-_",      // URL-safe alphabet
      "Zm9v.A==",  // byte outside the alphabet
      "YR==",      // non-zero bits after the last byte
      "Zh==",      // non-zero bits after the last byte
      "Zm9=",      // non-zero bits after the last two bytes
      "\x00\x00\x00\x00"s,
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c);
    EXPECT_EQ(CodeOf(Base64Decode(c)), "base64_invalid");
  }
}

TEST(Base64, RoundTripsEveryByteAndLength) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    bytes.push_back(static_cast<char>((i * 151 + 7) & 0xff));
    const std::string text = Base64Encode(bytes);
    ASSERT_EQ(text.size() % 4, 0u);
    Result<std::string> back = Base64Decode(text);
    ASSERT_TRUE(back) << text;
    ASSERT_EQ(*back, bytes);
  }
}

}  // namespace
}  // namespace vantorra::platform
