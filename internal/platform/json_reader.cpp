/*
 * Turns parser events into values stored straight in typed targets. ReadInto starts a Reader on
 * the root slot; a scalar goes through its slot's scalar operation, while the start of an object
 * or array may push a frame that supplies the slots of what it holds. The frame stack doubles as
 * the error path, since a refusal walks the open frames to say where it happened. The operation
 * tables near the end tie the scalar, key and element functions to the target types.
 */
#include "internal/platform/json_reader.h"

#include <utility>

#include "internal/platform/ascii.h"
#include "internal/platform/json_binding.h"
#include "internal/platform/json_parse.h"

namespace vantorra::platform::json::detail {

// Takes a frame left by an earlier container at this depth, or grows the stack, so every field but
// key_text is reset here. Growing can move the frames, so a Frame reference must not be used after
// a further Push.
Frame& Reader::Push(const FrameOps* ops, void* target) {
  if (depth_ == frames_.size()) frames_.emplace_back();
  Frame& f = frames_[depth_++];
  f.ops = ops;
  f.target = target;
  f.next = {};
  f.index = 0;
  f.seen = 0;
  f.stage = nullptr;
  f.key = {};
  f.key_copied = false;
  return f;
}

Error Reader::UnderPath(Error e, std::size_t open) const {
  // Goes from the innermost frame outwards, so each step wraps the path built so far. Counting
  // with `j-- > 0` ends cleanly at zero and does nothing when no container is open.
  for (std::size_t j = open; j-- > 0;) {
    const Frame& f = frames_[j];
    switch (f.ops->path) {
      case PathStep::kKey:
        e = WithPath(std::move(e), f.Key());
        break;
      case PathStep::kIndex:
        e = WithPath(std::move(e), IndexPath(f.index));
        break;
      case PathStep::kNone:
        break;
    }
  }
  return e;
}

void Reader::Refuse(Error leaf) {
  error_ = UnderPath(std::move(leaf), depth_);
  failed_ = true;
}

void Reader::RefuseKey(std::string_view key) {
  // Leaves out the innermost frame, whose current key is still that of the member before; the
  // refused key itself is the detail.
  error_ = UnderPath(Error(std::string(kUnknownField), std::string(key)), depth_ - 1);
  failed_ = true;
}

namespace {

using Kind = Value::Kind;

void RefuseObject(Reader& r, std::string_view expected) {
  r.Refuse(Mismatch(expected, Kind::kObject));
}
void RefuseArray(Reader& r, std::string_view expected) {
  r.Refuse(Mismatch(expected, Kind::kArray));
}

// Texts, numbers, booleans and times: null reads as the zero value, the one matching kind as
// its value, anything else is a mismatch.
void StringScalar(Reader& r, const Slot& slot, const Scalar& v) {
  auto& out = *static_cast<std::string*>(slot.target);
  if (v.kind == Kind::kString) {
    out.assign(v.s);
  } else if (v.kind == Kind::kNull) {
    out.clear();
  } else {
    r.Refuse(Mismatch("a string", v.kind));
  }
}

void IntScalar(Reader& r, const Slot& slot, const Scalar& v) {
  auto& out = *static_cast<std::int64_t*>(slot.target);
  // An integer above the signed range, such as 9223372036854775808, arrives as kUint, and 1.0 as
  // kDouble; both are refused.
  if (v.kind == Kind::kInt) {
    out = v.i;
  } else if (v.kind == Kind::kNull) {
    out = 0;
  } else {
    r.Refuse(Mismatch("a 64-bit integer", v.kind));
  }
}

void BoolScalar(Reader& r, const Slot& slot, const Scalar& v) {
  auto& out = *static_cast<bool*>(slot.target);
  if (v.kind == Kind::kBool) {
    out = v.b;
  } else if (v.kind == Kind::kNull) {
    out = false;
  } else {
    r.Refuse(Mismatch("a boolean", v.kind));
  }
}

void TimeScalar(Reader& r, const Slot& slot, const Scalar& v) {
  auto& out = *static_cast<Time*>(slot.target);
  if (v.kind == Kind::kNull) {
    out = Time();
  } else if (v.kind != Kind::kString) {
    r.Refuse(Mismatch("an RFC 3339 time", v.kind));
  } else if (Result<Time> t = Time::Parse(v.s)) {
    out = *t;
  } else {
    r.Refuse(Error(std::string(kTypeMismatch), ": ill-formed time"));
  }
}

// Free-form values: the tree Parse would build.
Value ScalarValue(const Scalar& v) {
  switch (v.kind) {
    case Kind::kBool:
      return Value(v.b);
    case Kind::kInt:
      return Value(v.i);
    case Kind::kUint:
      return Value(v.u);
    case Kind::kDouble:
      return Value(v.d);
    case Kind::kString:
      return Value(v.s);
    // Of the scalar kinds only null gets here, as objects and arrays arrive through their own
    // events.
    default:
      return Value();
  }
}

void ValueKey(Reader&, Frame& f, std::string_view key) {
  Object& members = static_cast<Value*>(f.target)->AsObject();
  // Appended without a lookup, so {"a":1,"a":2} keeps both members. The slot points into the
  // object's storage, which may move at the next append, but by then this member's value is
  // complete.
  members.emplace_back(std::string(key), Value());
  f.next = {&members.back().second, &kValueOps, true};
}
Slot ValueElement(Frame& f) {
  return {&static_cast<Value*>(f.target)->AsArray().emplace_back(), &kValueOps, true};
}
constexpr FrameOps kValueObjectFrame{PathStep::kNone, &ValueKey, nullptr};
constexpr FrameOps kValueArrayFrame{PathStep::kNone, nullptr, &ValueElement};

// Skipped values: the members of unknown keys in lenient reading.
void SkipKey(Reader&, Frame& f, std::string_view) {
  f.next = {nullptr, &kSkipOps, true};
}
Slot SkipElement(Frame&) {
  return {nullptr, &kSkipOps, true};
}
constexpr FrameOps kSkipObjectFrame{PathStep::kNone, &SkipKey, nullptr};
constexpr FrameOps kSkipArrayFrame{PathStep::kNone, nullptr, &SkipElement};

}  // namespace

// Refusing an object or array pushes no frame; its closing event is ignored because the reader has
// already failed.
const SlotOps kStringOps{&StringScalar, [](Reader& r, const Slot&) { RefuseObject(r, "a string"); },
                         [](Reader& r, const Slot&) { RefuseArray(r, "a string"); }};
const SlotOps kIntOps{&IntScalar,
                      [](Reader& r, const Slot&) { RefuseObject(r, "a 64-bit integer"); },
                      [](Reader& r, const Slot&) { RefuseArray(r, "a 64-bit integer"); }};
const SlotOps kBoolOps{&BoolScalar, [](Reader& r, const Slot&) { RefuseObject(r, "a boolean"); },
                       [](Reader& r, const Slot&) { RefuseArray(r, "a boolean"); }};
const SlotOps kTimeOps{&TimeScalar,
                       [](Reader& r, const Slot&) { RefuseObject(r, "an RFC 3339 time"); },
                       [](Reader& r, const Slot&) { RefuseArray(r, "an RFC 3339 time"); }};
// The empty Object or Array is assigned before the push because the frame's functions append to it
// through AsObject or AsArray.
const SlotOps kValueOps{[](Reader&, const Slot& s, const Scalar& v) {
                          *static_cast<Value*>(s.target) = ScalarValue(v);
                        },
                        [](Reader& r, const Slot& s) {
                          *static_cast<Value*>(s.target) = Object{};
                          r.Push(&kValueObjectFrame, s.target);
                        },
                        [](Reader& r, const Slot& s) {
                          *static_cast<Value*>(s.target) = Array{};
                          r.Push(&kValueArrayFrame, s.target);
                        }};
// Skipped containers still push frames, so that each closing event pops its own. The null target
// is never dereferenced.
const SlotOps kSkipOps{[](Reader&, const Slot&, const Scalar&) {},
                       [](Reader& r, const Slot&) { r.Push(&kSkipObjectFrame, nullptr); },
                       [](Reader& r, const Slot&) { r.Push(&kSkipArrayFrame, nullptr); }};

Result<void> ReadInto(std::string_view text, const ReadOptions& options, Slot root) {
  Reader reader(root, options.mode, text);
  Result<void> parsed =
      RunParser(text, {.max_bytes = options.max_bytes, .max_depth = options.max_depth}, reader);
  if (!parsed) return parsed;
  // A refusal does not stop the parser, so a successful parse must still be checked for one. The
  // root then keeps whatever was read before it.
  if (reader.failed()) return Fail(Finish(std::move(reader.error())));
  return {};
}

}  // namespace vantorra::platform::json::detail
