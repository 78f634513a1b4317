// An Ed25519 signing key: signs workflows, envelopes and proofs the way a control plane does.
// The development control plane and the tests sign with it; the runner and the workbench only
// ever verify (Ed25519Verify of crypto.h).
//
//   Result<Ed25519KeyPair> key = Ed25519KeyPair::Generate();
//   std::string sig = key->Sign(payload).value();   // 64 raw bytes
//   Ed25519Verify(key->PublicKey(), payload, sig);  // true
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "internal/platform/error.h"

namespace vantorra::platform {

class Ed25519KeyPair {
 public:
  // A fresh key from the cryptographic random source. Returns "random_unavailable" or
  // "crypto_failed".
  static Result<Ed25519KeyPair> Generate();
  // The key of a 32-byte RFC 8032 private key (seed), for fixed test vectors. Returns
  // "key_invalid" for any other length, or "crypto_failed".
  static Result<Ed25519KeyPair> FromSeed(std::string_view seed);

  // The 32 raw bytes of the public key.
  const std::string& PublicKey() const { return public_key_; }
  // The 64 raw bytes of the pure Ed25519 signature. Returns "crypto_failed".
  Result<std::string> Sign(std::string_view message) const;

 private:
  Ed25519KeyPair(std::string seed, std::string public_key)
      : seed_(std::move(seed)), public_key_(std::move(public_key)) {}

  std::string seed_;
  std::string public_key_;
};

}  // namespace vantorra::platform
