// The order page package ("orderpage/v2/"): the orders observation program, its schema, the
// "tiktok-orders.v2" orders workflow and a synthetic filtered order page that shows no order.
// Required by every orders inspection version.
//
//   catalog::ChecksumMap sums = orderpage::Checksums();   // "orderpage/v2/..." -> SHA-256
//   std::optional<std::string_view> program = orderpage::Lookup(orderpage::kProgramKey);
//
// The files live in internal/orderpage/assets and are compiled in at build time; they are found
// only by their exact key. Pure functions over compiled-in bytes; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "internal/catalog/asset_table.h"

namespace vantorra::orderpage {

// Every key of the package begins with this prefix.
inline constexpr std::string_view kPrefix = "orderpage/v2/";
// The orders program (placeholder __LOCATOR__).
inline constexpr std::string_view kProgramKey = "orderpage/v2/inspect.js";
// The read-only "tiktok-orders.v2" orders workflow.
inline constexpr std::string_view kManifestKey = "orderpage/v2/orders.manifest.json";

// The package's checksum map: one entry per file, computed afresh on every call.
catalog::ChecksumMap Checksums();

// The bytes of the file whose key is exactly `key` (prefix included), or nothing.
std::optional<std::string_view> Lookup(std::string_view key);

// The package's table, for code that walks every file (tests, listings).
const catalog::AssetTable& Assets();

}  // namespace vantorra::orderpage
