#include "internal/runner/manifest.h"

#include <algorithm>

#include "internal/platform/utf8.h"
#include "internal/runner/bridge_client.h"

namespace vantorra::runner {
namespace {

bool Lists(const Manifest& manifest, std::string_view capability) {
  return std::ranges::find(manifest.Capabilities, capability) != manifest.Capabilities.end();
}

// The white space characters trimmed from names: ASCII white space, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool IsSpace(char32_t c) {
  switch (c) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The code point of the valid character `text` starts with (`length` bytes long).
char32_t Decode(std::string_view text, std::size_t length) {
  auto byte = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(text[i]));
  };
  if (length == 1) return byte(0);
  char32_t c = byte(0) & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i)
    c = (c << 6) | (byte(i) & 0x3F);
  return c;
}

std::string_view Trim(std::string_view text) {
  for (;;) {
    std::size_t length = platform::Utf8SequenceLength(text);
    if (length == 0 || !IsSpace(Decode(text, length))) break;
    text.remove_prefix(length);
  }
  for (;;) {
    std::size_t start = text.size();
    while (start > 0 && text.size() - start < 4) {
      --start;
      if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
    }
    std::string_view last = text.substr(start);
    std::size_t length = platform::Utf8SequenceLength(last);
    if (length == 0 || length != last.size() || !IsSpace(Decode(last, length))) break;
    text.remove_suffix(length);
  }
  return text;
}

}  // namespace

Result<Manifest> ReadManifest(const Context& ctx, const BridgeClient& bridge) {
  return bridge.Manifest(ctx);
}

bool CheckManifest(const Manifest& manifest) {
  if (!manifest.Connected) return false;
  for (std::string_view capability : contract::kRequiredBridgeCapabilities) {
    if (!Lists(manifest, capability)) return false;
  }
  return std::ranges::any_of(contract::kProfileBridgeCapabilities,
                             [&](std::string_view c) { return Lists(manifest, c); });
}

std::string AccountLabel(std::string_view store_name, std::string_view account_name) {
  std::string_view store = Trim(store_name);
  std::string_view account = Trim(account_name);
  std::string label;
  if (!store.empty() && !account.empty() && store != account) {
    label.append(store).append(" \u00B7 ").append(account);
  } else if (store.empty()) {
    label = account;
  } else {
    label = store;
  }
  label.resize(platform::TruncateUtf8(label, kMaxAccountLabelBytes).size());
  return label;
}

}  // namespace vantorra::runner
