#include "internal/platform/ed25519_signer.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

#include "internal/platform/crypto.h"
#include "internal/platform/openssl_handles.h"

// The one source outside the platform that calls OpenSSL: signing is for tests only, so it is
// not part of the programs.
namespace vantorra::platform {
namespace {

using openssl::Bytes;
using openssl::MdCtxPtr;
using openssl::PkeyPtr;

}  // namespace

Result<Ed25519KeyPair> Ed25519KeyPair::Generate() {
  Result<std::string> seed = RandomBytes(32);
  if (!seed) return Fail(seed.error());
  Result<Ed25519KeyPair> key = FromSeed(*seed);
  OPENSSL_cleanse(seed->data(), seed->size());
  return key;
}

Result<Ed25519KeyPair> Ed25519KeyPair::FromSeed(std::string_view seed) {
  if (seed.size() != 32) return Fail("key_invalid", "an Ed25519 seed is 32 bytes");
  PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, Bytes(seed), seed.size()));
  std::string public_key(kEd25519PublicKeySize, '\0');
  std::size_t len = public_key.size();
  if (!key ||
      EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(public_key.data()),
                                  &len) != 1 ||
      len != kEd25519PublicKeySize) {
    ERR_clear_error();
    return Fail("crypto_failed", "Ed25519 key from seed");
  }
  return Ed25519KeyPair(std::string(seed), std::move(public_key));
}

Result<std::string> Ed25519KeyPair::Sign(std::string_view message) const {
  PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, Bytes(seed_), seed_.size()));
  MdCtxPtr ctx(EVP_MD_CTX_new());
  std::string signature(kEd25519SignatureSize, '\0');
  std::size_t len = signature.size();
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &len,
                     Bytes(message), message.size()) != 1 ||
      len != kEd25519SignatureSize) {
    ERR_clear_error();
    return Fail("crypto_failed", "Ed25519 signing");
  }
  return signature;
}

}  // namespace vantorra::platform
