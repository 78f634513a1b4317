// The parser under Parse and under the record reader: Boost.JSON's event parser driving a sink
// with the events of one document, its numbers classified by this library's rules. Private to
// the JSON sources of internal/platform.
//
// A sink has Null(), Bool(bool), Int(std::int64_t), Uint(std::uint64_t), Double(double),
// String(std::string_view), Key(std::string_view), BeginObject(), EndObject(), BeginArray()
// and EndArray(). Texts arrive whole, escapes resolved; a view lives until the call returns.
#pragma once

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/platform/error.h"
#include "internal/platform/json.h"

namespace vantorra::platform::json::detail {

// The double nearest to a JSON number literal (round half to even). Underflow gives a zero of
// the literal's sign; a literal beyond the largest double is "json_invalid".
Result<double> ExactDouble(std::string_view literal);

template <class Sink>
class EventHandler {
  using error_code = boost::json::error_code;
  using string_view = boost::json::string_view;

 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  explicit EventHandler(Sink& sink) : sink_(sink) {}

  // Why a number literal was refused, when one was.
  const std::optional<Error>& NumberFailure() const { return number_failure_; }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_array_begin(error_code&) {
    sink_.BeginArray();
    return true;
  }
  bool on_array_end(std::size_t, error_code&) {
    sink_.EndArray();
    return true;
  }
  bool on_object_begin(error_code&) {
    sink_.BeginObject();
    return true;
  }
  bool on_object_end(std::size_t, error_code&) {
    sink_.EndObject();
    return true;
  }
  bool on_string_part(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    sink_.String(Whole(s));
    text_.clear();
    return true;
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    sink_.Key(Whole(s));
    text_.clear();
    return true;
  }
  bool on_number_part(string_view s, error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, string_view, error_code&) {
    number_.clear();
    sink_.Int(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, string_view, error_code&) {
    number_.clear();
    sink_.Uint(u);
    return true;
  }
  bool on_double(double, string_view s, error_code& ec) {
    number_.append(s.data(), s.size());
    // The parser's own value may be off by an ulp or two; the literal is read again exactly.
    Result<double> d = ExactDouble(number_);
    // "-0" is an integer literal; the parser reports it as a double.
    const bool integer_literal = number_.find_first_of(".eE") == std::string::npos;
    number_.clear();
    if (!d) {
      number_failure_ = std::move(d.error());
      ec = boost::json::error::exponent_overflow;
      return false;
    }
    if (integer_literal && *d == 0) {
      sink_.Int(0);
    } else {
      sink_.Double(*d);
    }
    return true;
  }
  bool on_bool(bool b, error_code&) {
    sink_.Bool(b);
    return true;
  }
  bool on_null(error_code&) {
    sink_.Null();
    return true;
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  // The text whose last part is `s`: a view of the input itself unless it came in parts.
  std::string_view Whole(string_view s) {
    if (text_.empty()) return std::string_view(s.data(), s.size());
    text_.append(s.data(), s.size());
    return text_;
  }

  Sink& sink_;
  std::string text_;    // the parts so far of a text the parser hands over in pieces
  std::string number_;  // the parts so far of a number literal
  std::optional<Error> number_failure_;
};

// Parses exactly one document from `text` into `sink`, with Parse's limits and codes.
template <class Sink>
Result<void> RunParser(std::string_view text, const ParseOptions& options, Sink& sink) {
  if (options.max_bytes != 0 && text.size() > options.max_bytes) {
    return Fail("json_too_large", std::to_string(text.size()) + " bytes");
  }
  boost::json::parse_options opts;
  opts.max_depth = static_cast<std::size_t>(std::max(options.max_depth, 0));
  boost::json::basic_parser<EventHandler<Sink>> parser(opts, sink);
  boost::json::error_code ec;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec == boost::json::error::too_deep) return Fail("json_too_deep");
  if (const std::optional<Error>& number = parser.handler().NumberFailure()) {
    return Fail(*number);
  }
  if (ec) return Fail("json_invalid", ec.message() + " at byte " + std::to_string(used));
  if (used != text.size()) return Fail("json_invalid", "trailing data");
  return {};
}

}  // namespace vantorra::platform::json::detail
