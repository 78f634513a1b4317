// UTF-8 checks for text that crosses a boundary (page values, log lines, stored labels).
//
//   if (!ValidUtf8(value)) return Fail("response_invalid");
//   std::string_view shown = TruncateUtf8(label, 120);  // never cuts a character in two
#pragma once

#include <cstddef>
#include <string_view>

namespace vantorra::platform {

// Strict UTF-8: no overlong forms, no surrogates (U+D800 to U+DFFF), nothing above U+10FFFF,
// no stray continuation bytes and no sequence cut short. The empty text is valid.
bool ValidUtf8(std::string_view text);

// The length (1 to 4) of the valid character that starts `text`, or 0 when `text` is empty or
// does not start with a valid character (same strictness as ValidUtf8).
std::size_t Utf8SequenceLength(std::string_view text);

// The longest prefix of `text` of at most `max_bytes` bytes that does not end inside a
// character; a view into `text`, so it lives no longer than `text`. Meant for valid text;
// for invalid text the result still never ends with a sequence that is cut short.
std::string_view TruncateUtf8(std::string_view text, std::size_t max_bytes);

}  // namespace vantorra::platform
