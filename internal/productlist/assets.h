// The product list package ("productlist/v2/"): the TikTok Shop product-list program, its
// locators, the pinned product-list template of "tiktok-products.v2-br", the observation
// schema and a synthetic product list.
//
//   catalog::ChecksumMap sums = productlist::Checksums();   // "productlist/v2/..." -> SHA-256
//   std::optional<std::string_view> program = productlist::Lookup(productlist::kProgramKey);
//
// The files live in internal/productlist/assets and are compiled in at build time; they are found
// only by their exact key. Pure functions over compiled-in bytes; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "internal/catalog/asset_table.h"

namespace vantorra::productlist {

// Every key of the package begins with this prefix.
inline constexpr std::string_view kPrefix = "productlist/v2/";
// The product-list program (placeholders __LOCATOR__ and __COLLECTION__).
inline constexpr std::string_view kProgramKey = "productlist/v2/inspect.js";
// The all-tab and table-root locators of the layout.
inline constexpr std::string_view kLocatorsKey = "productlist/v2/locators.json";
// The pinned product-list template.
inline constexpr std::string_view kTemplateKey = "productlist/v2/products.manifest.json";

// The package's checksum map: one entry per file, computed afresh on every call.
catalog::ChecksumMap Checksums();

// The bytes of the file whose key is exactly `key` (prefix included), or nothing.
std::optional<std::string_view> Lookup(std::string_view key);

// The package's table, for code that walks every file (tests, listings).
const catalog::AssetTable& Assets();

}  // namespace vantorra::productlist
