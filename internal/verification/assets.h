// The verification package: one program, the cost-reading program that reads the amount,
// currency and units a payment would charge. Every step with a cost guard requires it.
//
//   std::string_view js = verification::Program();
//   catalog::ChecksumMap sums = verification::Checksums();   // {"runtime/verification/cost.js":
//   SHA-256}
//
// The program is internal/verification/cost.js, compiled in at build time. Pure functions over
// compiled-in bytes; any thread.
#pragma once

#include <string_view>

#include "internal/catalog/asset_table.h"

namespace vantorra::verification {

// The package's one key.
inline constexpr std::string_view kProgramKey = "runtime/verification/cost.js";

// The cost-reading program (placeholder __GUARD__).
std::string_view Program();

// The package's checksum map: the one key and the SHA-256 of the program text, computed
// afresh on every call.
catalog::ChecksumMap Checksums();

// The package's table (one file).
const catalog::AssetTable& Assets();

}  // namespace vantorra::verification
