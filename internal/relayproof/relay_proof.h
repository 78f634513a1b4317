// The relay proof: how the runner's relay shows the workbench that it holds the 32-byte probe
// key the workbench handed to the runner it started. The workbench sends a fresh challenge; the
// relay answers with the HMAC-SHA-256 of the proof label and the challenge under that key; the
// workbench computes the same and compares in constant time.
//
//   if (!relayproof::validRelayChallenge(challenge)) return NotFound();
//   std::string proof = relayproof::RelayProof(key, challenge);   // 64 lower-case hex digits
//   SendJson(res, relayproof::RelayProbeResponse{.Version = version, .Proof = proof});
//
// Pure functions and a plain record; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/platform/json_binding.h"

namespace vantorra::relayproof {

// The text every proof starts from: fixed, ASCII, 24 bytes ending in a line feed, naming the
// product, the purpose and version 1. The runner and the workbench must use the same one.
inline constexpr std::string_view kRelayProofLabel = "Vantorra relay proof v1\n";
static_assert(kRelayProofLabel.size() == 24, "the proof label is 24 bytes");
static_assert(kRelayProofLabel.back() == '\n', "the proof label ends in a line feed");

// The size of a challenge once decoded, and of a probe key.
inline constexpr std::size_t kRelayChallengeBytes = 32;

// True when `challenge` is hexadecimal, in either case, decoding to exactly 32 bytes (64
// digits).
bool validRelayChallenge(std::string_view challenge);

// HMAC-SHA-256 keyed with `key` over kRelayProofLabel followed by `challenge` exactly as
// received (an upper-case challenge is hashed in upper case), as 64 lower-case hexadecimal
// digits. The caller checks the key (32 bytes) and the challenge (validRelayChallenge) first.
std::string RelayProof(std::string_view key, std::string_view challenge);

// The relay's answer to a probe: its version and the proof for the probe's challenge. The relay
// writes it, the workbench reads it.
struct RelayProbeResponse {
  std::string Version{};
  std::string Proof{};
};
constexpr auto jsonFields(platform::json::Tag<RelayProbeResponse>) {
  using platform::json::Field;
  return platform::json::Fields(Field{"version", &RelayProbeResponse::Version},
                                Field{"proof", &RelayProbeResponse::Proof});
}

}  // namespace vantorra::relayproof
