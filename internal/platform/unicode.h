// Unicode text helpers for comparing what people read: white space, lower case and NFKC, all
// from one set of Unicode tables (utf8proc), so that every caller folds text the same way.
//
//   std::string key = Fold("  Buscar\u00a0 PEDIDOS ");   // "buscar pedidos"
//   std::string wide = NormalizeNFKC("\uff21\uff22");     // "AB" (full-width letters)
//   bool blank = IsSpace(U'\u3000');                       // true
//
// Invalid UTF-8 never fails and never crashes: every byte that does not begin a valid sequence
// (ValidUtf8's strictness) is read as one U+FFFD REPLACEMENT CHARACTER, and the text-producing
// functions below write it as such. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantorra::platform {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

// The character at `text[at]` and the number of bytes it takes; an invalid byte there gives
// U+FFFD and 1. Requires at < text.size().
struct DecodedChar {
  char32_t value = kReplacementChar;
  std::size_t length = 1;
};
DecodedChar DecodeUtf8At(std::string_view text, std::size_t at);

// Appends the UTF-8 form of `c`; a surrogate or a value above U+10FFFF is written as U+FFFD.
void AppendUtf8(std::string& out, char32_t c);

// The text with every invalid byte replaced by U+FFFD; valid text comes back unchanged.
std::string ToValidUtf8(std::string_view text);

// The Unicode White_Space property: U+0009 to U+000D, U+0085, and the separators of categories
// Zs, Zl and Zp (U+0020, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000).
bool IsSpace(char32_t c);

// The simple Unicode lower-case mapping of one character (itself when it has none).
char32_t ToLower(char32_t c);

// The text with every character lower-cased by ToLower.
std::string ToLower(std::string_view text);

// `text` without the white space (IsSpace) at both ends; a view into `text`. Invalid bytes are
// not white space and stay.
std::string_view TrimSpace(std::string_view text);

// Splits `text` at runs of white space, joins the pieces with single blanks (so no white space
// remains at either end) and lower-cases the result.
std::string Fold(std::string_view text);

// Unicode Normalization Form KC (compatibility decomposition, then canonical composition).
std::string NormalizeNFKC(std::string_view text);

}  // namespace vantorra::platform
