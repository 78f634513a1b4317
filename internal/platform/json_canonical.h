// The canonical writer of bound records, driven by each record's field table (json_fields.h):
// members in table order under names prepared once per table, text escaped in bulk runs by
// AppendString, all of it put into an Output (json.h). Use it through json_binding.h
// (Canonical, AppendCanonical, StreamCanonical).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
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

Result<void> WriteTime(Output& out, const Time& t);

// Hands the bytes put to `consume(std::string_view)` in pieces of kChunkBytes (a large put
// goes on by itself), so that a text of any size needs no more than one chunk of memory.
template <class Consume>
class ChunkOutput final : public Output {
 public:
  static constexpr std::size_t kChunkBytes = 32 << 10;
  explicit ChunkOutput(Consume& consume)
      : consume_(consume), chunk_(std::make_unique_for_overwrite<char[]>(kChunkBytes)) {
    pos_ = chunk_.get();
    end_ = chunk_.get() + kChunkBytes;
  }
  // Hands on what is left.
  void Drain() {
    if (pos_ != chunk_.get()) consume_(std::string_view(chunk_.get(), pos_ - chunk_.get()));
    pos_ = chunk_.get();
  }

 private:
  void MakeRoom(std::size_t) override { Drain(); }
  void PutLarge(std::string_view s) override {
    Drain();
    if (s.size() < kChunkBytes) {
      std::memcpy(pos_, s.data(), s.size());
      pos_ += s.size();
    } else {
      consume_(s);
    }
  }

  Consume& consume_;
  std::unique_ptr<char[]> chunk_;
};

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

template <class T>
Result<void> WriteAny(Output& out, const T& v);

template <Record R, auto... Z>
Result<void> WriteRecord(Output& out, const R& v, Zeroed<Z...> = {}) {
  using Table = FieldTable<R>;
  static_assert((InTable<R, Z>() && ...),
                "a zeroed member is a member of the record's own field table");
  out.Put('{');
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
       out.Put(Table::Name(I, first));
       first = false;
       result = WriteAny(out, member);
     }()),
     ...);
  }
  (std::make_index_sequence<Table::kCount>{});
  out.Put('}');
  return result;
}

template <class T>
Result<void> WriteAny(Output& out, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    AppendString(out, v);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    AppendInt(out, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    out.Put(v ? std::string_view("true") : std::string_view("false"));
  } else if constexpr (std::is_same_v<T, Time>) {
    return WriteTime(out, v);
  } else if constexpr (std::is_same_v<T, Value>) {
    AppendValue(out, v);
  } else if constexpr (IsOptional<T>::value) {
    if (!v) {
      out.Put("null");
      return {};
    }
    return WriteAny(out, *v);
  } else if constexpr (IsList<T>::value) {
    if (v.IsNull()) {
      out.Put("null");
      return {};
    }
    out.Put('[');
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out.Put(',');
      if (auto r = WriteAny(out, v[i]); !r) return r;
    }
    out.Put(']');
  } else if constexpr (IsMap<T>::value) {
    if (v.IsNull()) {
      out.Put("null");
      return {};
    }
    out.Put('{');
    bool first = true;
    for (const auto& [key, item] : v) {
      if (!first) out.Put(',');
      first = false;
      AppendString(out, key);
      out.Put(':');
      if (auto r = WriteAny(out, item); !r) return r;
    }
    out.Put('}');
  } else if constexpr (Record<T>) {
    return WriteRecord(out, v);
  } else {
    static_assert(sizeof(T) == 0, "type has no JSON binding");
  }
  return {};
}

}  // namespace detail
}  // namespace vantorra::platform::json
