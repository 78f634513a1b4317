#include "internal/testing/test_signer.h"

#include <cstdio>
#include <cstdlib>

#include "internal/platform/encoding.h"

namespace vantorra::testing {

namespace {

[[noreturn]] void Abort(const platform::Error& error) {
  std::fprintf(stderr, "TestSigner: %s\n", error.ToString().c_str());
  std::abort();
}

platform::Ed25519KeyPair GenerateOrAbort() {
  platform::Result<platform::Ed25519KeyPair> key = platform::Ed25519KeyPair::Generate();
  if (!key) Abort(key.error());
  return std::move(*key);
}

}  // namespace

TestSigner::TestSigner() : key_(GenerateOrAbort()) {}

std::string TestSigner::PublicKeyBase64() const {
  return platform::Base64Encode(PublicKey());
}

std::string TestSigner::SignRaw(std::string_view message) const {
  platform::Result<std::string> signature = key_.Sign(message);
  if (!signature) Abort(signature.error());
  return std::move(*signature);
}

std::string TestSigner::Sign(std::string_view message) const {
  return platform::Base64Encode(SignRaw(message));
}

}  // namespace vantorra::testing
