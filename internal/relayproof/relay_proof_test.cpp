#include "internal/relayproof/relay_proof.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/platform/crypto.h"
#include "internal/platform/encoding.h"

namespace vantorra::relayproof {
namespace {

// HMAC-SHA-256 built by hand from SHA-256 (RFC 2104), independent of the platform's HMAC.
std::string HandMadeHmac(std::string key, const std::string& message) {
  constexpr std::size_t kBlock = 64;
  if (key.size() > kBlock) key = platform::Sha256(key);
  key.resize(kBlock, '\0');
  std::string inner(kBlock, '\0');
  std::string outer(kBlock, '\0');
  for (std::size_t i = 0; i < kBlock; ++i) {
    inner[i] = static_cast<char>(key[i] ^ 0x36);
    outer[i] = static_cast<char>(key[i] ^ 0x5c);
  }
  return platform::HexEncode(platform::Sha256(outer + platform::Sha256(inner + message)));
}

const std::string kKey = platform::HexDecode(std::string("000102030405060708090a0b0c0d0e0f"
                                                         "101112131415161718191a1b1c1d1e1f"))
                             .value();

TEST(RelayProof, TheLabelIsTwentyFourAsciiBytesEndingInALineFeed) {
  EXPECT_EQ(kRelayProofLabel.size(), 24u);
  EXPECT_EQ(kRelayProofLabel.back(), '\n');
  for (char c : kRelayProofLabel)
    EXPECT_LT(static_cast<unsigned char>(c), 0x80);
}

struct ChallengeCase {
  const char* name;
  std::string challenge;
  bool valid;
};

TEST(RelayProof, AChallengeIsSixtyFourHexDigitsOfEitherCaseAndIsHashedAsReceived) {
  const std::string lower(64, 'a');
  const std::vector<ChallengeCase> cases = {
      {"64 lower-case digits", lower, true},
      {"64 upper-case digits", std::string(64, 'A'), true},
      {"mixed case and digits", "0123456789abcdefABCDEF" + std::string(42, '9'), true},
      {"63 digits", std::string(63, 'a'), false},
      {"65 digits", std::string(65, 'a'), false},
      {"empty", "", false},
      {"a letter beyond f", std::string(63, 'a') + "g", false},
      {"a blank inside", std::string(31, 'a') + " " + std::string(32, 'a'), false},
      {"a 0x prefix", "0x" + std::string(62, 'a'), false},
  };
  for (const ChallengeCase& c : cases) {
    EXPECT_EQ(validRelayChallenge(c.challenge), c.valid) << c.name;
    if (!c.valid) continue;
    const std::string proof = RelayProof(kKey, c.challenge);
    EXPECT_EQ(proof, HandMadeHmac(kKey, std::string(kRelayProofLabel) + c.challenge)) << c.name;
    EXPECT_TRUE(platform::IsSha256Hex(proof)) << c.name;  // 64 lower-case digits
  }
  // The challenge is not normalised: the upper-case form proves differently.
  EXPECT_NE(RelayProof(kKey, std::string(64, 'A')), RelayProof(kKey, lower));
  // Another key proves differently.
  EXPECT_NE(RelayProof(std::string(32, 'k'), lower), RelayProof(kKey, lower));
}

TEST(RelayProof, TheProbeResponseIsWrittenAndReadByItsTwoFields) {
  const RelayProbeResponse sent{.Version = "0.3.0",
                                .Proof = RelayProof(kKey, std::string(64, 'a'))};
  platform::Result<std::string> text = platform::json::Canonical(sent);
  ASSERT_TRUE(text) << text.error().code();
  EXPECT_EQ(*text, "{\"version\":\"0.3.0\",\"proof\":\"" + sent.Proof + "\"}");
  platform::Result<RelayProbeResponse> back = platform::json::Read<RelayProbeResponse>(*text);
  ASSERT_TRUE(back) << back.error().code();
  EXPECT_EQ(back->Version, sent.Version);
  EXPECT_EQ(back->Proof, sent.Proof);
}

}  // namespace
}  // namespace vantorra::relayproof
