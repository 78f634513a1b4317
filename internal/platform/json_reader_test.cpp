// The record reader against the reference reading (the document tree, then Bind): hostile and
// edge documents, and every variant of fully populated documents, on records that use every
// member type the field tables allow, large-element lists included.
#include "internal/platform/json_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/platform/json_binding.h"
#include "internal/testing/json_variants.h"

namespace vantorra::platform::json {
namespace readertest {

// Node, Heavy and Holder default their equality, and that compiles to a usable operator only while
// each member type, this one included, has its own.
struct Leaf {
  std::string Name;
  std::int64_t Count = 0;
  friend bool operator==(const Leaf&, const Leaf&) = default;
};
// Tag<Leaf> makes readertest an associated namespace, so an unqualified call from the json
// templates finds this overload. It has to stay in the same namespace as Leaf.
constexpr auto jsonFields(Tag<Leaf>) {
  return Fields(Field{"name", &Leaf::Name, kOmit}, Field{"count", &Leaf::Count, kOmit});
}

struct Node {
  std::optional<Leaf> Maybe;
  List<Leaf> Items;
  Map<std::string> Labels;
  Map<Value> Extra;
  std::string Text;
  std::int64_t Number = 0;
  bool Flag = false;
  Time At;
  Leaf Always;
  List<std::string> Tags;
  std::optional<std::int64_t> Nullable;
  List<List<std::int64_t>> Grid;
  Map<List<std::string>> Groups;
  Map<Leaf> Named;
  std::optional<List<Leaf>> MaybeItems;
  Value Any;
  friend bool operator==(const Node&, const Node&) = default;
};
// A member added to Node needs an entry here and a value in kFullNode, otherwise the variant tests
// pass without touching it.
constexpr auto jsonFields(Tag<Node>) {
  return Fields(Field{"maybe", &Node::Maybe, kOmit}, Field{"items", &Node::Items, kOmit},
                Field{"labels", &Node::Labels}, Field{"extra", &Node::Extra, kOmit},
                Field{"text", &Node::Text}, Field{"number", &Node::Number},
                Field{"flag", &Node::Flag, kOmit}, Field{"at", &Node::At, kOmit},
                Field{"always", &Node::Always, kOmit}, Field{"tags", &Node::Tags},
                Field{"nullable", &Node::Nullable}, Field{"grid", &Node::Grid, kOmit},
                Field{"groups", &Node::Groups, kOmit}, Field{"named", &Node::Named, kOmit},
                Field{"maybe_items", &Node::MaybeItems, kOmit}, Field{"any", &Node::Any, kOmit});
}

// Large enough that lists of it gather in a stage before they are moved into place.
struct Heavy {
  // Both Nodes are held by value, which is where the record gets its size. Moving them behind a
  // pointer would shrink it and could break the kStaged assertion below.
  Node First;
  Node Second;
  std::string Name;
  // Heavy is still incomplete at this point, so List has to accept an incomplete element type.
  List<Heavy> Children;
  friend bool operator==(const Heavy&, const Heavy&) = default;
};
constexpr auto jsonFields(Tag<Heavy>) {
  return Fields(Field{"first", &Heavy::First}, Field{"second", &Heavy::Second},
                Field{"name", &Heavy::Name}, Field{"children", &Heavy::Children, kOmit});
}
// These two assertions pin one element type to each way of building a list. If a size or the
// threshold changes, the build stops instead of both tests quietly running the same path.
static_assert(detail::Ops<List<Heavy>>::kStaged);
static_assert(!detail::Ops<List<Leaf>>::kStaged);

struct Holder {
  List<Heavy> Heavies;
  List<Leaf> Leaves;
  friend bool operator==(const Holder&, const Holder&) = default;
};
constexpr auto jsonFields(Tag<Holder>) {
  return Fields(Field{"heavies", &Holder::Heavies}, Field{"leaves", &Holder::Leaves});
}

}  // namespace readertest

namespace {

using readertest::Heavy;
using readertest::Holder;
using readertest::Node;
using testing::ExpectSameReading;
using testing::ExpectSameReadingOfVariants;

// Fills every member of Node, with edge values where they fit: the lowest 64-bit integer, label
// keys that differ only in case, an empty tag, and null in place of a list in grid and groups. It
// has to read without error, because the Holder test embeds it and asserts success.
const std::string kFullNode =
    R"({"maybe":{"name":"m","count":2},"items":[{"name":"a","count":1},{}],)"
    R"("labels":{"Alpha":"2","alpha":"3"},"extra":{"k":{"x":"<","y":2.5,"z":[null,true]}},)"
    R"("text":"t\u00e9\"\\\n","number":-9223372036854775808,"flag":true,)"
    R"("at":"2026-01-02T03:04:05.12+05:30","always":{"name":"n"},"tags":["x",""],)"
    R"("nullable":7,"grid":[[1,2],[],null],"groups":{"g":["a"],"h":null},)"
    R"("named":{"one":{"count":1}},"maybe_items":[{"name":"b"}],"any":{"deep":[1.25,"s"]}})";

TEST(JsonReader, EveryVariantOfAFullDocumentReadsAsTheTreeDoes) {
  ExpectSameReadingOfVariants<Node>(kFullNode);
}

TEST(JsonReader, ListsOfLargeRecordsReadAsTheTreeDoes) {
  // The innermost {} is heavies[0].children[1].children[0], so one list of large records is still
  // being filled while two outer ones are open.
  const std::string heavy = R"({"first":)" + kFullNode + R"(,"second":{},"name":"h",)" +
                            R"("children":[{"name":"c1"},{"name":"c2","children":[{}]}]})";
  const std::string doc =
      R"({"heavies":[)" + heavy + R"(,{}],"leaves":[{"name":"l"},{"count":3}]})";
  ExpectSameReadingOfVariants<Holder>(doc);
  // Agreement between the two readings would also hold if both lost the same element, so sizes and
  // text are checked directly as well.
  Result<Holder> h = Read<Holder>(doc);
  ASSERT_TRUE(h) << h.error();
  ASSERT_EQ(h->Heavies.size(), 2u);
  EXPECT_EQ(h->Heavies[0].Children[1].Children.size(), 1u);
  // In kFullNode these escapes sit in a raw string and reach the reader undecoded. Here the
  // compiler resolves them, so equality means the reader decoded each one.
  EXPECT_EQ(h->Heavies[0].First.Text, "t\u00e9\"\\\n");
  // Written and read again, the bytes stay.
  const std::string bytes = Canonical(*h).value();
  EXPECT_EQ(Canonical(Read<Holder>(bytes).value()).value(), bytes);
}

TEST(JsonReader, HostileAndEdgeDocumentsReadAsTheTreeDoes) {
  // Each round adds 11 bytes of source that decode to 5 (a, newline, two bytes of é, quote),
  // giving 33000 bytes of document for 15000 bytes of text.
  const std::string long_escaped = [] {
    std::string s;
    for (int i = 0; i < 3000; ++i)
      s += "a\\n\\u00e9\\\"";
    return s;
  }();
  // Seventy arrays go past the 64 levels that Parse accepts by default. The document using them
  // puts them under an unknown member, so the depth limit has to hold for values no field
  // receives.
  std::string deep = "0";
  for (int i = 0; i < 70; ++i)
    deep = "[" + deep + "]";
  // The integer literals straddle the type limits: 9223372036854775807 is the largest signed
  // value, the next one up fits only unsigned, and 18446744073709551616 fits neither.
  const std::vector<std::string> docs = {
      "",
      " ",
      "{",
      "}",
      "[",
      "null",
      "[]",
      "1",
      R"("x")",
      "{} x",
      "{}{}",
      " {} ",
      R"({"text":"x",})",
      R"({"text":"x" "number":1})",
      R"({"text":'x'})",
      // A syntax or number error later in the document wins over an earlier type error.
      R"({"number":"x","text":"\u12"})",
      "{\"number\":\"x\",\"text\":\"\xff\"}",
      R"({"number":"x","unknown":1e400})",
      R"({"number":"x","unknown":[)" + deep + "]}",
      R"({"number":"x","text":"a"} trailing)",
      // Types at every kind of member.
      R"({"number":-0})",
      R"({"number":0.0})",
      R"({"number":1e2})",
      R"({"number":9223372036854775807})",
      R"({"number":9223372036854775808})",
      R"({"number":-9223372036854775809})",
      R"({"number":18446744073709551616})",
      R"({"number":1e-400})",
      R"({"number":-1e-400})",
      R"({"any":-0})",
      R"({"any":1e-400})",
      R"({"any":18446744073709551615})",
      R"({"any":123456789012345678901234567890})",
      R"({"at":"2026-01-02T03:04:05.123456789Z"})",
      R"({"at":"2026-01-02T03:04:05-00:00"})",
      R"({"at":"2026-01-02 03:04:05Z"})",
      R"({"at":""})",
      R"({"at":null})",
      R"({"items":[{"count":1},{"count":"2"}]})",
      R"({"grid":[[1],[2,"x"]]})",
      R"({"groups":{"g":["a",1]}})",
      R"({"named":{"one":{"count":true}}})",
      R"({"maybe_items":[{},{"name":1}]})",
      R"({"maybe":{"name":null,"count":null}})",
      R"({"always":[]})",
      R"({"labels":[]})",
      R"({"tags":{}})",
      R"({"nullable":null})",
      // Keys: escaped, empty, repeated, in other cases, unknown at every depth.
      R"({"te\u0078t":"escaped key"})",
      R"({"":1,"text":"after an empty key"})",
      R"({"TEXT":"a","Text":"b"})",
      R"({"text":"a","text":"b"})",
      R"({"always":{"name":"a","count":1},"always":{"count":2}})",
      R"({"labels":{"a":"1","a":"2"},"labels":{"b":"3"}})",
      R"({"items":[{"NAME":"x","other":{"a":[1,{"b":2}]}}]})",
      R"({"extra":{"k":1,"k":2}})",
      "{\"\\u0000\":1}",
      "{\"\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87\":\"non-ASCII key\"}",
      // Texts the parser hands over in parts.
      R"({"text":")" + long_escaped + R"("})",
      R"({")" + long_escaped + R"(":1})",
      R"({"labels":{")" + long_escaped + R"(":")" + long_escaped + R"("}})",
      R"({"unknown":")" + long_escaped + R"(","number":"x"})",
      R"({"items":[{"other":")" + long_escaped + R"("},{"count":[]}]})",
  };
  for (const std::string& doc : docs) {
    ExpectSameReading<Node>(doc);
    ExpectSameReading<Node>(doc, {.mode = Mode::kStrict});
    // No document here has a top-level key that names a member of Heavy, so this run sends whole
    // values of each kind down the unknown-member path.
    ExpectSameReading<Heavy>(doc);
    ExpectSameReading<Value>(doc);
    // The brackets change what a fragment means: the empty document becomes [], a valid empty
    // list, and { becomes [{], a mismatched close.
    ExpectSameReading<List<Node>>("[" + doc + "]");
  }
}

TEST(JsonReader, LimitsAreTheParsersLimits) {
  ExpectSameReading<Node>(kFullNode, {.max_bytes = kFullNode.size()});
  ExpectSameReading<Node>(kFullNode, {.max_bytes = kFullNode.size() - 1});
  // The comparisons above would also pass if both readings ignored the limit, so the error code is
  // pinned here, and again for depth below.
  EXPECT_EQ(CodeOf(Read<Node>(kFullNode, {.max_bytes = 10})), "json_too_large");
  // kFullNode nests four containers deep at extra.k.z (document, extra, k, z), so the limits run
  // from far too small up to its own depth.
  for (int depth : {0, 1, 2, 3, 4}) {
    ExpectSameReading<Node>(kFullNode, {.max_depth = depth});
    ExpectSameReading<Node>(kFullNode, {.mode = Mode::kStrict, .max_depth = depth});
  }
  EXPECT_EQ(CodeOf(Read<Node>(kFullNode, {.max_depth = 2})), "json_too_deep");
}

TEST(JsonReader, ErrorPathsUseTheDocumentsSpellingOfKeys) {
  // ITEMS and Count match their fields without regard to case, yet the path repeats them as the
  // document writes them. List positions count from zero.
  Result<Node> bad = Read<Node>(R"({"ITEMS":[{},{"Count":"x"}]})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().detail(), "ITEMS[1].Count: expected a 64-bit integer, got a string");
  Result<Node> escaped = Read<Node>(R"({"na\u006Ded":{"k":{"count":1.5}}})");
  ASSERT_FALSE(escaped);
  EXPECT_EQ(escaped.error().detail(), "named.k.count: expected a 64-bit integer, got a number");
  // Strict mode matches case exactly, so Count is unknown although count exists. The grid before
  // it would leave stray indexes in the path if finished lists were not taken off it.
  Result<Node> strict =
      Read<Node>(R"({"grid":[[1]],"named":{"k":{"Count":1}}})", {.mode = Mode::kStrict});
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().code(), "json_unknown_field");
  EXPECT_EQ(strict.error().detail(), "named.k.Count");
}

}  // namespace
}  // namespace vantorra::platform::json
