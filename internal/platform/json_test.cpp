#include "internal/platform/json.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "internal/platform/utf8.h"

namespace vantorra::platform::json {
namespace {

std::string Str(std::string_view s) {
  std::string out;
  AppendString(out, s);
  return out;
}

std::string Js(double d) {
  std::string out;
  AppendJsNumber(out, d);
  return out;
}

std::string Canon(std::string_view doc) {
  Result<Value> v = Parse(doc);
  EXPECT_TRUE(v.has_value()) << doc;
  std::string out;
  if (v) AppendValue(out, *v);
  return out;
}

TEST(JsonParse, ReadsEveryKindWithNumbersAsLiteralsSay) {
  Result<Value> v = Parse(R"( {"a":[1,-2,18446744073709551615,1.5,1e2,-0,true,null,"x"]} )");
  ASSERT_TRUE(v) << v.error();
  const Array& a = v->Find("a")->AsArray();
  EXPECT_EQ(a[0].kind(), Value::Kind::kInt);
  EXPECT_EQ(a[1].AsInt(), -2);
  EXPECT_EQ(a[2].kind(), Value::Kind::kUint);
  EXPECT_EQ(a[3].kind(), Value::Kind::kDouble);
  EXPECT_EQ(a[4].kind(), Value::Kind::kDouble);
  EXPECT_EQ(a[5].kind(), Value::Kind::kInt);
  EXPECT_EQ(a[5].AsInt(), 0);
  EXPECT_TRUE(a[6].AsBool());
  EXPECT_TRUE(a[7].IsNull());
  EXPECT_EQ(a[8].AsString(), "x");
}

TEST(JsonParse, KeepsDuplicateKeysAndFindsTheLast) {
  Result<Value> v = Parse(R"({"k":1,"k":2})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->AsObject().size(), 2u);
  EXPECT_EQ(v->Find("k")->AsInt(), 2);
}

TEST(JsonParse, RefusesBadDocuments) {
  struct Case {
    std::string doc;
    std::string code;
  };
  const Case cases[] = {
      {"", "json_invalid"},
      {"{", "json_invalid"},
      {"{} {}", "json_invalid"},
      {"[1] x", "json_invalid"},
      {"{'a':1}", "json_invalid"},
      {"[1,]", "json_invalid"},
      {"\"\xff\"", "json_invalid"},
      {"\"\xc0\xaf\"", "json_invalid"},
      {"\"\xed\xa0\x80\"", "json_invalid"},
      {"NaN", "json_invalid"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodeOf(Parse(c.doc)), c.code) << c.doc;
  }
}

TEST(JsonParse, EnforcesSizeAndDepthLimits) {
  EXPECT_EQ(CodeOf(Parse("[1,2,3]", {.max_bytes = 6})), "json_too_large");
  EXPECT_TRUE(Parse("[1,2,3]", {.max_bytes = 7}));

  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(Parse(nested(64)));
  EXPECT_EQ(CodeOf(Parse(nested(65))), "json_too_deep");
  // Hostile nesting fails cleanly instead of exhausting the stack.
  EXPECT_EQ(CodeOf(Parse(nested(100000))), "json_too_deep");
}

TEST(JsonParse, ReadsEachDecimalLiteralAsTheNearestDouble) {
  // Literals a parser that is off by an ulp or two misreads; the canonical writer's shortest
  // form must read back to the same double, or a free-form value's canonical bytes change.
  struct Case {
    std::string literal;
    std::string canonical;
  };
  const std::vector<Case> cases = {
      {"6.8e31", "6.8e+31"},
      {"-28236e-24", "-2.8236e-20"},
      {"-1.9934908051011654e+189", "-1.9934908051011654e+189"},
      {"1.1430767782883795e-192", "1.1430767782883795e-192"},
      {"1.9162297225132058e+173", "1.9162297225132058e+173"},
      {"-2.9576661961133885e-8", "-2.9576661961133885e-8"},
      {"-6.127762405875632e-12", "-6.127762405875632e-12"},
      {"6.56472321010405e-25", "6.56472321010405e-25"},
      {"2.1588203226103398e+58", "2.1588203226103398e+58"},
      {"-9.314398656679583e+302", "-9.314398656679583e+302"},
      {"9.28649177210066e+204", "9.28649177210066e+204"},
      {"2.2250738585072011e-308", "2.225073858507201e-308"},  // just below the smallest normal
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"5e-324", "5e-324"},
      {"0.1", "0.1"},
      {"1.0", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    Result<Value> v = Parse(c.literal);
    ASSERT_TRUE(v) << v.error();
    ASSERT_EQ(v->kind(), Value::Kind::kDouble);
    double exact = 0;
    std::from_chars(c.literal.data(), c.literal.data() + c.literal.size(), exact);
    EXPECT_EQ(v->AsDouble(), exact);
    EXPECT_EQ(Canon(c.literal), c.canonical);
    EXPECT_EQ(Canon(c.canonical), c.canonical);  // the shortest form round-trips
  }
}

TEST(JsonParse, RefusesNumbersBeyondTheDoubleRangeAndReadsUnderflowAsZero) {
  for (std::string_view doc : {"1e400", "-1e400", "[1.7976931348623159e308]", "{\"v\":1e309}",
                               "1e999999999", "1000e306", "0.00001e314"}) {
    EXPECT_EQ(CodeOf(Parse(doc)), "json_invalid") << doc;
  }
  for (std::string_view doc :
       {"1e-400", "-1e-400", "2e-324", "0.0001e-320", "1e-999999999", "0e999999", "-0.0e-999"}) {
    SCOPED_TRACE(doc);
    Result<Value> v = Parse(doc);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->ToDouble(), 0.0);
    EXPECT_EQ(std::signbit(v->ToDouble()), doc.starts_with('-'));
    EXPECT_EQ(Canon(doc), "0");
  }
}

TEST(JsonWrite, EscapesPerTheCanonicalTable) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"<a>&", R"("\u003ca\u003e\u0026")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"\xe2\x80\xa7", "\"\xe2\x80\xa7\""},
      {"é中😀", "\"é中😀\""},
      {"a\xffz", R"("a\ufffdz")"},
      {"\xe4\xb8", R"("\ufffd\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"/", R"("/")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Str(c.in), c.out) << c.in;
  }
}

// The escaping rules one byte at a time, as plainly as they can be written: the reference the
// bulk writer (eight bytes at a time, valid characters kept in runs) must agree with.
std::string ReferenceString(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    char hex[8];
    if (c >= 0x80) {
      const std::size_t n = Utf8SequenceLength(s.substr(i));
      if (n == 0) {
        out += "\\ufffd";
        ++i;
      } else if (s.substr(i, 3) == "\xe2\x80\xa8" || s.substr(i, 3) == "\xe2\x80\xa9") {
        out += s[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
        i += 3;
      } else {
        out += s.substr(i, n);
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == '<' || c == '>' || c == '&') {
          std::snprintf(hex, sizeof hex, "\\u%04x", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out + "\"";
}

TEST(JsonWrite, BulkEscapingAgreesWithTheByteByByteRules) {
  // Pieces that sit on every path of the writer: plain runs longer and shorter than eight bytes,
  // every escape, valid characters of each length, the separators, and broken sequences.
  const std::string pieces[] = {
      "a",
      "plain ascii text",
      "0123456",
      "\"",
      "\\",
      "\n",
      "\t",
      std::string(1, '\0'),
      "\x1f",
      "\x7f",
      "<",
      ">",
      "&",
      "\xc3\xa9",
      "\xe4\xb8\xad",
      "\xf0\x9f\x98\x80",
      "\xe2\x80\xa8",
      "\xe2\x80\xa9",
      "\xe2\x80\xa7",
      "\xff",
      "\xc0\xaf",
      "\xe4\xb8",
      "\xed\xa0\x80",
      "\xf4\x90\x80\x80",
      "\xe0\xa4",
      "\xf0\x9f",
      "\x80",
      "\xc3",
  };
  std::uint64_t state = 0x9e3779b97f4a7c15u;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int round = 0; round < 4000; ++round) {
    std::string s;
    const std::size_t count = next() % 12;
    for (std::size_t k = 0; k < count; ++k)
      s += pieces[next() % std::size(pieces)];
    // Cut at any byte, so that sequences also end cut short at the end of the text.
    if (!s.empty() && next() % 3 == 0) s.resize(next() % s.size());
    ASSERT_EQ(Str(s), ReferenceString(s)) << "round " << round;
    std::string appended = "prefix";
    AppendString(appended, s);
    ASSERT_EQ(appended, "prefix" + ReferenceString(s));
  }
}

TEST(JsonWrite, NumbersAsJavaScriptWritesThem) {
  struct Case {
    double in;
    std::string out;
  };
  const Case cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-1.5, "-1.5"},
      {100, "100"},
      {0.1, "0.1"},
      {0.000001, "0.000001"},
      {0.0000001, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.25e21, "1.25e+21"},
      {9007199254740993.0, "9007199254740992"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Js(c.in), c.out) << c.in;
  }
}

TEST(JsonWrite, FreeFormValuesSortKeysAndUseJavaScriptNumbers) {
  EXPECT_EQ(
      Canon(R"( { "b" : [ 1.0, 1e2, -0, 12345678901234567890 ], "a" : {"z":null,"Z":true},
                        "\u00e9":"x", "b2":"<" } )"),
      R"({"a":{"Z":true,"z":null},"b":[1,100,0,12345678901234567000],"b2":"\u003c","é":"x"})");
  // Of duplicate keys the last one wins, wherever the others stand.
  EXPECT_EQ(Canon(R"({"k":1,"a":0,"k":2})"), R"({"a":0,"k":2})");
}

}  // namespace
}  // namespace vantorra::platform::json
