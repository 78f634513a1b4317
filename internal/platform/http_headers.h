// HTTP header fields of the local web services: an ordered list with case-insensitive lookup,
// plus the small parsers those services need (cookies, media types).
//
//   HttpHeaders h;
//   h.Set("Content-Type", "text/plain; charset=utf-8");
//   if (auto cookie = CookieValue(req.headers, "relay_session"); cookie && *cookie == token) ...
//
// Pure values and functions; safe to use from any thread as long as one object is not written
// by two threads at once.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/ascii.h"  // EqualsIgnoreAsciiCase, ValidHeaderName/Value

namespace vantorra::platform {

// Header fields in the order they were added. Names keep the spelling they were given and are
// compared ignoring ASCII case; values are kept byte for byte. Nothing is validated here: the
// server refuses to send a reply whose fields fail ValidHeaderName/ValidHeaderValue.
class HttpHeaders {
 public:
  using Field = std::pair<std::string, std::string>;

  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<Field> fields) : fields_(fields) {}

  // Appends a field, keeping earlier fields of the same name.
  void Add(std::string_view name, std::string_view value);
  // Replaces every field of that name with one field, at the place of the first (or at the end).
  void Set(std::string_view name, std::string_view value);
  // Removes every field of that name.
  void Remove(std::string_view name);

  // The value of the first field of that name, or nullopt. The view lives as long as the field.
  std::optional<std::string_view> Get(std::string_view name) const;
  // How many fields have that name (a request with two Host fields is refused by HostAllowed).
  std::size_t Count(std::string_view name) const;

  const std::vector<Field>& Fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

// The value of the cookie `name` from the request's Cookie fields ("a=1; b=2"), the first one
// when several carry that name; nullopt when absent. Values are returned as sent, without
// unquoting; names are compared exactly.
std::optional<std::string> CookieValue(const HttpHeaders& headers, std::string_view name);

// Every value of the cookie `name` in the request's Cookie fields, in the order sent (a browser
// sends two when cookies of one name were set for two paths or domains); empty when absent.
// Values as CookieValue returns them.
std::vector<std::string> CookieValues(const HttpHeaders& headers, std::string_view name);

// The media type of a Content-Type value: the part before any ';', without surrounding spaces,
// in lower case. "Application/JSON; charset=utf-8" gives "application/json".
std::string MediaType(std::string_view content_type);

}  // namespace vantorra::platform
