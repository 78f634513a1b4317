// Whether a runtime evidence (the proof that a step's browser session leaves the machine
// through its expected exit address) may still accompany a task report.
//
//   if (!Valid(evidence, platform::Time::Now())) return Fail("egress_verification_failed");
//
// Pure; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "internal/operations/evidence_records.h"
#include "internal/platform/time.h"

namespace vantorra::operations {

// How far into the future a proof's check may lie (clock difference with the bridge).
inline constexpr std::chrono::seconds kEvidenceClockSkew{5};
// How long after its check a proof may be used, at most.
inline constexpr std::chrono::seconds kEvidenceLifetime{30};
// The longest session id and policy version, in bytes.
inline constexpr std::size_t kMaxEvidenceTextBytes = 128;

// True only when all of these hold at `now`:
//   1. session_id is 1 to 128 bytes;
//   2. profile_sha256, node_fingerprint and expected_exit_ip_sha256 are each 64 characters
//      from 0-9 and a-f;
//   3. observed_exit_ip_sha256 equals expected_exit_ip_sha256;
//   4. browser_policy_version is 1 to 128 bytes;
//   5. probe is "cloudflare-trace-v1" (contract::kEgressProbe);
//   6. checked_at is not later than now + 5 s and later than now - 30 s;
//   7. expires_at is later than now, later than checked_at, and not later than checked_at + 30 s.
bool Valid(const RuntimeEvidence& evidence, const platform::Time& now);

}  // namespace vantorra::operations
