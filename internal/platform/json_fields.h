// The pieces a record's JSON binding is made of: the absent-aware List and Map, the field
// table (json::Field, json::Fields, found through `jsonFields(json::Tag<R>)`), the reading
// modes, and FieldTable<R>, what the reader and the canonical writer prepare once per table.
// Records are read and written through json_binding.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/platform/ascii.h"
#include "internal/platform/json.h"

namespace vantorra::platform::json {

// A list that remembers whether it was absent (written as null) or present (written as [] when
// empty). A non-empty list is always present.
template <class T>
class List : public std::vector<T> {
  using Base = std::vector<T>;

 public:
  using Base::Base;
  List() = default;
  List(std::initializer_list<T> init) : Base(init), present_(true) {}

  // An empty list that is written as [] rather than null.
  static List Empty() {
    List l;
    l.present_ = true;
    return l;
  }
  bool IsNull() const { return this->empty() && !present_; }
  void MarkPresent() { present_ = true; }
  void SetNull() {
    this->clear();
    present_ = false;
  }

  friend bool operator==(const List& a, const List& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b) && a.IsNull() == b.IsNull();
  }

 private:
  bool present_ = false;
};

// A string-keyed map with the same absent/empty distinction; iterates in key byte order.
template <class V>
class Map : public std::map<std::string, V> {
  using Base = std::map<std::string, V>;

 public:
  using Base::Base;
  Map() = default;
  Map(std::initializer_list<typename Base::value_type> init) : Base(init), present_(true) {}

  static Map Empty() {
    Map m;
    m.present_ = true;
    return m;
  }
  bool IsNull() const { return this->empty() && !present_; }
  void MarkPresent() { present_ = true; }
  void SetNull() {
    this->clear();
    present_ = false;
  }

  friend bool operator==(const Map& a, const Map& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b) && a.IsNull() == b.IsNull();
  }

 private:
  bool present_ = false;
};

enum FieldFlags : unsigned { kAlways = 0, kOmit = 1 };

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  unsigned flags = kAlways;
};
template <class R, class M>
Field(const char*, M R::*) -> Field<R, M>;
template <class R, class M>
Field(const char*, M R::*, unsigned) -> Field<R, M>;

template <class... F>
constexpr std::tuple<F...> Fields(F... fields) {
  return std::tuple<F...>{fields...};
}

template <class T>
struct Tag {};

// A record is a type with a field table: `jsonFields(json::Tag<R>)` found by ADL.
template <class T>
concept Record = requires {
  jsonFields(Tag<T>{});
};

enum class Mode {
  // Keys matched case-insensitively (ASCII), unknown keys ignored.
  kLenient,
  // Keys matched exactly, unknown keys refused with "json_unknown_field".
  kStrict,
};

struct ReadOptions {
  Mode mode = Mode::kLenient;
  std::size_t max_bytes = 0;  // 0: no limit
  int max_depth = 64;
};

// Codes of reading: "json_type_mismatch" (wrong JSON type, an int that is not a 64-bit integer
// literal, an ill-formed time) and "json_unknown_field", besides Parse's codes.
inline constexpr std::string_view kTypeMismatch = "json_type_mismatch";
inline constexpr std::string_view kUnknownField = "json_unknown_field";

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<List<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class T>
struct IsMap<Map<T>> : std::true_type {};

// What the reader and the writer prepare once per field table.
template <Record R>
struct FieldTable {
  static constexpr auto fields = jsonFields(Tag<R>{});
  static constexpr std::size_t kCount = std::tuple_size_v<std::remove_const_t<decltype(fields)>>;

  // A member name the writer can write as it stands between double quotes: printable ASCII
  // without a double quote, a backslash, <, > or &.
  static constexpr bool PlainName(std::string_view key) {
    for (char c : key) {
      if (c < 0x20 || c > 0x7E || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
        return false;
      }
    }
    return true;
  }
  static constexpr bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
  }
  static constexpr std::array<std::string_view, kCount> Keys() {
    std::array<std::string_view, kCount> keys{};
    std::size_t i = 0;
    std::apply([&](const auto&... f) { ((keys[i++] = f.key), ...); }, fields);
    return keys;
  }
  static constexpr std::array<std::string_view, kCount> keys = Keys();

  static constexpr bool NamesArePlainAndDistinct() {
    for (std::size_t i = 0; i < kCount; ++i) {
      if (!PlainName(keys[i])) return false;
      for (std::size_t j = 0; j < i; ++j) {
        if (SameIgnoringCase(keys[i], keys[j])) return false;
      }
    }
    return true;
  }
  // Written without escaping, and matched by at most one field in either reading mode.
  static_assert(NamesArePlainAndDistinct(),
                "member names are printable ASCII needing no escape, distinct ignoring case");

  // `,"key":` for every field in table order, one text; field i's starts at names_at[i].
  static constexpr std::size_t kNamesSize = [] {
    std::size_t n = 0;
    for (std::string_view k : keys)
      n += k.size() + 4;
    return n;
  }();
  static constexpr std::array<char, kNamesSize + 1> names = [] {
    std::array<char, kNamesSize + 1> text{};
    std::size_t at = 0;
    for (std::string_view k : keys) {
      text[at++] = ',';
      text[at++] = '"';
      for (char c : k)
        text[at++] = c;
      text[at++] = '"';
      text[at++] = ':';
    }
    return text;
  }();
  static constexpr std::array<std::size_t, kCount + 1> names_at = [] {
    std::array<std::size_t, kCount + 1> at{};
    for (std::size_t i = 0; i < kCount; ++i)
      at[i + 1] = at[i] + keys[i].size() + 4;
    return at;
  }();

  // Field i's name as written: `"key":`, after a comma unless it is the first member written.
  static std::string_view Name(std::size_t i, bool first) {
    const std::size_t skip = first ? 1 : 0;
    return std::string_view(names.data() + names_at[i] + skip,
                            names_at[i + 1] - names_at[i] - skip);
  }
};

}  // namespace detail
}  // namespace vantorra::platform::json
