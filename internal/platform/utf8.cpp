#include "internal/platform/utf8.h"

namespace vantorra::platform {
namespace {

bool IsContinuation(unsigned char b) {
  return (b & 0xc0) == 0x80;
}

// The length of the sequence a lead byte announces; 1 for ASCII and for bytes that cannot
// start a sequence.
std::size_t SequenceLength(unsigned char b) {
  if (b >= 0xc2 && b <= 0xdf) return 2;
  if (b >= 0xe0 && b <= 0xef) return 3;
  if (b >= 0xf0 && b <= 0xf4) return 4;
  return 1;
}

}  // namespace

std::size_t Utf8SequenceLength(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  if (n == 0) return 0;
  const unsigned char b = p[0];
  if (b < 0x80) return 1;
  const std::size_t len = SequenceLength(b);
  if (len == 1 || n < len) return 0;
  // The second byte's range rules out overlongs, surrogates and values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xbf;
  if (b == 0xe0) lo = 0xa0;
  if (b == 0xed) hi = 0x9f;
  if (b == 0xf0) lo = 0x90;
  if (b == 0xf4) hi = 0x8f;
  if (p[1] < lo || p[1] > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if (!IsContinuation(p[k])) return 0;
  }
  return len;
}

bool ValidUtf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t len = Utf8SequenceLength(text);
    if (len == 0) return false;
    text.remove_prefix(len);
  }
  return true;
}

std::string_view TruncateUtf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  // Step back while the kept text ends inside a sequence: find the byte that starts the last
  // character (at most three continuation bytes back) and drop it when its sequence is cut.
  // Valid text needs one step; invalid text may need more.
  for (;;) {
    std::size_t back = 0;
    while (back < 3 && back < end &&
           IsContinuation(static_cast<unsigned char>(text[end - 1 - back]))) {
      ++back;
    }
    if (back == end) break;
    const std::size_t start = end - 1 - back;
    if (SequenceLength(static_cast<unsigned char>(text[start])) <= back + 1) break;
    end = start;
  }
  return text.substr(0, end);
}

}  // namespace vantorra::platform
