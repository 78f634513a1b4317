#include "internal/testing/test_signer.h"

#include <gtest/gtest.h>

#include "internal/platform/crypto.h"
#include "internal/platform/encoding.h"

namespace vantorra::testing {
namespace {

TEST(TestSigner, SignaturesVerifyUnderItsPublicKeyOnly) {
  TestSigner signer;
  TestSigner other;
  std::string payload = R"({"id":"wf-1"})";

  auto key = platform::Base64Decode(signer.PublicKeyBase64());
  auto signature = platform::Base64Decode(signer.Sign(payload));
  ASSERT_TRUE(key);
  ASSERT_TRUE(signature);
  EXPECT_EQ(*key, signer.PublicKey());
  EXPECT_EQ(signature->size(), platform::kEd25519SignatureSize);

  EXPECT_TRUE(platform::Ed25519Verify(*key, payload, *signature));
  EXPECT_FALSE(platform::Ed25519Verify(*key, payload + " ", *signature));
  EXPECT_FALSE(platform::Ed25519Verify(other.PublicKey(), payload, *signature));
  EXPECT_NE(signer.PublicKeyBase64(), other.PublicKeyBase64());
}

}  // namespace
}  // namespace vantorra::testing
