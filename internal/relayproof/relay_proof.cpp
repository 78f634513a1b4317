#include "internal/relayproof/relay_proof.h"

#include <algorithm>

#include "internal/platform/ascii.h"
#include "internal/platform/crypto.h"
#include "internal/platform/encoding.h"

namespace vantorra::relayproof {

bool validRelayChallenge(std::string_view challenge) {
  return challenge.size() == 2 * kRelayChallengeBytes &&
         std::ranges::all_of(challenge, [](char c) { return platform::HexDigitValue(c) >= 0; });
}

std::string RelayProof(std::string_view key, std::string_view challenge) {
  std::string message(kRelayProofLabel);
  message.append(challenge);
  return platform::HexEncode(platform::HmacSha256(key, message));
}

}  // namespace vantorra::relayproof
