// The generic paged collection package ("collection/v1/"): the collection program that reads one
// page of a list and marks its next-page control, the paged order and product templates, the
// observation schema and a synthetic paged orders page. Every workflow with a collection step
// must list all of its files.
//
//   catalog::ChecksumMap sums = collection::Checksums();   // "collection/v1/..." -> SHA-256
//   std::optional<std::string_view> program = collection::Lookup(collection::kProgramKey);
//
// The files live in internal/collection/assets and are compiled in at build time; they are found
// only by their exact key. Pure functions over compiled-in bytes; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "internal/catalog/asset_table.h"

namespace vantorra::collection {

// Every key of the package begins with this prefix.
inline constexpr std::string_view kPrefix = "collection/v1/";
// The generic collection program (placeholders __LOCATOR__ and __COLLECTION__).
inline constexpr std::string_view kProgramKey = "collection/v1/inspect.js";
// The paged orders template.
inline constexpr std::string_view kOrdersManifestKey = "collection/v1/orders.manifest.json";
// The paged products template.
inline constexpr std::string_view kProductsManifestKey = "collection/v1/products.manifest.json";

// The package's checksum map: one entry per file, computed afresh on every call.
catalog::ChecksumMap Checksums();

// The bytes of the file whose key is exactly `key` (prefix included), or nothing.
std::optional<std::string_view> Lookup(std::string_view key);

// The package's table, for code that walks every file (tests, listings).
const catalog::AssetTable& Assets();

}  // namespace vantorra::collection
