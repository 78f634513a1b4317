// Owning handles and byte views for the OpenSSL calls of the platform's crypto sources.
// Private to internal/platform, and to the test signing key (internal/testing/ed25519_signer),
// the one test double that signs; no other source outside the platform includes OpenSSL headers.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string_view>

namespace vantorra::platform::openssl {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// The bytes of `s`; OpenSSL wants a non-null pointer even for zero bytes.
inline const unsigned char* Bytes(std::string_view s) {
  static const unsigned char kEmpty = 0;
  return s.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace vantorra::platform::openssl
