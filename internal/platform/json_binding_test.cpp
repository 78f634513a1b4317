#include "internal/platform/json_binding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vantorra::platform::json {
namespace bindingtest {

struct Inner {
  std::string Name;
  std::int64_t Count = 0;
  friend bool operator==(const Inner&, const Inner&) = default;
};
constexpr auto jsonFields(Tag<Inner>) {
  return Fields(Field{"name", &Inner::Name, kOmit}, Field{"count", &Inner::Count, kOmit});
}

struct Outer {
  std::optional<Inner> Maybe;
  List<Inner> Items;
  Map<std::string> Labels;
  Map<Value> Extra;
  std::string Text;
  std::int64_t Number = 0;
  bool Flag = false;
  Time At;
  Inner Always;
  List<std::string> Tags;
  std::optional<std::int64_t> Nullable;
  friend bool operator==(const Outer&, const Outer&) = default;
};
constexpr auto jsonFields(Tag<Outer>) {
  return Fields(Field{"maybe", &Outer::Maybe, kOmit}, Field{"items", &Outer::Items, kOmit},
                Field{"labels", &Outer::Labels}, Field{"extra", &Outer::Extra, kOmit},
                Field{"text", &Outer::Text}, Field{"number", &Outer::Number},
                Field{"flag", &Outer::Flag, kOmit}, Field{"at", &Outer::At, kOmit},
                Field{"always", &Outer::Always, kOmit}, Field{"tags", &Outer::Tags},
                Field{"nullable", &Outer::Nullable});
}

}  // namespace bindingtest

namespace {

using bindingtest::Inner;
using bindingtest::Outer;

std::string RoundTrip(std::string_view doc) {
  Result<Outer> o = Read<Outer>(doc);
  EXPECT_TRUE(o) << doc << ": " << o.error();
  if (!o) return "";
  Result<std::string> out = Canonical(*o);
  EXPECT_TRUE(out);
  return out.value_or("");
}

TEST(JsonBinding, ZeroValueWritesEveryUnomittedMember) {
  EXPECT_EQ(Canonical(Outer{}).value(),
            R"({"labels":null,"text":"","number":0,"at":"0001-01-01T00:00:00Z","always":{},)"
            R"("tags":null,"nullable":null})");
}

TEST(JsonBinding, KeepsAbsentApartFromEmpty) {
  EXPECT_EQ(RoundTrip(R"({"labels":{},"tags":[]})"),
            R"({"labels":{},"text":"","number":0,"at":"0001-01-01T00:00:00Z","always":{},)"
            R"("tags":[],"nullable":null})");
  EXPECT_EQ(RoundTrip(R"({"labels":null,"tags":null,"items":[]})"),
            R"({"labels":null,"text":"","number":0,"at":"0001-01-01T00:00:00Z","always":{},)"
            R"("tags":null,"nullable":null})");
}

TEST(JsonBinding, WritesDeclarationOrderSortedMapsAndPopulatedMembers) {
  Outer o;
  o.Maybe = Inner{"m", 0};
  o.Items = {Inner{"a", 1}, Inner{}};
  o.Labels = {{"zeta", "1"}, {"Alpha", "2"}, {"alpha", "3"}};
  o.Extra = {{"k", Value(Object{{"y", Value(2.50)}, {"x", Value("<")}})}};
  o.Text = "t";
  o.Number = -9223372036854775807 - 1;
  o.Flag = true;
  o.At = Time::Parse("2026-01-02T03:04:05.120+00:00").value();
  o.Tags = {"x"};
  o.Nullable = 7;
  EXPECT_EQ(Canonical(o).value(),
            R"({"maybe":{"name":"m"},"items":[{"name":"a","count":1},{}],)"
            R"("labels":{"Alpha":"2","alpha":"3","zeta":"1"},"extra":{"k":{"x":"\u003c","y":2.5}},)"
            R"("text":"t","number":-9223372036854775808,"flag":true,)"
            R"("at":"2026-01-02T03:04:05.12Z","always":{},"tags":["x"],"nullable":7})");
}

TEST(JsonBinding, LenientReadingMatchesKeysInAnyCaseAndIgnoresUnknownKeys) {
  Result<Outer> o = Read<Outer>(R"({"TEXT":"a","Number":3,"unknown":{"deep":[1]},"text":"b"})");
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->Text, "b");  // the last of the case variants wins
  EXPECT_EQ(o->Number, 3);
}

TEST(JsonBinding, StrictReadingWantsExactKnownKeys) {
  EXPECT_EQ(CodeOf(Read<Outer>(R"({"text":"a","other":1})", {.mode = Mode::kStrict})),
            "json_unknown_field");
  Result<Outer> wrong_case = Read<Outer>(R"({"Text":"a"})", {.mode = Mode::kStrict});
  EXPECT_EQ(CodeOf(wrong_case), "json_unknown_field");
  EXPECT_TRUE(Read<Outer>(R"({"text":"a","always":{"name":"n"}})", {.mode = Mode::kStrict}));
  EXPECT_EQ(CodeOf(Read<Outer>(R"({"always":{"Name":"n"}})", {.mode = Mode::kStrict})),
            "json_unknown_field");
  EXPECT_EQ(CodeOf(Read<Outer>(R"({"text":"a"} x)", {.mode = Mode::kStrict})), "json_invalid");
}

TEST(JsonBinding, TypesAreStrictAndNullReadsAsZero) {
  struct Case {
    std::string doc;
    std::string code;  // "" for success
  };
  const Case cases[] = {
      {R"({"number":1.0})", "json_type_mismatch"},
      {R"({"number":1e2})", "json_type_mismatch"},
      {R"({"number":"12"})", "json_type_mismatch"},
      {R"({"number":9223372036854775808})", "json_type_mismatch"},
      {R"({"number":-9223372036854775809})", "json_type_mismatch"},
      {R"({"number":-0})", ""},
      {R"({"number":null,"text":null,"at":null,"always":null,"flag":null})", ""},
      {R"({"text":true})", "json_type_mismatch"},
      {R"({"flag":"true"})", "json_type_mismatch"},
      {R"({"at":"2026-01-02t03:04:05Z"})", "json_type_mismatch"},
      {R"({"at":1})", "json_type_mismatch"},
      {R"({"items":{}})", "json_type_mismatch"},
      {R"({"items":[1]})", "json_type_mismatch"},
      {R"({"labels":[]})", "json_type_mismatch"},
      {R"({"labels":{"a":1}})", "json_type_mismatch"},
      {R"({"always":"x"})", "json_type_mismatch"},
      {R"({"nullable":"x"})", "json_type_mismatch"},
      {R"([])", "json_type_mismatch"},
      {"{\"text\":\"\xff\"}", "json_invalid"},
  };
  for (const Case& c : cases) {
    Result<Outer> o = Read<Outer>(c.doc);
    EXPECT_EQ(CodeOf(o), c.code) << c.doc;
    if (o) {
      EXPECT_EQ(*o, Outer{}) << c.doc;
    }
  }
}

TEST(JsonBinding, ErrorsNameThePathOfTheBadMember) {
  Result<Outer> o = Read<Outer>(R"({"items":[{},{"count":"x"}]})");
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().detail(), "items[1].count: expected a 64-bit integer, got a string");
}

TEST(JsonBinding, RepeatedRecordKeyReplacesRatherThanMerges) {
  Result<Outer> o = Read<Outer>(R"({"always":{"name":"a","count":1},"always":{"count":2}})");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->Always, (Inner{"", 2}));
}

TEST(JsonBinding, TimeOutsideTheWritableYearsFailsTheEncoding) {
  Outer o;
  o.At = Time::FromUnix(253402300800).value();  // 10000-01-01T00:00:00Z
  EXPECT_EQ(CodeOf(Canonical(o)), "time_out_of_range");
}

// The canonical bytes do not depend on where they go: a string (empty, or already holding text),
// a count, or chunks handed to a consumer, with texts smaller and larger than every buffer.
TEST(JsonBinding, EveryOutputGetsTheSameBytes) {
  for (std::size_t big : {std::size_t{0}, std::size_t{511}, std::size_t{513}, std::size_t{40000},
                          std::size_t{100000}}) {
    Outer o;
    o.Text = std::string(big, 'x') + "<\xe4\xb8\xad\xff>";
    o.Extra = {{"v", Value(Array{Value(std::string(big / 2, '&')), Value(1.5)})}};
    for (int i = 0; i < 3000; ++i)
      o.Items.push_back(Inner{"item-" + std::to_string(i), i});
    const std::string want = Canonical(o).value();
    EXPECT_EQ(want.size(), want.capacity()) << "Canonical allocates exactly once";

    std::string appended = "prefix";
    appended.reserve(1 << 20);
    ASSERT_TRUE(AppendCanonical(appended, o));
    EXPECT_EQ(appended, "prefix" + want);

    std::string streamed;
    std::size_t pieces = 0;
    ASSERT_TRUE(StreamCanonical(o, [&](std::string_view piece) {
      EXPECT_FALSE(piece.empty());
      streamed += piece;
      ++pieces;
    }));
    EXPECT_EQ(streamed, want);
    EXPECT_GE(pieces, want.size() / (64 << 10));
  }
}

TEST(JsonBinding, OrderedObjectWritesMembersInInsertionOrder) {
  Result<std::string> s = OrderedObject()
                              .Add("z", std::string("a&b"))
                              .Add("a", std::int64_t{2})
                              .Add("inner", Inner{"n", 0})
                              .Add("list", List<std::string>::Empty())
                              .Encode();
  EXPECT_EQ(s.value(), R"({"z":"a\u0026b","a":2,"inner":{"name":"n"},"list":[]})");
  EXPECT_EQ(CodeOf(OrderedObject().Add("t", Time::FromUnix(-62200000000).value()).Encode()),
            "time_out_of_range");
}

}  // namespace
}  // namespace vantorra::platform::json
