#include "internal/platform/ed25519_signer.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/platform/crypto.h"
#include "internal/platform/encoding.h"

namespace vantorra::platform {
namespace {

// RFC 8032, section 7.1, test 1.
constexpr std::string_view kSeed1 =
    "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr std::string_view kPublic1 =
    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr std::string_view kSignature1 =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b4"
    "6bd25bf5f0595bbe24655141438e7a100b";

std::string Unhex(std::string_view hex) {
  return HexDecode(hex).value();
}

TEST(Ed25519KeyPair, SignsTheRfc8032VectorFromItsSeed) {
  Result<Ed25519KeyPair> key = Ed25519KeyPair::FromSeed(Unhex(kSeed1));
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(HexEncode(key->PublicKey()), kPublic1);
  EXPECT_EQ(HexEncode(key->Sign("").value()), kSignature1);
  EXPECT_EQ(CodeOf(Ed25519KeyPair::FromSeed("short")), "key_invalid");
}

TEST(Ed25519KeyPair, GeneratedKeyRoundTrips) {
  Result<Ed25519KeyPair> key = Ed25519KeyPair::Generate();
  ASSERT_TRUE(key) << key.error();
  ASSERT_EQ(key->PublicKey().size(), kEd25519PublicKeySize);
  const std::string payload = R"({"id":"wf-1","version":3})";
  Result<std::string> sig = key->Sign(payload);
  ASSERT_TRUE(sig) << sig.error();
  ASSERT_EQ(sig->size(), kEd25519SignatureSize);
  EXPECT_TRUE(Ed25519Verify(key->PublicKey(), payload, *sig));
  EXPECT_FALSE(Ed25519Verify(key->PublicKey(), payload + " ", *sig));
  Result<Ed25519KeyPair> other = Ed25519KeyPair::Generate();
  ASSERT_TRUE(other);
  EXPECT_NE(other->PublicKey(), key->PublicKey());
  EXPECT_FALSE(Ed25519Verify(other->PublicKey(), payload, *sig));
}

}  // namespace
}  // namespace vantorra::platform
