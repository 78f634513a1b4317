#include "internal/platform/json.h"

#include <algorithm>
#include <array>
#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numeric>
#include <optional>
#include <system_error>

#include "internal/platform/utf8.h"

namespace vantorra::platform::json {

bool Value::IsNumber() const {
  Kind k = kind();
  return k == Kind::kInt || k == Kind::kUint || k == Kind::kDouble;
}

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
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

namespace {

using boost::json::error_code;
using boost::json::string_view;

// For a literal outside the double range: true when its magnitude is 1 or more (it overflows),
// false when it is below 1 (it underflows to zero). The literal is valid JSON.
bool MagnitudeAtLeastOne(std::string_view literal) {
  if (literal.starts_with('-')) literal.remove_prefix(1);
  const std::size_t e = literal.find_first_of("eE");
  const std::string_view mantissa = literal.substr(0, e);
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return false;  // zero: never out of range
  // The power of ten of the first significant digit, and the literal's exponent, both bounded
  // far beyond the double range so that nothing overflows.
  constexpr std::int64_t kBound = std::int64_t{1} << 40;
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
  return power + exponent >= 0;
}

// The double nearest to a JSON number literal (round half to even). Underflow gives a zero of
// the literal's sign; a literal beyond the largest double is "json_invalid".
Result<double> ExactDouble(std::string_view literal) {
  double d = 0;
  auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), d);
  if (ec == std::errc() && end == literal.data() + literal.size()) return d;
  if (ec == std::errc::result_out_of_range && !MagnitudeAtLeastOne(literal)) {
    return literal.starts_with('-') ? -0.0 : 0.0;
  }
  return Fail("json_invalid", "number beyond the double range");
}

// Builds a Value from the parser's events. Containers under construction live on `open`;
// `keys` holds the pending key of every open object, innermost last.
class Builder {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  Value TakeRoot() { return std::move(root_); }
  // Why a number literal was refused, when one was.
  const std::optional<Error>& NumberFailure() const { return number_failure_; }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_array_begin(error_code&) {
    open_.emplace_back(Array{});
    return true;
  }
  bool on_array_end(std::size_t, error_code&) { return Close(); }
  bool on_object_begin(error_code&) {
    open_.emplace_back(Object{});
    return true;
  }
  bool on_object_end(std::size_t, error_code&) { return Close(); }
  bool on_string_part(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    Add(Value(std::move(text_)));
    text_.clear();
    return true;
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    keys_.push_back(std::move(text_));
    text_.clear();
    return true;
  }
  bool on_number_part(string_view s, error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, string_view, error_code&) {
    number_.clear();
    Add(Value(i));
    return true;
  }
  bool on_uint64(std::uint64_t u, string_view, error_code&) {
    number_.clear();
    Add(Value(u));
    return true;
  }
  bool on_double(double, string_view s, error_code& ec) {
    number_.append(s.data(), s.size());
    // The parser's own value may be off by an ulp or two; the literal is read again exactly.
    Result<double> d = ExactDouble(number_);
    // "-0" is an integer literal; the parser reports it as a double.
    bool integer_literal = number_.find_first_of(".eE") == std::string::npos;
    number_.clear();
    if (!d) {
      number_failure_ = std::move(d.error());
      ec = boost::json::error::exponent_overflow;
      return false;
    }
    if (integer_literal && *d == 0) {
      Add(Value(std::int64_t{0}));
    } else {
      Add(Value(*d));
    }
    return true;
  }
  bool on_bool(bool b, error_code&) {
    Add(Value(b));
    return true;
  }
  bool on_null(error_code&) {
    Add(Value());
    return true;
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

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
  bool Close() {
    Value done = std::move(open_.back());
    open_.pop_back();
    Add(std::move(done));
    return true;
  }

  Value root_;
  std::vector<Value> open_;
  std::vector<std::string> keys_;
  std::string text_;
  std::string number_;
  std::optional<Error> number_failure_;
};

}  // namespace

Result<Value> Parse(std::string_view text, const ParseOptions& options) {
  if (options.max_bytes != 0 && text.size() > options.max_bytes) {
    return Fail("json_too_large", std::to_string(text.size()) + " bytes");
  }
  boost::json::parse_options opts;
  opts.max_depth = static_cast<std::size_t>(std::max(options.max_depth, 0));
  boost::json::basic_parser<Builder> parser(opts);
  error_code ec;
  std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec == boost::json::error::too_deep) return Fail("json_too_deep");
  if (const std::optional<Error>& number = parser.handler().NumberFailure()) {
    return Fail(*number);
  }
  if (ec) return Fail("json_invalid", ec.message() + " at byte " + std::to_string(used));
  if (used != text.size()) return Fail("json_invalid", "trailing data");
  return parser.handler().TakeRoot();
}

}  // namespace vantorra::platform::json
