// The order list package ("orderlist/v4/"): the TikTok Shop order-list program, its locators,
// the pinned order-list template of "tiktok-orders.v4-br" and "tiktok-orders.v4-br-codex", the
// observation schema and a synthetic order list whose header and body are split tables.
//
//   catalog::ChecksumMap sums = orderlist::Checksums();   // "orderlist/v4/..." -> SHA-256
//   std::optional<std::string_view> program = orderlist::Lookup(orderlist::kProgramKey);
//
// The files live in internal/orderlist/assets and are compiled in at build time; they are found
// only by their exact key. Pure functions over compiled-in bytes; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "internal/catalog/asset_table.h"

namespace vantorra::orderlist {

// Every key of the package begins with this prefix.
inline constexpr std::string_view kPrefix = "orderlist/v4/";
// The order-list program (placeholders __LOCATOR__ and __COLLECTION__).
inline constexpr std::string_view kProgramKey = "orderlist/v4/inspect.js";
// The all-tab and table-root locators of the layout.
inline constexpr std::string_view kLocatorsKey = "orderlist/v4/locators.json";
// The pinned order-list template.
inline constexpr std::string_view kTemplateKey = "orderlist/v4/orders.manifest.json";

// The package's checksum map: one entry per file, computed afresh on every call.
catalog::ChecksumMap Checksums();

// The bytes of the file whose key is exactly `key` (prefix included), or nothing.
std::optional<std::string_view> Lookup(std::string_view key);

// The package's table, for code that walks every file (tests, listings).
const catalog::AssetTable& Assets();

}  // namespace vantorra::orderlist
