// An Ed25519 signing key made afresh for each test, standing in for the control plane's
// workflow signing key. No private key is ever written to the repository.
//
//   TestSigner signer;
//   pairing.workflow_public_key = signer.PublicKeyBase64();
//   workflow.Signature = signer.Sign(payload);        // standard base64, as the runner reads it
#pragma once

#include <string>
#include <string_view>

#include "internal/platform/ed25519_signer.h"

namespace vantorra::testing {

class TestSigner {
 public:
  // Generates the key from the cryptographic random source. A source or library that fails
  // aborts the test binary (there is no useful test without a key).
  TestSigner();

  // The 32 raw bytes of the public key, and the same as standard base64.
  const std::string& PublicKey() const { return key_.PublicKey(); }
  std::string PublicKeyBase64() const;

  // The pure Ed25519 signature of `message`: 64 raw bytes, or as standard base64.
  std::string SignRaw(std::string_view message) const;
  std::string Sign(std::string_view message) const;

 private:
  platform::Ed25519KeyPair key_;
};

}  // namespace vantorra::testing
