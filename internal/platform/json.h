// A small JSON document model, a size- and depth-limited parser, and the canonical writer's
// text primitives. Records are read and written through json_binding.h; this header is for
// free-form values (a page program's result, a recorded event's target).
//
//   Result<json::Value> v = json::Parse(body, {.max_bytes = 8 << 20});
//   if (const json::Value* id = v->Find("id"); id && id->IsString()) use(id->AsString());
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "internal/platform/error.h"

namespace vantorra::platform::json {

class Value;
using Array = std::vector<Value>;
// Members in document order; a key may appear more than once (the last one counts).
using Object = std::vector<std::pair<std::string, Value>>;

class Value {
 public:
  enum class Kind { kNull, kBool, kInt, kUint, kDouble, kString, kArray, kObject };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(std::int64_t{i}) {}
  Value(std::int64_t i) : v_(i) {}
  Value(std::uint64_t u) : v_(u) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool IsNull() const { return kind() == Kind::kNull; }
  bool IsBool() const { return kind() == Kind::kBool; }
  // kInt, kUint or kDouble.
  bool IsNumber() const;
  bool IsString() const { return kind() == Kind::kString; }
  bool IsArray() const { return kind() == Kind::kArray; }
  bool IsObject() const { return kind() == Kind::kObject; }

  // Accessors; each requires the matching kind.
  bool AsBool() const { return std::get<bool>(v_); }
  std::int64_t AsInt() const { return std::get<std::int64_t>(v_); }
  std::uint64_t AsUint() const { return std::get<std::uint64_t>(v_); }
  double AsDouble() const { return std::get<double>(v_); }
  // Any number as a double (what JavaScript would hold).
  double ToDouble() const;
  const std::string& AsString() const { return std::get<std::string>(v_); }
  std::string& AsString() { return std::get<std::string>(v_); }
  const Array& AsArray() const { return std::get<Array>(v_); }
  Array& AsArray() { return std::get<Array>(v_); }
  const Object& AsObject() const { return std::get<Object>(v_); }
  Object& AsObject() { return std::get<Object>(v_); }

  // The last member with exactly this key, or nullptr (also when this is not an object).
  const Value* Find(std::string_view key) const;

  // Structural equality; numbers compare by kind and value, objects in member order.
  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array,
               Object>
      v_;
};

struct ParseOptions {
  // Largest accepted document in bytes; 0 means no limit.
  std::size_t max_bytes = 0;
  // Deepest accepted nesting of arrays and objects.
  int max_depth = 64;
};

// Parses exactly one JSON document (surrounding whitespace allowed). Integer literals within
// 64 bits become kInt or kUint ("-0" is the integer 0); other numbers become kDouble, the
// double nearest to the literal (so the shortest form AppendJsNumber writes reads back to the
// same double), and a literal too small for a double reads as zero. Returns "json_too_large",
// "json_too_deep", or "json_invalid" (bad syntax, invalid UTF-8, trailing data, a number beyond
// the largest double such as 1e400, an exponent outside the 32-bit range).
Result<Value> Parse(std::string_view text, const ParseOptions& options = {});

// Where written JSON goes. Bytes are put at a cursor up to the end of the room it has; when
// the room runs out, the output makes more: a string grows, a consumer is handed the bytes so
// far, a count counts them. Small puts check the room inline, so writing a record costs no
// call per byte or per member.
class Output {
 public:
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Put(char c) {
    if (pos_ == end_) MakeRoom(1);
    *pos_++ = c;
  }
  void Put(std::string_view s) {
    if (static_cast<std::size_t>(end_ - pos_) < s.size()) {
      PutLarge(s);
      return;
    }
    if (!s.empty()) std::memcpy(pos_, s.data(), s.size());
    pos_ += s.size();
  }

 protected:
  ~Output() = default;
  // Makes room for at least `n` bytes at the cursor (n is small: a byte or an escape).
  virtual void MakeRoom(std::size_t n) = 0;
  // Puts `s`, which does not fit in the room left.
  virtual void PutLarge(std::string_view s) = 0;

  char* pos_ = nullptr;
  char* end_ = nullptr;
};

// Appends to a string, growing it geometrically; the string has its final size once the
// output is destroyed (or Finish is called).
class StringOutput final : public Output {
 public:
  explicit StringOutput(std::string& s);
  ~StringOutput() { Finish(); }
  void Finish();

 private:
  void MakeRoom(std::size_t n) override;
  void PutLarge(std::string_view s) override;
  void Resize(std::size_t size, std::size_t used);

  std::string& s_;
  bool finished_ = false;
};

// Counts the bytes put, keeping none.
class CountingOutput final : public Output {
 public:
  CountingOutput() : Output() { Reset(); }
  std::size_t Count() const { return counted_ + static_cast<std::size_t>(pos_ - scratch_); }

 private:
  void Reset() {
    pos_ = scratch_;
    end_ = scratch_ + sizeof scratch_;
  }
  void MakeRoom(std::size_t) override {
    counted_ += static_cast<std::size_t>(pos_ - scratch_);
    Reset();
  }
  void PutLarge(std::string_view s) override { counted_ += s.size(); }

  std::size_t counted_ = 0;
  char scratch_[512];
};

// Canonical writing primitives, shared by the record writer.
// Appends `s` as a JSON string: \b \f \n \r \t, other control bytes as \u00xx, < > & as
// \u003c \u003e \u0026, U+2028 and U+2029 escaped, each byte that is not part of valid UTF-8
// as \ufffd, everything else raw.
void AppendString(Output& out, std::string_view s);
void AppendString(std::string& out, std::string_view s);
void AppendInt(Output& out, std::int64_t i);
void AppendInt(std::string& out, std::int64_t i);
// Appends a number the way JavaScript's JSON.stringify writes it (shortest round trip;
// exponent form below 1e-6 and from 1e21; "null" for non-finite values).
void AppendJsNumber(std::string& out, double d);
// Appends a free-form value: objects with keys sorted by bytes (the last duplicate wins),
// every number in JavaScript's form.
void AppendValue(Output& out, const Value& v);
void AppendValue(std::string& out, const Value& v);

}  // namespace vantorra::platform::json
