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

TEST(Sha256Stream, PiecesHashAsTheWholeText) {
  const std::string text = std::string(100000, 'a') + "abc" + std::string(70000, '\0');
  for (std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{32768}}) {
    Sha256Stream stream;
    for (std::size_t at = 0; at < text.size(); at += piece) {
      stream.Update(std::string_view(text).substr(at, piece));
    }
    EXPECT_EQ(stream.Hex(), Sha256Hex(text)) << piece;
  }
  EXPECT_EQ(Sha256Stream().Hex(), Sha256Hex(""));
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

// The twelve edge cases of "Taming the many EdDSAs" (Chalkias, Garillot, Nikolaenko; the
// ed25519-speccheck vectors): small-order and mixed-order keys and commitments, a scalar at or
// above the group order, non-canonical encodings. The verifier's answers are pinned so that a
// change of library or version that accepts or refuses other signatures is seen at once: the
// small-order cases 0 to 2 and the non-canonical key of case 11 pass, the cofactored-only case 4,
// the scalars of cases 8 and 9 and the non-canonical commitments fail.
TEST(Ed25519Verify, GivesThePinnedAnswersOnTheEdgeCaseVectors) {
  struct Case {
    std::string_view message;
    std::string_view key;
    std::string_view signature;
    bool accepted;
  };
  const Case cases[] = {
      {"8c93255d71dcab10e8f379c26200f3c7bd5f09d9bc3068d3ef4edeb4853022b6",
       "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
       "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"
       "0000000000000000000000000000000000000000000000000000000000000000",
       true},
      {"9bd9f44f4dcc75bd531b56b2cd280b0bb38fc1cd6d1230e14861d861de092e79",
       "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
       "f7badec5b8abeaf699583992219b7b223f1df3fbbea919844e3f7c554a43dd43"
       "a5bb704786be79fc476f91d3f3f89b03984d8068dcf1bb7dfc6637b45450ac04",
       true},
      {"aebf3f2601a0c8c5d39cc7d8911642f740b78168218da8471772b35f9d35b9ab",
       "f7badec5b8abeaf699583992219b7b223f1df3fbbea919844e3f7c554a43dd43",
       "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa"
       "8c4bd45aecaca5b24fb97bc10ac27ac8751a7dfe1baff8b953ec9f5833ca260e",
       true},
      {"9bd9f44f4dcc75bd531b56b2cd280b0bb38fc1cd6d1230e14861d861de092e79",
       "cdb267ce40c5cd45306fa5d2f29731459387dbf9eb933b7bd5aed9a765b88d4d",
       "9046a64750444938de19f227bb80485e92b83fdb4b6506c160484c016cc1852f"
       "87909e14428a7a1d62e9f22f3d3ad7802db02eb2e688b6c52fcd6648a98bd009",
       true},
      {"e47d62c63f830dc7a6851a0b1f33ae4bb2f507fb6cffec4011eaccd55b53f56c",
       "cdb267ce40c5cd45306fa5d2f29731459387dbf9eb933b7bd5aed9a765b88d4d",
       "160a1cb0dc9c0258cd0a7d23e94d8fa878bcb1925f2c64246b2dee1796bed512"
       "5ec6bc982a269b723e0668e540911a9a6a58921d6925e434ab10aa7940551a09",
       false},
      {"e47d62c63f830dc7a6851a0b1f33ae4bb2f507fb6cffec4011eaccd55b53f56c",
       "cdb267ce40c5cd45306fa5d2f29731459387dbf9eb933b7bd5aed9a765b88d4d",
       "21122a84e0b5fca4052f5b1235c80a537878b38f3142356b2c2384ebad4668b7"
       "e40bc836dac0f71076f9abe3a53f9c03c1ceeeddb658d0030494ace586687405",
       false},
      {"85e241a07d148b41e47d62c63f830dc7a6851a0b1f33ae4bb2f507fb6cffec40",
       "442aad9f089ad9e14647b1ef9099a1ff4798d78589e66f28eca69c11f582a623",
       "e96f66be976d82e60150baecff9906684aebb1ef181f67a7189ac78ea23b6c0e"
       "547f7690a0e2ddcd04d87dbc3490dc19b3b3052f7ff0538cb68afb369ba3a514",
       false},
      {"85e241a07d148b41e47d62c63f830dc7a6851a0b1f33ae4bb2f507fb6cffec40",
       "442aad9f089ad9e14647b1ef9099a1ff4798d78589e66f28eca69c11f582a623",
       "8ce5b96c8f26d0ab6c47958c9e68b937104cd36e13c33566acd2fe8d38aa1942"
       "7e71f98a473474f2f13f06f97c20d58cc3f54b8bd0d272f42b695dd7e89a8c22",
       false},
      {"9bedc267423725d473888631ebf45988bad3db83851ee85c85e241a07d148b41",
       "f7badec5b8abeaf699583992219b7b223f1df3fbbea919844e3f7c554a43dd43",
       "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
       "03be9678ac102edcd92b0210bb34d7428d12ffc5df5f37e359941266a4e35f0f",
       false},
      {"9bedc267423725d473888631ebf45988bad3db83851ee85c85e241a07d148b41",
       "f7badec5b8abeaf699583992219b7b223f1df3fbbea919844e3f7c554a43dd43",
       "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
       "ca8c5b64cd208982aa38d4936621a4775aa233aa0505711d8fdcfdaa943d4908",
       false},
      {"e96b7021eb39c1a163b6da4e3093dcd3f21387da4cc4572be588fafae23c155b",
       "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
       "a9d55260f765261eb9b84e106f665e00b867287a761990d7135963ee0a7d59dc"
       "a5bb704786be79fc476f91d3f3f89b03984d8068dcf1bb7dfc6637b45450ac04",
       false},
      {"39a591f5321bbe07fd5a23dc2f39d025d74526615746727ceefd6e82ae65c06f",
       "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
       "a9d55260f765261eb9b84e106f665e00b867287a761990d7135963ee0a7d59dc"
       "a5bb704786be79fc476f91d3f3f89b03984d8068dcf1bb7dfc6637b45450ac04",
       true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(Ed25519Verify(Unhex(c.key), Unhex(c.message), Unhex(c.signature)), c.accepted)
        << "case " << i;
  }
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
