// Hexadecimal and base64. For every input:
//   - encoding then decoding gives the bytes back;
//   - a text that decodes is the one accepted text of its bytes (base64 exactly, hexadecimal up
//     to the case of its digits).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "internal/platform/encoding.h"

namespace {

using vantorra::platform::Result;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace p = vantorra::platform;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string hex = p::HexEncode(bytes);
  FUZZ_CHECK(hex.size() == 2 * bytes.size(), "hex of the wrong length");
  Result<std::string> hex_back = p::HexDecode(hex);
  FUZZ_CHECK(hex_back.has_value() && *hex_back == bytes, "hex does not decode to its bytes");

  const std::string b64 = p::Base64Encode(bytes);
  FUZZ_CHECK(b64.size() % 4 == 0 && b64.size() == (bytes.size() + 2) / 3 * 4,
             "base64 of the wrong length");
  Result<std::string> b64_back = p::Base64Decode(b64);
  FUZZ_CHECK(b64_back.has_value() && *b64_back == bytes, "base64 does not decode to its bytes");

  if (Result<std::string> decoded = p::HexDecode(bytes)) {
    FUZZ_CHECK(p::HexEncode(*decoded) == Lower(bytes), "hex decoded from a non-canonical text");
  } else {
    FUZZ_CHECK(decoded.error().code() == "hex_invalid", "unexpected hex error");
  }
  if (Result<std::string> decoded = p::Base64Decode(bytes)) {
    FUZZ_CHECK(p::Base64Encode(*decoded) == bytes, "base64 decoded from a non-canonical text");
  } else {
    FUZZ_CHECK(decoded.error().code() == "base64_invalid", "unexpected base64 error");
  }
  return 0;
}
