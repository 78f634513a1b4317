// Digests, message authentication, Ed25519 verification, randomness and constant-time
// comparison. Byte strings travel as std::string holding raw bytes; hex and base64 are in
// encoding.h. Every function is safe to call from any thread.
//
//   std::string hash = Sha256Hex(canonical);                       // 64 lower-case hex digits
//   if (!Ed25519Verify(public_key, payload, signature)) return Fail("signature_invalid");
//   if (!ConstantTimeEqual(HmacSha256(key, challenge), proof)) ...
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "internal/platform/error.h"

namespace vantorra::platform {

inline constexpr std::size_t kSha256Size = 32;
inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;

// The 32 raw bytes of SHA-256(data).
std::string Sha256(std::string_view data);

// SHA-256(data) as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view data);

// SHA-256 of bytes handed over in pieces, for a text that is never held whole (a record's
// canonical encoding written in chunks). One stream per digest; not shared between threads.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void Update(std::string_view data);
  // The digest of everything handed over, as Sha256Hex writes it; the stream is then spent.
  std::string Hex();

 private:
  struct Context;
  std::unique_ptr<Context> ctx_;
};

// True when `text` has the form Sha256Hex gives: exactly 64 characters from 0-9 and a-f.
constexpr bool IsSha256Hex(std::string_view text) {
  if (text.size() != 2 * kSha256Size) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The 32 raw bytes of HMAC-SHA-256 under `key` (any length, empty included).
std::string HmacSha256(std::string_view key, std::string_view message);

// Pure Ed25519 (RFC 8032) verification of `signature` over `message`. False for a key that
// is not 32 bytes, a signature that is not 64 bytes, a key that is not a curve point, a
// non-canonical signature, or any mismatch. Never fails otherwise.
bool Ed25519Verify(std::string_view public_key, std::string_view message,
                   std::string_view signature);

// `n` bytes from the operating system's cryptographic random source (through OpenSSL's
// generator). Returns "random_unavailable" when the generator cannot be seeded.
Result<std::string> RandomBytes(std::size_t n);

// True when a and b are the same bytes. The time taken depends on the lengths only, never on
// the contents; texts of different lengths compare unequal at once.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// Overwrites every byte of `secret` with zeros in a way the compiler may not leave out, then
// empties it. For values that must not linger in freed memory (what a person typed).
void Cleanse(std::string& secret);

}  // namespace vantorra::platform
