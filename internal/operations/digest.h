// The digests every signature and evidence hash is computed over: `Hash` of a text and
// `digest` of a record (the hash of its canonical encoding).
//
//   std::string h = Hash(screenshotBytes);                  // 64 lower-case hex digits
//   Result<std::string> d = digest(page);                   // fails, never hashes "" instead
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "internal/platform/crypto.h"
#include "internal/platform/error.h"
#include "internal/platform/json_binding.h"

namespace vantorra::operations {

// SHA-256 of the bytes of `text` as 64 lower-case hexadecimal digits. Any thread.
std::string Hash(std::string_view text);

// `Hash` of the canonical encoding of `record` (any bound record, list or value). Returns
// "time_out_of_range" when a time in it lies outside the years 0 to 9999: a record that cannot
// be encoded never yields the hash of the empty text, so a failure cannot pass for evidence.
// The encoding is hashed as it is written, so a large record's bytes are never held whole.
template <class T>
platform::Result<std::string> digest(const T& record) {
  platform::Sha256Stream hash;
  platform::Result<void> written = platform::json::StreamCanonical(
      record, [&hash](std::string_view bytes) { hash.Update(bytes); });
  if (!written) return platform::Fail(std::move(written.error()));
  return hash.Hex();
}

}  // namespace vantorra::operations
