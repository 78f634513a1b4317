#include "internal/platform/crypto.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "internal/platform/encoding.h"
#include "internal/platform/openssl_handles.h"

namespace vantorra::platform {
namespace {

using openssl::Bytes;
using openssl::MdCtxPtr;
using openssl::PkeyPtr;

// SHA-256 and HMAC cannot fail short of a broken library installation or exhausted memory;
// the program cannot sign or check anything in that state, so it stops.
[[noreturn]] void LibraryBroken(const char* what) {
  std::fprintf(stderr, "fatal: OpenSSL %s failed\n", what);
  std::abort();
}

constexpr std::size_t kHmacBlockSize = 64;  // SHA-256's block

}  // namespace

std::string Sha256(std::string_view data) {
  std::string out(kSha256Size, '\0');
  unsigned int len = 0;
  if (EVP_Digest(Bytes(data), data.size(), reinterpret_cast<unsigned char*>(out.data()), &len,
                 EVP_sha256(), nullptr) != 1 ||
      len != kSha256Size) {
    LibraryBroken("SHA-256");
  }
  return out;
}

std::string Sha256Hex(std::string_view data) {
  return HexEncode(Sha256(data));
}

struct Sha256Stream::Context {
  MdCtxPtr md{EVP_MD_CTX_new()};
};

Sha256Stream::Sha256Stream() : ctx_(std::make_unique<Context>()) {
  if (!ctx_->md || EVP_DigestInit_ex(ctx_->md.get(), EVP_sha256(), nullptr) != 1) {
    LibraryBroken("SHA-256");
  }
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::Update(std::string_view data) {
  if (EVP_DigestUpdate(ctx_->md.get(), Bytes(data), data.size()) != 1) LibraryBroken("SHA-256");
}

std::string Sha256Stream::Hex() {
  std::string out(kSha256Size, '\0');
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx_->md.get(), reinterpret_cast<unsigned char*>(out.data()), &len) != 1 ||
      len != kSha256Size) {
    LibraryBroken("SHA-256");
  }
  return HexEncode(out);
}

std::string HmacSha256(std::string_view key, std::string_view message) {
  // A key longer than the block is replaced by its digest (as HMAC itself does), which also
  // keeps its length within OpenSSL's int.
  std::string hashed_key;
  if (key.size() > kHmacBlockSize) {
    hashed_key = Sha256(key);
    key = hashed_key;
  }
  std::string out(kSha256Size, '\0');
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), Bytes(key), static_cast<int>(key.size()), Bytes(message), message.size(),
           reinterpret_cast<unsigned char*>(out.data()), &len) == nullptr ||
      len != kSha256Size) {
    LibraryBroken("HMAC-SHA-256");
  }
  return out;
}

bool Ed25519Verify(std::string_view public_key, std::string_view message,
                   std::string_view signature) {
  if (public_key.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) {
    return false;
  }
  PkeyPtr key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, Bytes(public_key), public_key.size()));
  MdCtxPtr ctx(EVP_MD_CTX_new());
  const bool ok = key && ctx &&
                  EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                  EVP_DigestVerify(ctx.get(), Bytes(signature), signature.size(), Bytes(message),
                                   message.size()) == 1;
  // A refused signature leaves entries on this thread's error queue; other OpenSSL users on
  // the thread (TLS) must not see them.
  if (!ok) ERR_clear_error();
  return ok;
}

Result<std::string> RandomBytes(std::size_t n) {
  std::string out(n, '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  for (std::size_t done = 0; done < n;) {
    const std::size_t chunk = std::min<std::size_t>(n - done, 1 << 20);
    if (RAND_bytes(p + done, static_cast<int>(chunk)) != 1) {
      ERR_clear_error();
      return Fail("random_unavailable", "RAND_bytes failed");
    }
    done += chunk;
  }
  return out;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void Cleanse(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

}  // namespace vantorra::platform
