// The record reader: the parser's events bound straight to the targets the field tables name,
// with no document tree in between (free-form json::Value members still get their own tree).
// Use it through json::Read (json_binding.h); its results and codes are those of binding the
// parsed document (json::Bind), which the tests hold it to.
//
// Each target type has a table of operations (SlotOps) saying how a scalar, or the start of an
// object or array, is taken into it; an open object or array is a Frame whose FrameOps say
// where its next member or element goes. The operations of records, lists, maps and optionals
// are generated here from the field tables; those of texts, numbers, booleans, times,
// free-form values and skipped values live in json_reader.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/platform/ascii.h"
#include "internal/platform/error.h"
#include "internal/platform/json.h"
#include "internal/platform/json_fields.h"
#include "internal/platform/time.h"

namespace vantorra::platform::json::detail {

class Reader;
struct Frame;

// One scalar arriving for a target.
struct Scalar {
  Value::Kind kind = Value::Kind::kNull;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
  std::string_view s{};
};

struct SlotOps;

// Where one value goes: its target, how the target takes values, and whether the target is
// still as constructed (a record that is need not be reset before it is read).
struct Slot {
  void* target = nullptr;
  const SlotOps* ops = nullptr;
  bool fresh = false;
};

// How values arriving for a target of one type are taken.
struct SlotOps {
  void (*scalar)(Reader&, const Slot& slot, const Scalar& value);
  void (*object)(Reader&, const Slot& slot);  // an object begins
  void (*array)(Reader&, const Slot& slot);   // an array begins
};

// What an open container adds to the path of an error inside it.
enum class PathStep { kKey, kIndex, kNone };

// How an open object or array takes its members or elements.
struct FrameOps {
  PathStep path;
  // Objects: set `next` to where the value of the member named `key` goes.
  void (*key)(Reader&, Frame&, std::string_view key);
  // Arrays: where the next element goes.
  Slot (*element)(Frame&);
  // When the container closes, if not null.
  void (*end)(Reader&, Frame&) = nullptr;
};

// Elements gathered while their array is open (see Ops<List<T>>).
struct Stage {
  virtual ~Stage() = default;
};

struct Frame {
  const FrameOps* ops = nullptr;
  void* target = nullptr;
  Slot next;               // objects: where the value of the member whose key came last goes
  std::size_t index = 0;   // lists: the current element; records: where the next key is sought
  std::uint64_t seen = 0;  // records: the fields read so far
  Stage* stage = nullptr;  // lists of large elements: where they gather
  // Records and maps: the document's spelling of the current key (Key()): a view of the input
  // text or of the map's own key, or else a copy in key_text.
  std::string_view key;
  std::string key_text;
  bool key_copied = false;
  std::string_view Key() const { return key_copied ? std::string_view(key_text) : key; }
};

// Reads one document's events into a root target. After the first refusal every later event
// is ignored; the parser still reads to the end, so a syntax error further on wins over it.
class Reader {
 public:
  // `input` is the text being parsed: keys that lie in it are not copied.
  Reader(Slot root, Mode mode, std::string_view input) : mode_(mode), root_(root), input_(input) {}

  Mode mode() const { return mode_; }
  // Opens a container whose members or elements `ops` place.
  Frame& Push(const FrameOps* ops, void* target);
  // A stage for the container about to open; it lives until CloseStage or the end of reading.
  template <class S>
  S& OpenStage() {
    stages_.push_back(std::make_unique<S>());
    return static_cast<S&>(*stages_.back());
  }
  // Drops the innermost stage.
  void CloseStage() { stages_.pop_back(); }
  // Refuses the value now arriving: `leaf` under the path of every open container.
  void Refuse(Error leaf);
  // Keeps `key` as frame `f`'s current key, for the paths of errors inside its value.
  void KeepKey(Frame& f, std::string_view key) {
    const std::less<const char*> before;
    if (!before(key.data(), input_.data()) &&
        !before(input_.data() + input_.size(), key.data() + key.size())) {
      f.key = key;
      f.key_copied = false;
    } else {
      f.key_text.assign(key);
      f.key_copied = true;
    }
  }
  // Refuses the key just read in the innermost object (strict reading).
  void RefuseKey(std::string_view key);
  bool failed() const { return failed_; }
  Error& error() { return error_; }

  // The parser's events.
  void Null() { Take({.kind = Value::Kind::kNull}); }
  void Bool(bool b) { Take({.kind = Value::Kind::kBool, .b = b}); }
  void Int(std::int64_t i) { Take({.kind = Value::Kind::kInt, .i = i}); }
  void Uint(std::uint64_t u) { Take({.kind = Value::Kind::kUint, .u = u}); }
  void Double(double d) { Take({.kind = Value::Kind::kDouble, .d = d}); }
  void String(std::string_view s) { Take({.kind = Value::Kind::kString, .s = s}); }
  void Key(std::string_view k) {
    if (failed_) return;
    Frame& f = frames_[depth_ - 1];
    f.ops->key(*this, f, k);
  }
  void BeginObject() {
    if (failed_) return;
    const Slot s = Next();
    s.ops->object(*this, s);
  }
  void BeginArray() {
    if (failed_) return;
    const Slot s = Next();
    s.ops->array(*this, s);
  }
  void EndObject() { Close(); }
  void EndArray() { Close(); }

 private:
  // Where the value now arriving goes.
  Slot Next() {
    if (depth_ == 0) return root_;
    Frame& f = frames_[depth_ - 1];
    return f.ops->element != nullptr ? f.ops->element(f) : f.next;
  }
  void Close() {
    if (failed_) return;
    Frame& f = frames_[depth_ - 1];
    if (f.ops->end != nullptr) f.ops->end(*this, f);
    --depth_;
  }
  void Take(const Scalar& value) {
    if (failed_) return;
    const Slot s = Next();
    s.ops->scalar(*this, s, value);
  }
  // `e` under the path steps of the `open` outermost containers.
  Error UnderPath(Error e, std::size_t open) const;

  Mode mode_;
  Slot root_;
  std::string_view input_;
  // Frames are kept when their container closes, so that their key texts keep their storage.
  std::vector<Frame> frames_;
  std::size_t depth_ = 0;
  std::vector<std::unique_ptr<Stage>> stages_;
  bool failed_ = false;
  Error error_;
};

// Leaf details start with ": " (see WithPath in json_binding.h).
Error Mismatch(std::string_view expected, Value::Kind got);

// The field whose key is `key` among `count` keys, looking first at `hint`; `count` when none
// matches (exactly, or ignoring ASCII case in lenient reading).
inline std::size_t FindField(const std::string_view* keys, std::size_t count, std::string_view key,
                             Mode mode, std::size_t hint) {
  std::size_t i = hint < count ? hint : 0;
  for (std::size_t n = 0; n < count; ++n, i = i + 1 < count ? i + 1 : 0) {
    const std::string_view k = keys[i];
    if (k.size() != key.size()) continue;
    if (k == key) return i;
    if (mode == Mode::kLenient && EqualsIgnoreAsciiCase(k, key)) return i;
  }
  return count;
}

extern const SlotOps kStringOps;
extern const SlotOps kIntOps;
extern const SlotOps kBoolOps;
extern const SlotOps kTimeOps;
extern const SlotOps kValueOps;
extern const SlotOps kSkipOps;

// Ops<T>::slot: the operations of targets of type T.
template <class T>
struct Ops {
  static_assert(sizeof(T) == 0, "type has no JSON binding");
};

template <class T>
Slot SlotFor(T& target, bool fresh) {
  return {&target, Ops<T>::slot, fresh};
}

template <>
struct Ops<std::string> {
  static constexpr const SlotOps* slot = &kStringOps;
};
template <>
struct Ops<std::int64_t> {
  static constexpr const SlotOps* slot = &kIntOps;
};
template <>
struct Ops<bool> {
  static constexpr const SlotOps* slot = &kBoolOps;
};
template <>
struct Ops<Time> {
  static constexpr const SlotOps* slot = &kTimeOps;
};
template <>
struct Ops<Value> {
  static constexpr const SlotOps* slot = &kValueOps;
};

// Absent for null; anything else is read into a fresh T.
template <class T>
struct Ops<std::optional<T>> {
  static Slot Emplaced(const Slot& s) {
    return SlotFor(static_cast<std::optional<T>*>(s.target)->emplace(), true);
  }
  static void OnScalar(Reader& r, const Slot& s, const Scalar& v) {
    if (v.kind == Value::Kind::kNull) {
      static_cast<std::optional<T>*>(s.target)->reset();
      return;
    }
    Ops<T>::slot->scalar(r, Emplaced(s), v);
  }
  static void OnObject(Reader& r, const Slot& s) { Ops<T>::slot->object(r, Emplaced(s)); }
  static void OnArray(Reader& r, const Slot& s) { Ops<T>::slot->array(r, Emplaced(s)); }
  static constexpr SlotOps ops{&OnScalar, &OnObject, &OnArray};
  static constexpr const SlotOps* slot = &ops;
};

// Null for null, present for an array (even an empty one). Elements of several KiB (a
// workflow's steps) gather in a stage while the array is open and are moved into the list
// once, at its exact size, instead of being relocated each time the list grows.
template <class T>
struct Ops<List<T>> {
  static constexpr bool kStaged = sizeof(T) >= 1024;
  struct Gathered : Stage {
    std::deque<T> items;
  };

  static void OnScalar(Reader& r, const Slot& s, const Scalar& v) {
    if (v.kind == Value::Kind::kNull) {
      static_cast<List<T>*>(s.target)->SetNull();
      return;
    }
    r.Refuse(Mismatch("an array", v.kind));
  }
  static void OnObject(Reader& r, const Slot&) {
    r.Refuse(Mismatch("an array", Value::Kind::kObject));
  }
  static void OnArray(Reader& r, const Slot& s) {
    auto& l = *static_cast<List<T>*>(s.target);
    l.SetNull();
    l.MarkPresent();
    Frame& f = r.Push(&frame, s.target);
    if constexpr (kStaged) f.stage = &r.OpenStage<Gathered>();
  }
  static Slot Element(Frame& f) {
    if constexpr (kStaged) {
      auto& items = static_cast<Gathered*>(f.stage)->items;
      f.index = items.size();
      return SlotFor(items.emplace_back(), true);
    } else {
      auto& l = *static_cast<List<T>*>(f.target);
      f.index = l.size();
      return SlotFor(l.emplace_back(), true);
    }
  }
  static void End(Reader& r, Frame& f) {
    auto& l = *static_cast<List<T>*>(f.target);
    auto& items = static_cast<Gathered*>(f.stage)->items;
    l.reserve(items.size());
    for (T& item : items)
      l.push_back(std::move(item));
    r.CloseStage();
  }
  static constexpr SlotOps ops{&OnScalar, &OnObject, &OnArray};
  static constexpr const SlotOps* slot = &ops;
  static constexpr FrameOps frame{PathStep::kIndex, nullptr, &Element, kStaged ? &End : nullptr};
};

// Null for null, present for an object; a repeated key reads its value again.
template <class V>
struct Ops<Map<V>> {
  static void OnScalar(Reader& r, const Slot& s, const Scalar& v) {
    if (v.kind == Value::Kind::kNull) {
      static_cast<Map<V>*>(s.target)->SetNull();
      return;
    }
    r.Refuse(Mismatch("an object", v.kind));
  }
  static void OnObject(Reader& r, const Slot& s) {
    auto& m = *static_cast<Map<V>*>(s.target);
    m.SetNull();
    m.MarkPresent();
    r.Push(&frame, s.target);
  }
  static void OnArray(Reader& r, const Slot&) {
    r.Refuse(Mismatch("an object", Value::Kind::kArray));
  }
  static void OnKey(Reader&, Frame& f, std::string_view key) {
    auto [entry, inserted] = static_cast<Map<V>*>(f.target)->try_emplace(std::string(key));
    f.key = entry->first;
    f.key_copied = false;
    f.next = SlotFor(entry->second, inserted);
  }
  static constexpr SlotOps ops{&OnScalar, &OnObject, &OnArray};
  static constexpr const SlotOps* slot = &ops;
  static constexpr FrameOps frame{PathStep::kKey, &OnKey, nullptr};
};

// A record starts from its zero value (null leaves it there); each member is read into the
// field its key names, unknown keys skipped (lenient) or refused (strict).
template <class R>
requires Record<R>
struct Ops<R> {
  using Table = FieldTable<R>;

  // The slot of field `i` of the record at `record`, chosen among the fields inline.
  static Slot FieldSlot(std::size_t i, void* record, bool fresh) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      Slot slot;
      (void)((i == I &&
              (slot = SlotFor(static_cast<R*>(record)->*(std::get<I>(Table::fields).member), fresh),
               true)) ||
             ...);
      return slot;
    }
    (std::make_index_sequence<Table::kCount>{});
  }

  static void OnScalar(Reader& r, const Slot& s, const Scalar& v) {
    if (v.kind == Value::Kind::kNull) {
      if (!s.fresh) *static_cast<R*>(s.target) = R{};
      return;
    }
    r.Refuse(Mismatch("an object", v.kind));
  }
  static void OnObject(Reader& r, const Slot& s) {
    if (!s.fresh) *static_cast<R*>(s.target) = R{};
    r.Push(&frame, s.target);
  }
  static void OnArray(Reader& r, const Slot&) {
    r.Refuse(Mismatch("an object", Value::Kind::kArray));
  }
  static void OnKey(Reader& r, Frame& f, std::string_view key) {
    const std::size_t i = FindField(Table::keys.data(), Table::kCount, key, r.mode(), f.index);
    if (i == Table::kCount) {
      if (r.mode() == Mode::kStrict) {
        r.RefuseKey(key);
      } else {
        f.next = {nullptr, &kSkipOps, true};
      }
      return;
    }
    f.index = i + 1;  // members mostly come in table order
    r.KeepKey(f, key);
    // A member is as constructed until its key comes a second time (the record was fresh or
    // reset when its object began). Records of more than 64 fields always reset theirs.
    bool fresh = false;
    if constexpr (Table::kCount <= 64) {
      const std::uint64_t bit = std::uint64_t{1} << i;
      fresh = (f.seen & bit) == 0;
      f.seen |= bit;
    }
    f.next = FieldSlot(i, f.target, fresh);
  }
  static constexpr SlotOps ops{&OnScalar, &OnObject, &OnArray};
  static constexpr const SlotOps* slot = &ops;
  static constexpr FrameOps frame{PathStep::kKey, &OnKey, nullptr};
};

// Reads `text` into `root` with `options`: Parse's codes first (the whole document is always
// parsed), then the first refusal of the reading, its detail finished as Bind finishes it.
Result<void> ReadInto(std::string_view text, const ReadOptions& options, Slot root);

}  // namespace vantorra::platform::json::detail
