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
#include "internal/platform/json_canonical.h"
#include "internal/platform/json_fields.h"
#include "internal/platform/json_reader.h"
#include "internal/platform/time.h"

namespace vantorra::platform::json {

namespace detail {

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

}  // namespace detail

// Reads an already parsed value into `out` (which is reset first).
template <class T>
Result<void> Bind(const Value& v, T& out, Mode mode = Mode::kLenient) {
  if (auto r = detail::ReadAny(v, out, mode); !r) return Fail(detail::Finish(std::move(r.error())));
  return {};
}

// Parses `text` (one document, no trailing data) and reads it as a T, the parser's events
// going straight into the record (json_reader.h): the same result, code and detail as Parse
// followed by Bind, without the document tree.
template <class T>
Result<T> Read(std::string_view text, const ReadOptions& options = {}) {
  T out{};
  if (auto r = detail::ReadInto(text, options, detail::SlotFor(out, true)); !r) {
    return Fail(std::move(r.error()));
  }
  return out;
}

// Appends the canonical encoding of `v`. Fails with "time_out_of_range" for a time outside
// the years 0 to 9999; `out` then holds a partial text. `out` may be a buffer kept for reuse.
template <class T>
Result<void> AppendCanonical(std::string& out, const T& v) {
  StringOutput o(out);
  return detail::WriteAny(o, v);
}

// Appends the canonical encoding of record `v` with the members named by `zeroed` written as
// their zero values (left out when they are marked kOmit), as if `v` had been copied and those
// members cleared.
template <Record R, auto... Members>
Result<void> AppendCanonical(std::string& out, const R& v, Zeroed<Members...> zeroed) {
  StringOutput o(out);
  return detail::WriteRecord(o, v, zeroed);
}

// Hands the canonical encoding of `v` to `consume(std::string_view)` in consecutive pieces of
// about 32 KiB, so that it never needs to be held whole (a digest). On failure the pieces
// handed on so far are a prefix of the text and the rest is never handed on.
template <class T, class Consume>
Result<void> StreamCanonical(const T& v, Consume&& consume) {
  detail::ChunkOutput<std::remove_reference_t<Consume>> out(consume);
  if (auto r = detail::WriteAny(out, v); !r) return r;
  out.Drain();
  return {};
}

// The canonical encoding of `v`, in a string of exactly its size: the encoding is counted
// first, so that a text of megabytes is never regrown.
template <class T>
Result<std::string> Canonical(const T& v) {
  CountingOutput counted;
  if (auto r = detail::WriteAny(counted, v); !r) return Fail(std::move(r.error()));
  std::string out;
  out.reserve(counted.Count());
  if (auto r = AppendCanonical(out, v); !r) return Fail(std::move(r.error()));
  return out;
}

// An object whose members are written in the order they are added, for digests over ad-hoc
// shapes. Each value is written canonically; the first failure is kept and returned by Encode.
class OrderedObject {
 public:
  template <class T>
  OrderedObject& Add(std::string_view key, const T& value) {
    if (!error_.code().empty()) return *this;
    const bool first = body_.empty();
    StringOutput out(body_);
    if (!first) out.Put(',');
    AppendString(out, key);
    out.Put(':');
    if (auto r = detail::WriteAny(out, value); !r) error_ = std::move(r.error());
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
