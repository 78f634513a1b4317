// URL parsing and escaping. For every input:
//   - ParseUrl accepts only what ParseUrlReference accepts, with the same parts;
//   - the parts of a parsed address, written back, parse to the same parts;
//   - CanonicalOrigin gives "https://" and a host, and is its own origin;
//   - PathEscape and QueryEscape keep to their characters and PathUnescape undoes PathEscape.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "internal/platform/url.h"

namespace {

using vantorra::platform::Result;
using vantorra::platform::Url;

bool SameParts(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.opaque == b.opaque && a.user_info == b.user_info &&
         a.has_user_info == b.has_user_info && a.host == b.host && a.port == b.port &&
         a.path == b.path && a.raw_query == b.raw_query && a.has_query == b.has_query &&
         a.fragment == b.fragment && a.has_fragment == b.has_fragment;
}

// The address written back from its parts (a bare ':' without digits is left out).
std::string Write(const Url& u) {
  std::string out = u.scheme + "://";
  if (u.has_user_info) out += u.user_info + "@";
  out += u.IsIpv6Literal() ? "[" + u.host + "]" : u.host;
  if (!u.port.empty()) out += ":" + u.port;
  out += u.path;
  if (u.has_query) out += "?" + u.raw_query;
  if (u.has_fragment) out += "#" + u.fragment;
  return out;
}

bool Unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

bool HexUpper(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Every byte of `escaped` is kept (`keep`) or a %XX escape with upper-case digits.
template <class Keep>
bool OnlyEscapes(std::string_view escaped, Keep keep) {
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '%') {
      if (i + 2 >= escaped.size()) return false;
      if (!HexUpper(escaped[i + 1]) || !HexUpper(escaped[i + 2])) return false;
      i += 2;
    } else if (!keep(escaped[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  Result<Url> absolute = vantorra::platform::ParseUrl(text);
  Result<Url> reference = vantorra::platform::ParseUrlReference(text);
  if (absolute) {
    FUZZ_CHECK(reference.has_value(), "an absolute URL is not a reference");
    FUZZ_CHECK(SameParts(*absolute, *reference), "the two parsers split differently");
    FUZZ_CHECK(!absolute->host.empty(), "an absolute URL without a host");
    FUZZ_CHECK(absolute->path.empty() || absolute->path.front() == '/', "path without '/'");
    for (char c : absolute->port)
      FUZZ_CHECK(c >= '0' && c <= '9', "port with a non-digit");
    Result<Url> again = vantorra::platform::ParseUrl(Write(*absolute));
    FUZZ_CHECK(again.has_value(), "written parts do not parse");
    FUZZ_CHECK(SameParts(*absolute, *again), "written parts parse differently");
  }

  if (Result<std::string> origin = vantorra::platform::CanonicalOrigin(text)) {
    FUZZ_CHECK(origin->starts_with("https://") && origin->size() > 8, "origin without a host");
    Result<std::string> same = vantorra::platform::CanonicalOrigin(*origin);
    FUZZ_CHECK(same.has_value() && *same == *origin, "an origin is not its own origin");
  }

  const std::string path = vantorra::platform::PathEscape(text);
  FUZZ_CHECK(OnlyEscapes(path,
                         [](char c) {
                           return Unreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' ||
                                  c == '=' || c == '@';
                         }),
             "PathEscape kept a byte it must escape");
  Result<std::string> back = vantorra::platform::PathUnescape(path);
  FUZZ_CHECK(back.has_value() && *back == text, "PathUnescape does not undo PathEscape");
  Result<Url> segment = vantorra::platform::ParseUrlReference("/s/" + path);
  FUZZ_CHECK(segment.has_value() && segment->path == "/s/" + path && !segment->has_query &&
                 !segment->has_fragment,
             "an escaped segment changes the reference around it");

  const std::string query = vantorra::platform::QueryEscape(text);
  FUZZ_CHECK(OnlyEscapes(query, [](char c) { return Unreserved(c) || c == '+'; }),
             "QueryEscape kept a byte it must escape");

  if (Result<std::string> decoded = vantorra::platform::PathUnescape(text)) {
    FUZZ_CHECK(decoded->size() <= text.size(), "unescaping grew the text");
  }
  return 0;
}
