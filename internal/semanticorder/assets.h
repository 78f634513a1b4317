// The semantic orders package: one program, the orders program with ordered candidate matching,
// used by "tiktok-orders.semantic.v1".
//
//   std::string_view js = semanticorder::Program();
//   catalog::ChecksumMap sums = semanticorder::Checksums();   //
//   {"orderpage/semantic-v1/inspect.js": SHA-256}
//
// The program is internal/semanticorder/inspect.js, compiled in at build time. Pure functions over
// compiled-in bytes; any thread.
#pragma once

#include <string_view>

#include "internal/catalog/asset_table.h"

namespace vantorra::semanticorder {

// The package's one key.
inline constexpr std::string_view kProgramKey = "orderpage/semantic-v1/inspect.js";

// The semantic orders program (placeholder __LOCATOR__).
std::string_view Program();

// The package's checksum map: the one key and the SHA-256 of the program text, computed
// afresh on every call.
catalog::ChecksumMap Checksums();

// The package's table (one file).
const catalog::AssetTable& Assets();

}  // namespace vantorra::semanticorder
