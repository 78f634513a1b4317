#include "internal/platform/crypto.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/platform/encoding.h"

namespace vantorra::platform {
namespace {

std::string Unhex(std::string_view hex) {
  return HexDecode(hex).value();
}

TEST(Sha256, MatchesTheStandardVectors) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(Sha256Hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  const std::string raw = Sha256("abc");
  ASSERT_EQ(raw.size(), kSha256Size);
  EXPECT_EQ(HexEncode(raw), Sha256Hex("abc"));
}

TEST(IsSha256Hex, AcceptsOnlyTheFormSha256HexGives) {
  EXPECT_TRUE(IsSha256Hex(Sha256Hex("abc")));
  const std::string upper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  for (const std::string& text :
       {upper, Sha256Hex("abc").substr(1), Sha256Hex("abc") + "0", std::string(63, 'a') + "g",
        std::string(63, 'a') + " ", std::string()}) {
    EXPECT_FALSE(IsSha256Hex(text)) << text;
  }
}

TEST(HmacSha256, MatchesTheRfc4231Vectors) {
  struct Case {
    std::string key, message, mac_hex;
  };
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      // A key longer than the block is hashed first.
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string mac = HmacSha256(c.key, c.message);
    ASSERT_EQ(mac.size(), kSha256Size);
    EXPECT_EQ(HexEncode(mac), c.mac_hex);
  }
}

// RFC 8032, section 7.1, tests 1 and 2.
constexpr std::string_view kPublic1 =
    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr std::string_view kSignature1 =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b4"
    "6bd25bf5f0595bbe24655141438e7a100b";
constexpr std::string_view kPublic2 =
    "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
constexpr std::string_view kSignature2 =
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d"
    "8c387b2eaeb4302aeeb00d291612bb0c00";

TEST(Ed25519Verify, AcceptsTheRfc8032Vectors) {
  EXPECT_TRUE(Ed25519Verify(Unhex(kPublic1), "", Unhex(kSignature1)));
  EXPECT_TRUE(Ed25519Verify(Unhex(kPublic2), "\x72", Unhex(kSignature2)));
}

TEST(Ed25519Verify, RefusesAnyChangeOrWrongSizes) {
  const std::string key = Unhex(kPublic1);
  const std::string sig = Unhex(kSignature1);
  EXPECT_FALSE(Ed25519Verify(key, "x", sig));             // tampered message
  EXPECT_FALSE(Ed25519Verify(Unhex(kPublic2), "", sig));  // another key
  EXPECT_FALSE(Ed25519Verify(key, "\x72", Unhex(kSignature2)));
  for (std::size_t i : {0u, 31u, 32u, 63u}) {
    std::string flipped = sig;
    flipped[i] = static_cast<char>(flipped[i] ^ 0x01);
    EXPECT_FALSE(Ed25519Verify(key, "", flipped)) << "signature byte " << i;
  }
  std::string bad_key = key;
  bad_key[0] = static_cast<char>(bad_key[0] ^ 0x01);
  EXPECT_FALSE(Ed25519Verify(bad_key, "", sig));
  EXPECT_FALSE(Ed25519Verify(key.substr(0, 31), "", sig));
  EXPECT_FALSE(Ed25519Verify(key + '\0', "", sig));
  EXPECT_FALSE(Ed25519Verify(key, "", sig.substr(0, 63)));
  EXPECT_FALSE(Ed25519Verify(key, "", sig + '\0'));
  EXPECT_FALSE(Ed25519Verify("", "", ""));
  EXPECT_FALSE(Ed25519Verify(std::string(32, '\0'), "", std::string(64, '\0')));
}

TEST(Ed25519Verify, RefusesANonCanonicalScalar) {
  // S + L, where L is the group order, satisfies the verification equation but is not the
  // canonical encoding; pure Ed25519 refuses it.
  const std::string order =
      Unhex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  std::string sig = Unhex(kSignature1);
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum =
        static_cast<unsigned char>(sig[32 + i]) + static_cast<unsigned char>(order[i]) + carry;
    sig[32 + i] = static_cast<char>(sum & 0xff);
    carry = sum >> 8;
  }
  ASSERT_EQ(carry, 0u);
  EXPECT_FALSE(Ed25519Verify(Unhex(kPublic1), "", sig));
}

TEST(RandomBytes, GivesTheAskedLengthAndFreshBytes) {
  EXPECT_EQ(RandomBytes(0).value(), "");
  Result<std::string> a = RandomBytes(32);
  Result<std::string> b = RandomBytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(RandomBytes(3 << 20).value().size(), 3u << 20);  // more than one generator call
}

TEST(ConstantTimeEqual, ComparesBytesAndLengths) {
  EXPECT_TRUE(ConstantTimeEqual("", ""));
  EXPECT_TRUE(ConstantTimeEqual("proof", "proof"));
  EXPECT_TRUE(ConstantTimeEqual(std::string("a\0b", 3), std::string("a\0b", 3)));
  EXPECT_FALSE(ConstantTimeEqual("proof", "proog"));
  EXPECT_FALSE(ConstantTimeEqual("proof", "Proof"));
  EXPECT_FALSE(ConstantTimeEqual("proof", "proo"));
  EXPECT_FALSE(ConstantTimeEqual("", "a"));
  EXPECT_FALSE(ConstantTimeEqual(std::string("a\0b", 3), std::string("a\0c", 3)));
}

TEST(Cleanse, ZeroesTheBytesAndEmptiesTheText) {
  std::string typed(100, 'x');  // on the heap; clear() keeps the buffer
  const char* buffer = typed.data();
  Cleanse(typed);
  EXPECT_TRUE(typed.empty());
  ASSERT_EQ(typed.data(), buffer);
  EXPECT_EQ(std::string_view(buffer, 100), std::string(100, '\0'));
  std::string empty;
  Cleanse(empty);
  EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace vantorra::platform
