// Holding the record reader (json::Read, which binds the parser's events straight to the
// records) to the results of binding the parsed document (json::Parse, then json::Bind): the
// same value, or the same code and detail. JsonVariants gives the documents near a given one to
// try: at every member and element its value replaced by one of each JSON kind, and at every
// member its key re-cased, repeated with another value or joined by an unknown key.
// Header-only, so that the tests of any package can use it.
//
//   for (const std::string& doc : testing::JsonVariants(golden))
//     testing::ExpectSameReading<Workflow>(doc);
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/json.h"
#include "internal/platform/json_binding.h"

namespace vantorra::testing {

namespace json_variants_detail {

namespace json = platform::json;

// Every way a value may arrive where another kind is expected, including the number forms that
// only some targets take and an ill-formed time.
inline std::vector<json::Value> Replacements() {
  return {json::Value(),
          json::Value(true),
          json::Value(std::int64_t{-7}),
          json::Value(std::uint64_t{18446744073709551615u}),
          json::Value(1.5),
          json::Value("x"),
          json::Value("2026-01-02T03:04:05.5+01:00"),
          json::Value("2026-13-02T03:04:05Z"),
          json::Value(json::Array{}),
          json::Value(json::Array{json::Value(1), json::Value("a")}),
          json::Value(json::Object{}),
          json::Value(json::Object{{"k", json::Value("v")}})};
}

// Writes `v` keeping its members in document order and repeated keys (AppendValue sorts them).
inline void AppendInOrder(std::string& out, const json::Value& v) {
  if (v.IsObject()) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : v.AsObject()) {
      if (!first) out += ',';
      first = false;
      json::AppendString(out, key);
      out += ':';
      AppendInOrder(out, member);
    }
    out += '}';
  } else if (v.IsArray()) {
    out += '[';
    for (std::size_t i = 0; i < v.AsArray().size(); ++i) {
      if (i) out += ',';
      AppendInOrder(out, v.AsArray()[i]);
    }
    out += ']';
  } else {
    json::AppendValue(out, v);
  }
}

inline std::string InOrder(const json::Value& v) {
  std::string out;
  AppendInOrder(out, v);
  return out;
}

// Calls `visit(node)` on every value of the tree rooted at `node`, each a place to vary.
template <class Visit>
void EachNode(json::Value& node, Visit& visit) {
  visit(node);
  if (node.IsObject()) {
    for (auto& member : node.AsObject())
      EachNode(member.second, visit);
  } else if (node.IsArray()) {
    for (json::Value& item : node.AsArray())
      EachNode(item, visit);
  }
}

}  // namespace json_variants_detail

// The variants of `doc` (which must parse), `doc` itself first, each as JSON text.
inline std::vector<std::string> JsonVariants(std::string_view doc) {
  namespace d = json_variants_detail;
  namespace json = platform::json;
  json::Value root = json::Parse(doc).value();
  std::vector<std::string> out = {std::string(doc)};
  const std::vector<json::Value> replacements = d::Replacements();
  // Each variant changes one place of a copy: the visitor changes the node in place, records
  // the document, and restores the node.
  auto visit = [&](json::Value& node) {
    const json::Value kept = node;
    for (const json::Value& r : replacements) {
      node = r;
      out.push_back(d::InOrder(root));
    }
    node = kept;
    if (!node.IsObject()) return;
    json::Object& members = node.AsObject();
    for (std::size_t i = 0; i < members.size(); ++i) {
      const std::string key = members[i].first;
      std::string upper = key;
      for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      members[i].first = upper;
      out.push_back(d::InOrder(root));
      members[i].first = key;
      // The key again after its member, with another value.
      members.insert(members.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                     {key, json::Value(json::Object{})});
      out.push_back(d::InOrder(root));
      members.erase(members.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
    members.emplace_back("unknown_member", json::Value(json::Array{json::Value(1.5)}));
    out.push_back(d::InOrder(root));
    members.pop_back();
  };
  d::EachNode(root, visit);
  return out;
}

// Reads `doc` both ways and expects the same outcome: equal records with equal canonical bytes,
// or the same error code and detail.
template <class T>
void ExpectSameReading(std::string_view doc, const platform::json::ReadOptions& options = {}) {
  namespace json = platform::json;
  const platform::Result<T> direct = json::Read<T>(doc, options);
  platform::Result<T> tree = [&]() -> platform::Result<T> {
    platform::Result<json::Value> v =
        json::Parse(doc, {.max_bytes = options.max_bytes, .max_depth = options.max_depth});
    if (!v) return platform::Fail(v.error());
    T out{};
    if (platform::Result<void> r = json::Bind(*v, out, options.mode); !r) {
      return platform::Fail(r.error());
    }
    return out;
  }();
  const bool strict = options.mode == json::Mode::kStrict;
  ASSERT_EQ(direct.has_value(), tree.has_value())
      << (strict ? "strict: " : "lenient: ") << doc << "\n"
      << (direct ? tree.error().ToString() : direct.error().ToString());
  if (direct) {
    EXPECT_TRUE(*direct == *tree) << doc;
    EXPECT_EQ(json::Canonical(*direct).value_or("?"), json::Canonical(*tree).value_or("?")) << doc;
  } else {
    EXPECT_EQ(direct.error().code(), tree.error().code()) << doc;
    EXPECT_EQ(direct.error().detail(), tree.error().detail()) << doc;
  }
}

// ExpectSameReading of every variant of `doc`, in both reading modes.
template <class T>
void ExpectSameReadingOfVariants(std::string_view doc) {
  for (const std::string& variant : JsonVariants(doc)) {
    ExpectSameReading<T>(variant);
    ExpectSameReading<T>(variant, {.mode = platform::json::Mode::kStrict});
  }
}

}  // namespace vantorra::testing
