// Hexadecimal and standard base64 (RFC 4648, padded) for digests, keys and signatures.
//
//   std::string hex = HexEncode(Sha256(body));          // 64 lower-case digits
//   Result<std::string> sig = Base64Decode(signature);  // "base64_invalid" unless canonical
#pragma once

#include <string>
#include <string_view>

#include "internal/platform/error.h"

namespace vantorra::platform {

// Two lower-case hexadecimal digits per byte.
std::string HexEncode(std::string_view bytes);

// Accepts lower- and upper-case digits. Returns "hex_invalid" for an odd length or a byte
// that is not a hexadecimal digit.
Result<std::string> HexDecode(std::string_view text);

// The standard alphabet (A-Z a-z 0-9 + /) with "=" padding to a multiple of four.
std::string Base64Encode(std::string_view bytes);

// Strict: the standard alphabet only, padding required (length a multiple of four), no
// whitespace or line breaks, and the unused bits before the padding must be zero, so that
// every byte string has exactly one accepted text. Returns "base64_invalid".
Result<std::string> Base64Decode(std::string_view text);

}  // namespace vantorra::platform
