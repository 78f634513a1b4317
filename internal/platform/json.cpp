#include "internal/platform/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numeric>
#include <optional>
#include <system_error>

#include "internal/platform/json_parse.h"

namespace vantorra::platform::json {

bool Value::IsNumber() const {
  Kind k = kind();
  return k == Kind::kInt || k == Kind::kUint || k == Kind::kDouble;
}

// Integers beyond 2^53 are rounded to a nearby double. A value that is not a number gives 0, so
// IsNumber is needed to tell it from a real zero.
double Value::ToDouble() const {
  switch (kind()) {
    case Kind::kInt:
      return static_cast<double>(AsInt());
    case Kind::kUint:
      return static_cast<double>(AsUint());
    case Kind::kDouble:
      return AsDouble();
    default:
      return 0;
  }
}

const Value* Value::Find(std::string_view key) const {
  if (!IsObject()) return nullptr;
  const Object& members = AsObject();
  // Searching from the back makes the last duplicate win: in {"a":1,"a":2}, "a" finds 2. The
  // result points into this value's members, so it must not outlive them.
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

namespace detail {

namespace {

// For a literal outside the double range: true when its magnitude is 1 or more (it overflows),
// false when it is below 1 (it underflows to zero). The literal is valid JSON.
bool MagnitudeAtLeastOne(std::string_view literal) {
  if (literal.starts_with('-')) literal.remove_prefix(1);
  const std::size_t e = literal.find_first_of("eE");
  const std::string_view mantissa = literal.substr(0, e);
  // Without a '.', find gives npos and the point is taken to sit just after the last digit.
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return false;  // zero: never out of range
  // The power of ten of the first significant digit, and the literal's exponent, both bounded
  // far beyond the double range so that nothing overflows.
  constexpr std::int64_t kBound = std::int64_t{1} << 40;
  // In "123.4" the first digit is at 0 and the point at 3, so the power is 2; in "0.001" they are
  // at 4 and 1, which gives -3.
  std::int64_t power = first < point ? static_cast<std::int64_t>(point - first) - 1
                                     : -static_cast<std::int64_t>(first - point);
  std::int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = literal.substr(e + 1);
    const bool negative = digits.starts_with('-');
    if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
    for (char c : digits) {
      exponent = std::min(exponent * 10 + (c - '0'), kBound);
    }
    if (negative) exponent = -exponent;
  }
  // "0.001e400" gives -3 + 400 = 397, an overflow; "123.4e-400" gives 2 - 400 = -398, an
  // underflow.
  return power + exponent >= 0;
}

}  // namespace

// The double nearest to a JSON number literal (round half to even). Underflow gives a zero of
// the literal's sign; a literal beyond the largest double is "json_invalid".
Result<double> ExactDouble(std::string_view literal) {
  double d = 0;
  auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), d);
  if (ec == std::errc() && end == literal.data() + literal.size()) return d;
  // from_chars reports overflow and underflow with the same code and leaves d unchanged, so the
  // literal itself must tell which it was, and the signed zero is made by hand.
  if (ec == std::errc::result_out_of_range && !MagnitudeAtLeastOne(literal)) {
    return literal.starts_with('-') ? -0.0 : 0.0;
  }
  return Fail("json_invalid", "number beyond the double range");
}

}  // namespace detail

namespace {

// Builds a Value from the parser's events. Containers under construction live on `open_`;
// `keys_` holds the pending key of every open object, innermost last.
class Builder {
 public:
  Value TakeRoot() { return std::move(root_); }

  void Null() { Add(Value()); }
  void Bool(bool b) { Add(Value(b)); }
  void Int(std::int64_t i) { Add(Value(i)); }
  void Uint(std::uint64_t u) { Add(Value(u)); }
  void Double(double d) { Add(Value(d)); }
  void String(std::string_view s) { Add(Value(s)); }
  void Key(std::string_view k) { keys_.emplace_back(k); }
  void BeginObject() { open_.emplace_back(Object{}); }
  void EndObject() { Close(); }
  void BeginArray() { open_.emplace_back(Array{}); }
  void EndArray() { Close(); }

 private:
  void Add(Value v) {
    if (open_.empty()) {
      root_ = std::move(v);
    } else if (open_.back().IsArray()) {
      open_.back().AsArray().push_back(std::move(v));
    } else {
      open_.back().AsObject().emplace_back(std::move(keys_.back()), std::move(v));
      keys_.pop_back();
    }
  }
  void Close() {
    Value done = std::move(open_.back());
    open_.pop_back();
    Add(std::move(done));
  }

  Value root_;
  std::vector<Value> open_;
  std::vector<std::string> keys_;
};

}  // namespace

Result<Value> Parse(std::string_view text, const ParseOptions& options) {
  Builder builder;
  if (Result<void> r = detail::RunParser(text, options, builder); !r) return Fail(r.error());
  return builder.TakeRoot();
}

}  // namespace vantorra::platform::json
