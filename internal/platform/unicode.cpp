/*
 * Decodes UTF-8 one character at a time and rebuilds it repaired, lower-cased, folded or
 * normalised. The loops share one pattern: DecodeUtf8At reads a character, the loop acts on it and
 * then advances by the decoded length, which is at least 1, so the loop ends on invalid bytes too.
 * Beyond ASCII, case and white space come from utf8proc's tables.
 */
#include "internal/platform/unicode.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

#include "internal/platform/utf8.h"

namespace vantorra::platform {
namespace {

// utf8proc_map allocates its result with malloc, so it must go back through free and not delete.
struct FreeDeleter {
  void operator()(utf8proc_uint8_t* p) const { std::free(p); }
};

}  // namespace

DecodedChar DecodeUtf8At(std::string_view text, std::size_t at) {
  std::string_view rest = text.substr(at);
  const std::size_t length = Utf8SequenceLength(rest);
  // The default DecodedChar is U+FFFD with length 1, so a caller steps over one bad byte and tries
  // again at the next.
  if (length == 0) return {};
  const auto* p = reinterpret_cast<const unsigned char*>(rest.data());
  char32_t c = 0;
  switch (length) {
    case 1:
      c = p[0];
      break;
    case 2:
      // For C3 A9 this is 0x03 << 6 | 0x29 = 0xE9.
      c = (char32_t{p[0]} & 0x1f) << 6 | (p[1] & 0x3f);
      break;
    case 3:
      c = (char32_t{p[0]} & 0x0f) << 12 | (char32_t{p[1]} & 0x3f) << 6 | (p[2] & 0x3f);
      break;
    default:
      c = (char32_t{p[0]} & 0x07) << 18 | (char32_t{p[1]} & 0x3f) << 12 |
          (char32_t{p[2]} & 0x3f) << 6 | (p[3] & 0x3f);
      break;
  }
  return {c, length};
}

void AppendUtf8(std::string& out, char32_t c) {
  // Has to come before the length is chosen, since the replacement itself takes three bytes.
  if ((c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff) c = kReplacementChar;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

std::string ToValidUtf8(std::string_view text) {
  if (ValidUtf8(text)) return std::string(text);
  std::string out;
  // Each bad byte grows from one byte to three, so the spare 8 covers four of them before the
  // string may have to grow.
  out.reserve(text.size() + 8);
  for (std::size_t at = 0; at < text.size();) {
    DecodedChar d = DecodeUtf8At(text, at);
    AppendUtf8(out, d.value);
    at += d.length;
  }
  return out;
}

bool IsSpace(char32_t c) {
  // These are control characters by category, so the switch below would not find them.
  if ((c >= 0x09 && c <= 0x0d) || c == 0x85) return true;
  // Without this, 0xffffffff would turn negative in the cast.
  if (c > 0x10ffff) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

char32_t ToLower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  if (c > 0x10ffff) return c;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

std::string ToLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    DecodedChar d = DecodeUtf8At(text, at);
    AppendUtf8(out, ToLower(d.value));
    at += d.length;
  }
  return out;
}

// In "  a  b  " begin stops at 2 and end at 6, which gives "a  b": end moves only past characters
// that are not white space, so inner blanks stay.
std::string_view TrimSpace(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the last character that is not white space
  bool seen = false;
  for (std::size_t at = 0; at < text.size();) {
    DecodedChar d = DecodeUtf8At(text, at);
    if (!IsSpace(d.value)) {
      if (!seen) begin = at;
      seen = true;
      end = at + d.length;
    }
    at += d.length;
  }
  return seen ? text.substr(begin, end - begin) : text.substr(0, 0);
}

std::string Fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_blank = false;  // white space seen since the last piece
  for (std::size_t at = 0; at < text.size();) {
    DecodedChar d = DecodeUtf8At(text, at);
    at += d.length;
    if (IsSpace(d.value)) {
      // A blank is owed only once something has been written, which drops leading white space; a
      // trailing run is never paid out, as no piece follows it.
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out.push_back(' ');
    pending_blank = false;
    AppendUtf8(out, ToLower(d.value));
  }
  return out;
}

std::string NormalizeNFKC(std::string_view text) {
  if (text.empty()) return {};
  const std::string valid = ToValidUtf8(text);
  utf8proc_uint8_t* raw = nullptr;
  // The length is passed explicitly, so a NUL byte counts as text and does not end it.
  const utf8proc_ssize_t n = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
      static_cast<utf8proc_ssize_t>(valid.size()), &raw,
      static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT));
  // Takes ownership before the check, so the buffer is freed on both returns.
  std::unique_ptr<utf8proc_uint8_t, FreeDeleter> owned(raw);
  // Only allocation failure remains possible for valid input; keep the text as it was then.
  if (n < 0 || raw == nullptr) return valid;
  return std::string(reinterpret_cast<const char*>(raw), static_cast<std::size_t>(n));
}

}  // namespace vantorra::platform
