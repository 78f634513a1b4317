// The TikTok Shop platform plug-in compiled into the runner: the general inspection program,
// the workflow manifests, locator files, observation schema and synthetic pages of the
// plugins/tiktok-shop tree. Every workflow except a channel-form workflow must list the
// plug-in's files in its `assets_sha256` (the 2.6.0 editions are optional).
//
//   ChecksumMap all = Checksums();                // "plugins/tiktok-shop/..." -> SHA-256
//   ChecksumMap optional = OptionalChecksums();    // the keys containing "2.6.0"
//   std::optional<std::string_view> js = Lookup(kPluginInspectKey);
//
// Pure functions over compiled-in bytes; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "internal/catalog/asset_table.h"

namespace vantorra::catalog {

// Every key of the plug-in begins with this prefix (the tree's path in the source tree).
inline constexpr std::string_view kPluginPrefix = "plugins/tiktok-shop/";
// The general locator observation program, used when a workflow names no inspection version.
inline constexpr std::string_view kPluginInspectKey = "plugins/tiktok-shop/scripts/inspect.js";
// Keys containing this text are optional: a workflow need not list them.
inline constexpr std::string_view kOptionalMarker = "2.6.0";

// The plug-in's checksum map: one entry per file of the tree, computed afresh on every call.
ChecksumMap Checksums();

// The subset of Checksums whose keys contain "2.6.0".
ChecksumMap OptionalChecksums();

// The bytes of the plug-in file whose key is exactly `key` (prefix included), or nothing.
std::optional<std::string_view> Lookup(std::string_view key);

// The plug-in's table, for code that walks every file (tests, listings).
const AssetTable& Assets();

}  // namespace vantorra::catalog
