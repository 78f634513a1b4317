// URLs and URL references: parsing into parts, unescaping, and escaping of path segments and
// query components. Parts are kept as written, so page addresses compare as the browser wrote
// them.
//
//   Result<Url> url = ParseUrl("https://cp.example.com:8443");   // "url_invalid" for garbage
//   if (url && url->host == "127.0.0.1" && url->path.empty()) ...
//   std::string path = "/v1/sessions/" + PathEscape(session_id) + "/events";
#pragma once

#include <string>
#include <string_view>

#include "internal/platform/error.h"

namespace vantorra::platform {

// The parts of "scheme://[user_info@]host[:port][path][?raw_query][#fragment]", as written
// (nothing is unescaped), except the scheme, which is lower-cased. A reference may lack the
// scheme, the authority (then `host` is empty) or both; "scheme:opaque" has no authority.
struct Url {
  std::string scheme{};     // lower case, for example "https"; empty in a relative reference
  std::string opaque{};     // "x" of "mailto:x" or "javascript:x" (ParseUrlReference only)
  std::string user_info{};  // the text before '@'; may be empty even when has_user_info
  bool has_user_info = false;
  std::string host{};  // as given (compare case-insensitively); an IPv6 literal without brackets
  std::string port{};  // decimal digits, or empty when absent or written as a bare ':'
  std::string path{};  // "" or starting with '/'; a trailing "/" alone counts as a path
  std::string raw_query{};  // the text after '?', without it
  bool has_query = false;
  std::string fragment{};  // the text after '#', without it
  bool has_fragment = false;

  // True when `host` was written in brackets, as an IPv6 literal.
  bool IsIpv6Literal() const { return host.find(':') != std::string::npos; }
};

// Parses an absolute URL with an authority ("scheme://host..."), such as a page address or a
// service base address. Refuses, with "url_invalid": a missing or malformed scheme, a missing
// "//", an empty host, characters not allowed in the host, a port that is not 0 to 65535 in
// decimal, a malformed '%' escape in the user information or the host, and spaces and control
// characters anywhere. The path, query and fragment are taken as written, as browsers write
// them: the characters { } | ^ ` [ ] " < > and a '%' that starts no escape are kept. Pure; any
// thread.
Result<Url> ParseUrl(std::string_view text);

// Parses a URL reference: an absolute URL as ParseUrl does, "scheme:opaque", a network-path
// reference "//host/path", or a relative reference such as "/orders?tab=all#top", "a/b" or "".
// Refuses, with "url_invalid": spaces and control characters anywhere, a colon in the first
// segment of a relative reference ("1a:b", ":x"), and an authority that ParseUrl would refuse.
// Pure; any thread.
Result<Url> ParseUrlReference(std::string_view text);

// Decodes every %XX escape of `text`; '+' stays '+'. Returns "url_invalid" for a '%' not
// followed by two hexadecimal digits. Use it where a rule looks at decoded characters.
Result<std::string> PathUnescape(std::string_view text);

// Escapes `segment` for use as one path segment: letters, digits, "-_.~" and "$&+:=@" stay as
// they are; every other byte, '/', ';', ',', '?', '%', '#' and space included, becomes %XX with
// upper-case hexadecimal digits.
std::string PathEscape(std::string_view segment);

// Escapes `component` for use as a query name or value: letters, digits and "-_.~" stay as they
// are, a space becomes '+', every other byte becomes %XX with upper-case hexadecimal digits.
std::string QueryEscape(std::string_view component);

// The canonical origin of a page address: "https://" followed by its host, when the address
// parses (ParseUrl) with the scheme "https" in any case, a non-empty host that is already lower
// case (ASCII letters) and does not end with a dot, no user information and no port number.
// Path, query and fragment are ignored; an IPv6 literal keeps its brackets. Otherwise
// "origin_denied". Pure; any thread.
Result<std::string> CanonicalOrigin(std::string_view address);

}  // namespace vantorra::platform
