/*
 * Splits URLs and references into the parts of a Url, applies and undoes percent escapes, and
 * reduces an https address to its origin. Both parsers first refuse spaces and control characters,
 * then settle the scheme, and give the text after "//" to ParseAuthorityAndRest, which takes
 * fragment and query off the end before it looks for path, user information, host and port. Parts
 * are stored as written, escapes included, except for the scheme, which is lower-cased. Parsing
 * fails with "url_invalid", while CanonicalOrigin turns every refusal into "origin_denied".
 */
#include "internal/platform/url.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "internal/platform/ascii.h"

namespace vantorra::platform {
namespace {

bool IsAlpha(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}
bool IsHex(unsigned char c) {
  return HexDigitValue(static_cast<char>(c)) >= 0;
}
// The characters RFC 3986 never requires to be escaped; Escape keeps them in both of its modes.
bool IsUnreserved(unsigned char c) {
  return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool IsSubDelim(unsigned char c) {
  return std::string_view("!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos;
}
// Space, the C0 controls and DEL are never allowed anywhere in a URL.
bool IsSpaceOrControl(unsigned char c) {
  return c <= 0x20 || c == 0x7f;
}

// True when every '%' in `text` starts a %XX escape.
bool EscapesWellFormed(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // Both digits must lie inside the text: in "a%4" the '%' is at 1, and 1 + 2 reaches the size
    // of 3.
    if (i + 2 >= text.size()) return false;
    if (!IsHex(static_cast<unsigned char>(text[i + 1])) ||
        !IsHex(static_cast<unsigned char>(text[i + 2]))) {
      return false;
    }
    i += 2;
  }
  return true;
}

// The first character must be a letter, so "svn+ssh" passes and "1http" does not.
bool ValidScheme(std::string_view scheme) {
  if (scheme.empty() || !IsAlpha(static_cast<unsigned char>(scheme[0]))) return false;
  for (char ch : scheme) {
    auto c = static_cast<unsigned char>(ch);
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// '@' is allowed because the caller splits at the last one: "a@b@host" has the user information
// "a@b". Empty text passes, as do bytes from 0x80 up.
bool ValidUserInfo(std::string_view user_info) {
  for (char ch : user_info) {
    auto c = static_cast<unsigned char>(ch);
    if (!IsUnreserved(c) && !IsSubDelim(c) && c != ':' && c != '@' && c != '%' && c < 0x80) {
      return false;
    }
  }
  return EscapesWellFormed(user_info);
}

// A registered name or IPv4 address; bytes beyond ASCII are allowed (international names).
bool ValidRegName(std::string_view host) {
  if (host.empty()) return false;
  for (char ch : host) {
    auto c = static_cast<unsigned char>(ch);
    // ':' is not in the set. The caller splits "a:b:80" at the last colon, and the host "a:b" then
    // fails here, so an IPv6 address needs its brackets.
    if (!IsUnreserved(c) && !IsSubDelim(c) && c != '%' && c < 0x80) return false;
  }
  return EscapesWellFormed(host);
}

// Accepts exactly four decimal numbers from 0 to 255. Leading zeros are refused, since some
// readers take them as octal. The limit of three digits keeps value at 999 or less, and a trailing
// dot fails because it leaves an empty part.
bool ValidIpv4(std::string_view text) {
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view part =
        text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char ch : part) {
      if (!IsDigit(static_cast<unsigned char>(ch))) return false;
      value = value * 10 + (ch - '0');
    }
    if (value > 255 || (part.size() > 1 && part[0] == '0')) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

// An IPv6 address (RFC 4291 text form), optionally followed by "%25" and a zone identifier.
bool ValidIpv6Literal(std::string_view text) {
  if (std::size_t zone = text.find('%'); zone != std::string_view::npos) {
    std::string_view zone_text = text.substr(zone);
    // At least one character must follow "%25", so an empty zone is refused.
    if (zone_text.size() <= 3 || zone_text.substr(0, 3) != "%25") return false;
    for (char ch : zone_text.substr(3)) {
      auto c = static_cast<unsigned char>(ch);
      if (!IsUnreserved(c) && c != '%') return false;
    }
    if (!EscapesWellFormed(zone_text)) return false;
    text = text.substr(0, zone);
  }
  // Counts 16-bit groups. From here on, i stands at the start of a group or at the end of the
  // text.
  int groups = 0;
  bool compressed = false;
  std::size_t i = 0;
  if (text.starts_with("::")) {
    compressed = true;
    i = 2;
  } else if (text.starts_with(":")) {
    return false;
  }
  while (i < text.size()) {
    std::size_t end = text.find(':', i);
    std::string_view group = text.substr(i, end == std::string_view::npos ? text.npos : end - i);
    if (end == std::string_view::npos && group.find('.') != std::string_view::npos) {
      if (!ValidIpv4(group)) return false;
      groups += 2;
      break;
    }
    if (group.empty() || group.size() > 4) return false;
    for (char ch : group) {
      if (!IsHex(static_cast<unsigned char>(ch))) return false;
    }
    ++groups;
    if (end == std::string_view::npos) break;
    if (end + 1 == text.size()) return false;  // a trailing single ':'
    // Only one "::" may occur, as with two the number of zeros in each would be unknown. For
    // "1::", i moves to 3, the end of the text, and the loop stops with one group.
    if (text[end + 1] == ':') {
      if (compressed) return false;
      compressed = true;
      i = end + 2;
    } else {
      i = end + 1;
    }
  }
  // "::" stands for at least one group of zeros, so at most seven may be written beside it;
  // without it all eight are needed. "::" alone passes with 0 groups, and empty text fails.
  return compressed ? groups < 8 : groups == 8;
}

// An empty port passes, as in "host:". Five digits give at most 99999, so value cannot overflow
// before the final test.
bool ValidPort(std::string_view port) {
  if (port.size() > 5) return false;
  int value = 0;
  for (char ch : port) {
    if (!IsDigit(static_cast<unsigned char>(ch))) return false;
    value = value * 10 + (ch - '0');
  }
  return value <= 65535;
}

// Whether `c` stays as it is under the given escaping; mirrors the usual web rules for a path
// segment (RFC 3986 §3.3 minus "/;,") and for a query component (unreserved only).
bool KeptInPathSegment(unsigned char c) {
  return IsUnreserved(c) ||
         std::string_view("$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
}

// A query writes a space as '+', so a real '+' there has to become %2B; in a path '+' stays and a
// space becomes %20. Bytes are escaped singly, so the two bytes C3 A9 become %C3%A9.
std::string Escape(std::string_view text, bool query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (query ? IsUnreserved(c) : KeptInPathSegment(c)) {
      out.push_back(ch);
    } else if (query && c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    }
  }
  return out;
}

// Moves "#fragment" and then "?query" from the end of `rest` into `url` and returns what came
// before them. Both are kept as written: a '%' that starts no escape stays, as in browsers.
std::string_view SplitQueryAndFragment(Url& url, std::string_view rest) {
  // The fragment goes first because it may hold a '?': "/p#a?b" has the fragment "a?b" and no
  // query.
  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    url.has_fragment = true;
    rest = rest.substr(0, hash);
  }
  if (std::size_t question = rest.find('?'); question != std::string_view::npos) {
    url.raw_query = std::string(rest.substr(question + 1));
    // Tells "/p?" from "/p", as the query text is empty in both.
    url.has_query = true;
    rest = rest.substr(0, question);
  }
  return rest;
}

// Parses "[user_info@]host[:port][path][?query][#fragment]", the text after "//".
Result<void> ParseAuthorityAndRest(Url& url, std::string_view rest) {
  // Must precede the searches below: in "host?next=/a@b" the '/' and the '@' belong to the query
  // and say nothing about the host.
  rest = SplitQueryAndFragment(url, rest);
  std::size_t slash = rest.find('/');
  // Without a slash the count is npos, so the authority is all of rest and no path is set.
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) url.path = std::string(rest.substr(slash));

  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    url.user_info = std::string(authority.substr(0, at));
    url.has_user_info = true;
    authority = authority.substr(at + 1);
    if (!ValidUserInfo(url.user_info)) return Fail("url_invalid", "bad user information");
  }

  std::string_view host;
  std::string_view port_part;  // ":digits" or empty
  // Brackets are handled first, since the last colon of a bare "[::1]" would pass for the start of
  // a port. "[::1]:80" gives the host "::1", stored without brackets, and the port part ":80".
  if (authority.starts_with("[")) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return Fail("url_invalid", "unclosed IPv6 literal");
    host = authority.substr(1, close - 1);
    if (!ValidIpv6Literal(host)) return Fail("url_invalid", "bad IPv6 literal");
    port_part = authority.substr(close + 1);
    if (!port_part.empty() && port_part[0] != ':') {
      return Fail("url_invalid", "text after IPv6 literal");
    }
  } else {
    std::size_t port_colon = authority.rfind(':');
    host = authority.substr(0, port_colon);
    if (port_colon != std::string_view::npos) port_part = authority.substr(port_colon);
    if (!ValidRegName(host)) return Fail("url_invalid", "bad or empty host");
  }
  if (!port_part.empty()) {
    std::string_view port = port_part.substr(1);
    if (!ValidPort(port)) return Fail("url_invalid", "bad port");
    url.port = std::string(port);
  }
  // A failure above leaves url partly filled; both parsers then return the error and drop it.
  url.host = std::string(host);
  return {};
}

// Runs over the whole text before it is split. Path, query and fragment get no further check while
// parsing.
Result<void> RefuseSpaceAndControls(std::string_view text) {
  for (char ch : text) {
    if (IsSpaceOrControl(static_cast<unsigned char>(ch))) {
      return Fail("url_invalid", "space or control character");
    }
  }
  return {};
}

}  // namespace

Result<Url> ParseUrl(std::string_view text) {
  if (auto clean = RefuseSpaceAndControls(text); !clean) return Fail(std::move(clean.error()));
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || !ValidScheme(text.substr(0, colon))) {
    return Fail("url_invalid", "missing or malformed scheme");
  }
  Url url;
  url.scheme = AsciiLower(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  // "localhost:80/x" ends here: its first colon makes "localhost" the scheme, and no "//" follows.
  if (!rest.starts_with("//")) return Fail("url_invalid", "not an absolute URL with a host");
  if (auto r = ParseAuthorityAndRest(url, rest.substr(2)); !r) return Fail(std::move(r.error()));
  return url;
}

Result<Url> ParseUrlReference(std::string_view text) {
  if (auto clean = RefuseSpaceAndControls(text); !clean) return Fail(std::move(clean.error()));
  Url url;
  std::string_view rest = text;
  // Whichever delimiter comes first decides: a colon ends a scheme only if no '/', '?' or '#'
  // stands before it, so in "a/b:c" it is part of the path.
  std::size_t delimiter = text.find_first_of(":/?#");
  if (delimiter != std::string_view::npos && text[delimiter] == ':') {
    // Either a scheme, or a first path segment holding a colon, which no reference may have.
    if (!ValidScheme(text.substr(0, delimiter))) {
      return Fail("url_invalid", "malformed scheme or colon in the first segment");
    }
    url.scheme = AsciiLower(text.substr(0, delimiter));
    rest = text.substr(delimiter + 1);
  }
  // Also reached without a scheme: "//host/x" names a host and leaves the scheme empty.
  if (rest.starts_with("//")) {
    if (auto r = ParseAuthorityAndRest(url, rest.substr(2)); !r) {
      return Fail(std::move(r.error()));
    }
    return url;
  }
  rest = SplitQueryAndFragment(url, rest);
  // "a/b" and "file:/x" go to path, while "mailto:me" has a scheme and no leading slash and goes
  // to opaque. Empty text is a valid reference with every part empty.
  if (url.scheme.empty() || rest.starts_with('/')) {
    url.path = std::string(rest);
  } else {
    url.opaque = std::string(rest);
  }
  return url;
}

// The check comes first, so that both digits after a '%' can be read without further tests.
// Decoding is a single pass: "%2541" gives "%41". '+' stays as it is, and the result may hold any
// byte, '/' and NUL included.
Result<std::string> PathUnescape(std::string_view text) {
  if (!EscapesWellFormed(text)) return Fail("url_invalid", "malformed escape");
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      out.push_back(
          static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Takes one segment at a time: '/' becomes %2F, so a whole path would lose its separators.
std::string PathEscape(std::string_view segment) {
  return Escape(segment, false);
}

std::string QueryEscape(std::string_view component) {
  return Escape(component, true);
}

Result<std::string> CanonicalOrigin(std::string_view address) {
  Result<Url> url = ParseUrl(address);
  if (!url || url->scheme != "https" || url->host.empty() || url->has_user_info ||
      !url->port.empty() || url->host.ends_with('.')) {
    return Fail("origin_denied");
  }
  // The parser keeps the host's case, so capitals are refused here and not folded; this includes
  // capital hex digits in an IPv6 address or an escape.
  if (std::any_of(url->host.begin(), url->host.end(),
                  [](char c) { return c >= 'A' && c <= 'Z'; })) {
    return Fail("origin_denied");
  }
  // The parser stored the address without its brackets, so they are put back.
  if (url->IsIpv6Literal()) return "https://[" + url->host + "]";
  return "https://" + url->host;
}

}  // namespace vantorra::platform
