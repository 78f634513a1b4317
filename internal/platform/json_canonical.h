// The canonical writer of bound records, driven by each record's field table (json_fields.h):
// members in table order under names prepared once per table, text escaped in bulk runs by
// AppendString. Use it through json_binding.h (Canonical, AppendCanonical, StreamCanonical).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "internal/platform/error.h"
#include "internal/platform/json.h"
#include "internal/platform/json_fields.h"
#include "internal/platform/time.h"

namespace vantorra::platform::json {

// Members of a record's own field table written as their zero values, whatever the record
// holds: the signed payloads blank their bookkeeping members this way instead of copying the
// record. `Zeroed<&Workflow::Status, &Workflow::Rollout>{}`.
template <auto... Members>
struct Zeroed {};

namespace detail {

Result<void> WriteTime(std::string& out, const Time& t);

// Where canonical bytes go: a string that receives all of them, or Chunks, which hands them to
// its consumer whenever about kChunkBytes have gathered, between list elements and map entries.
inline std::string& Text(std::string& s) {
  return s;
}
inline void Spill(std::string&) {}

template <class Consume>
class Chunks {
 public:
  static constexpr std::size_t kChunkBytes = 32 << 10;
  explicit Chunks(Consume& consume) : consume_(consume) {}
  std::string& text() { return text_; }
  void Spill() {
    if (text_.size() >= kChunkBytes) Drain();
  }
  void Drain() {
    if (!text_.empty()) consume_(std::string_view(text_));
    text_.clear();
  }

 private:
  Consume& consume_;
  std::string text_;
};
template <class C>
std::string& Text(Chunks<C>& c) {
  return c.text();
}
template <class C>
void Spill(Chunks<C>& c) {
  c.Spill();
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

template <class A, class B>
constexpr bool SameMember(A a, B b) {
  if constexpr (std::is_same_v<A, B>) {
    return a == b;
  } else {
    return false;
  }
}

template <Record R, auto Member>
constexpr bool InTable() {
  bool found = false;
  std::apply([&](const auto&... f) { ((found = found || SameMember(f.member, Member)), ...); },
             FieldTable<R>::fields);
  return found;
}

// The zero value of a member type, written in place of a zeroed member.
template <class M>
const M& ZeroOf() {
  static const M zero{};
  return zero;
}

template <class Out, class T>
Result<void> WriteAny(Out& out, const T& v);

template <class Out, Record R, auto... Z>
Result<void> WriteRecord(Out& out, const R& v, Zeroed<Z...> = {}) {
  using Table = FieldTable<R>;
  static_assert((InTable<R, Z>() && ...),
                "a zeroed member is a member of the record's own field table");
  std::string& text = Text(out);
  text += '{';
  bool first = true;
  Result<void> result;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (([&] {
       if (!result) return;
       constexpr auto f = std::get<I>(Table::fields);
       constexpr bool zeroed = (SameMember(f.member, Z) || ...);
       using M = std::remove_cvref_t<decltype(v.*(f.member))>;
       const M& member = zeroed ? ZeroOf<M>() : v.*(f.member);
       if ((f.flags & kOmit) && OmitIfEmpty(member)) return;
       text.append(Table::Name(I, first));
       first = false;
       result = WriteAny(out, member);
     }()),
     ...);
  }
  (std::make_index_sequence<Table::kCount>{});
  text += '}';
  return result;
}

template <class Out, class T>
Result<void> WriteAny(Out& out, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    AppendString(Text(out), v);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    AppendInt(Text(out), v);
  } else if constexpr (std::is_same_v<T, bool>) {
    Text(out).append(v ? std::string_view("true") : std::string_view("false"));
  } else if constexpr (std::is_same_v<T, Time>) {
    return WriteTime(Text(out), v);
  } else if constexpr (std::is_same_v<T, Value>) {
    AppendValue(Text(out), v);
  } else if constexpr (IsOptional<T>::value) {
    if (!v) {
      Text(out).append("null");
      return {};
    }
    return WriteAny(out, *v);
  } else if constexpr (IsList<T>::value) {
    if (v.IsNull()) {
      Text(out).append("null");
      return {};
    }
    Text(out) += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) Text(out) += ',';
      if (auto r = WriteAny(out, v[i]); !r) return r;
      Spill(out);
    }
    Text(out) += ']';
  } else if constexpr (IsMap<T>::value) {
    if (v.IsNull()) {
      Text(out).append("null");
      return {};
    }
    Text(out) += '{';
    bool first = true;
    for (const auto& [key, item] : v) {
      if (!first) Text(out) += ',';
      first = false;
      AppendString(Text(out), key);
      Text(out) += ':';
      if (auto r = WriteAny(out, item); !r) return r;
      Spill(out);
    }
    Text(out) += '}';
  } else if constexpr (Record<T>) {
    return WriteRecord(out, v);
  } else {
    static_assert(sizeof(T) == 0, "type has no JSON binding");
  }
  return {};
}

}  // namespace detail
}  // namespace vantorra::platform::json
