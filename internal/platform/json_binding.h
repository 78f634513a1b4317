// Records bound to JSON by one field table that drives both reading and canonical writing.
//
//   struct Spend {
//     std::string Currency;
//     std::int64_t Amount = 0;
//     friend bool operator==(const Spend&, const Spend&) = default;
//   };
//   constexpr auto jsonFields(json::Tag<Spend>) {      // found by argument-dependent lookup
//     return json::Fields(json::Field{"currency", &Spend::Currency},
//                         json::Field{"amount_minor", &Spend::Amount, json::kOmit});
//   }
//   Result<Spend> s = json::Read<Spend>(body);         // lenient: any key case, unknown keys
//   ignored Result<std::string> bytes = json::Canonical(*s);   // the one canonical form
//
// Member types: std::string, std::int64_t, bool, Time, json::Value (any JSON), std::optional<R>
// (absent is null), List<T> and Map<V> (absent null is kept apart from an empty [] or {}), and
// records. A field marked kOmit is left out when it is "", 0, false, absent, or an empty list or
// map; records and times are always written. Map entries are written sorted by key bytes.
#pragma once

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

#include "internal/platform/error.h"
#include "internal/platform/json.h"
#include "internal/platform/time.h"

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

// Leaf details start with ": " so that WithPath can tell them from a path; Finish drops it.
Error Mismatch(std::string_view expected, const Value& got);
Error WithPath(Error e, std::string_view key);
// "[i]", the path step of a list element.
std::string IndexPath(std::size_t i);
Error Finish(Error e);
bool KeyMatches(std::string_view field_key, std::string_view doc_key, Mode mode);
Result<void> ReadScalar(const Value& v, std::string& out);
Result<void> ReadScalar(const Value& v, std::int64_t& out);
Result<void> ReadScalar(const Value& v, bool& out);
Result<void> ReadScalar(const Value& v, Time& out);
Result<void> WriteTime(std::string& out, const Time& t);

template <class T>
Result<void> ReadAny(const Value& v, T& out, Mode mode);

template <Record R>
Result<void> ReadRecord(const Value& v, R& out, Mode mode) {
  out = R{};
  if (v.IsNull()) return {};
  if (!v.IsObject()) return Fail(Mismatch("an object", v));
  static constexpr auto fields = jsonFields(Tag<R>{});
  for (const auto& [key, member] : v.AsObject()) {
    Result<void> result;
    bool matched = std::apply(
        [&](const auto&... f) {
          return ((KeyMatches(f.key, key, mode) &&
                   (result = ReadAny(member, out.*(f.member), mode), true)) ||
                  ...);
        },
        fields);
    if (!matched && mode == Mode::kStrict) return Fail(std::string(kUnknownField), key);
    if (!result) return Fail(WithPath(std::move(result.error()), key));
  }
  return {};
}

template <class T>
Result<void> ReadAny(const Value& v, T& out, Mode mode) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::int64_t> ||
                std::is_same_v<T, bool> || std::is_same_v<T, Time>) {
    return ReadScalar(v, out);
  } else if constexpr (std::is_same_v<T, Value>) {
    out = v;
    return {};
  } else if constexpr (IsOptional<T>::value) {
    if (v.IsNull()) {
      out.reset();
      return {};
    }
    return ReadAny(v, out.emplace(), mode);
  } else if constexpr (IsList<T>::value) {
    out.SetNull();
    if (v.IsNull()) return {};
    if (!v.IsArray()) return Fail(Mismatch("an array", v));
    out.MarkPresent();
    out.reserve(v.AsArray().size());
    for (const Value& item : v.AsArray()) {
      if (auto r = ReadAny(item, out.emplace_back(), mode); !r) {
        return Fail(WithPath(std::move(r.error()), IndexPath(out.size() - 1)));
      }
    }
    return {};
  } else if constexpr (IsMap<T>::value) {
    out.SetNull();
    if (v.IsNull()) return {};
    if (!v.IsObject()) return Fail(Mismatch("an object", v));
    out.MarkPresent();
    for (const auto& [key, item] : v.AsObject()) {
      if (auto r = ReadAny(item, out[key], mode); !r) {
        return Fail(WithPath(std::move(r.error()), key));
      }
    }
    return {};
  } else if constexpr (Record<T>) {
    return ReadRecord(v, out, mode);
  } else {
    static_assert(sizeof(T) == 0, "type has no JSON binding");
  }
}

template <class T>
bool OmitIfEmpty(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return v == 0;
  } else if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_same_v<T, Value>) {
    return v.IsNull();
  } else if constexpr (IsOptional<T>::value) {
    return !v.has_value();
  } else if constexpr (IsList<T>::value || IsMap<T>::value) {
    return v.empty();
  } else {
    return false;  // records and times are always written
  }
}

template <class T>
Result<void> WriteAny(std::string& out, const T& v);

template <Record R>
Result<void> WriteRecord(std::string& out, const R& v) {
  static constexpr auto fields = jsonFields(Tag<R>{});
  out += '{';
  bool first = true;
  Result<void> result;
  std::apply(
      [&](const auto&... f) {
        (([&] {
           if (!result) return;
           const auto& member = v.*(f.member);
           if ((f.flags & kOmit) && OmitIfEmpty(member)) return;
           if (!first) out += ',';
           first = false;
           AppendString(out, f.key);
           out += ':';
           result = WriteAny(out, member);
         }()),
         ...);
      },
      fields);
  out += '}';
  return result;
}

template <class T>
Result<void> WriteAny(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    AppendString(out, v);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    AppendInt(out, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_same_v<T, Time>) {
    return WriteTime(out, v);
  } else if constexpr (std::is_same_v<T, Value>) {
    AppendValue(out, v);
  } else if constexpr (IsOptional<T>::value) {
    if (!v) {
      out += "null";
      return {};
    }
    return WriteAny(out, *v);
  } else if constexpr (IsList<T>::value) {
    if (v.IsNull()) {
      out += "null";
      return {};
    }
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      if (auto r = WriteAny(out, v[i]); !r) return r;
    }
    out += ']';
  } else if constexpr (IsMap<T>::value) {
    if (v.IsNull()) {
      out += "null";
      return {};
    }
    out += '{';
    bool first = true;
    for (const auto& [key, item] : v) {
      if (!first) out += ',';
      first = false;
      AppendString(out, key);
      out += ':';
      if (auto r = WriteAny(out, item); !r) return r;
    }
    out += '}';
  } else if constexpr (Record<T>) {
    return WriteRecord(out, v);
  } else {
    static_assert(sizeof(T) == 0, "type has no JSON binding");
  }
  return {};
}

}  // namespace detail

// Reads an already parsed value into `out` (which is reset first).
template <class T>
Result<void> Bind(const Value& v, T& out, Mode mode = Mode::kLenient) {
  if (auto r = detail::ReadAny(v, out, mode); !r) return Fail(detail::Finish(std::move(r.error())));
  return {};
}

// Parses `text` (one document, no trailing data) and reads it as a T.
template <class T>
Result<T> Read(std::string_view text, const ReadOptions& options = {}) {
  Result<Value> doc = Parse(text, {.max_bytes = options.max_bytes, .max_depth = options.max_depth});
  if (!doc) return Fail(std::move(doc.error()));
  T out{};
  if (auto r = Bind(*doc, out, options.mode); !r) return Fail(std::move(r.error()));
  return out;
}

// Appends the canonical encoding of `v`. Fails with "time_out_of_range" for a time outside
// the years 0 to 9999; `out` then holds a partial text.
template <class T>
Result<void> AppendCanonical(std::string& out, const T& v) {
  return detail::WriteAny(out, v);
}

// The canonical encoding of `v`.
template <class T>
Result<std::string> Canonical(const T& v) {
  std::string out;
  if (auto r = detail::WriteAny(out, v); !r) return Fail(std::move(r.error()));
  return out;
}

// An object whose members are written in the order they are added, for digests over ad-hoc
// shapes. Each value is written canonically; the first failure is kept and returned by Encode.
class OrderedObject {
 public:
  template <class T>
  OrderedObject& Add(std::string_view key, const T& value) {
    if (!error_.code().empty()) return *this;
    if (!body_.empty()) body_ += ',';
    AppendString(body_, key);
    body_ += ':';
    if (auto r = detail::WriteAny(body_, value); !r) error_ = std::move(r.error());
    return *this;
  }

  Result<std::string> Encode() const {
    if (!error_.code().empty()) return Fail(error_);
    return "{" + body_ + "}";
  }

 private:
  std::string body_;
  Error error_;
};

}  // namespace vantorra::platform::json
