// ASCII text rules shared by the HTTP, URL, JSON and encoding code: case folding, hexadecimal
// digits, the white space of protocol texts, HTTP field syntax and lenient percent-decoding.
// Bytes of 0x80 and above are never letters, digits or white space here.
//
//   if (EqualsIgnoreAsciiCase(name, "Content-Type")) ...
//   std::string scheme = AsciiLower("HTTPS");                      // "https"
//   std::string seen = PercentDecodeLenient("/a%2Fb%zz");          // "/a/b%zz"
//
// Pure functions; any thread. Unicode white space and lower case are in unicode.h.
#pragma once

#include <string>
#include <string_view>

namespace vantorra::platform {

// 'A' to 'Z' become 'a' to 'z'; every other byte stays.
constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string AsciiLower(std::string_view text);

// True when the texts differ at most in the case of ASCII letters.
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);

// The value of one hexadecimal digit (either case), or -1.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The six white space bytes of C: space, tab, line feed, carriage return, vertical tab and
// form feed.
constexpr bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
// `text` without IsAsciiSpace bytes at both ends; a view into `text`.
std::string_view TrimAsciiSpace(std::string_view text);
// `text` without spaces and tabs at both ends (HTTP's optional white space); a view into `text`.
std::string_view TrimHttpSpace(std::string_view text);

// A non-empty HTTP token (RFC 9110): letters, digits and !#$%&'*+-.^_`|~. Methods and field
// names are tokens.
bool IsHttpToken(std::string_view text);
// A field name is a token.
bool ValidHeaderName(std::string_view name);
// A field value holds no control character other than horizontal tab: no CR, LF or NUL that
// could end the field early or smuggle another one, and no DEL. Bytes from 0x80 are allowed.
bool ValidHeaderValue(std::string_view value);

// What PercentDecodeLenient makes of '+'.
enum class PlusSign {
  kKeep,   // '+' stays '+' (paths, page addresses)
  kSpace,  // '+' is a space (form-encoded query components)
};

// Decodes every well-formed %XX escape once; a '%' not followed by two hexadecimal digits stays
// as it is, so text with a stray '%' is still read in decoded form. Never fails. Where a
// malformed escape must be refused, use PathUnescape (url.h).
std::string PercentDecodeLenient(std::string_view text, PlusSign plus = PlusSign::kKeep);

}  // namespace vantorra::platform
