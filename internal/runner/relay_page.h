// The local relay's page and its script, compiled into the runner from internal/runner/relay_page
// (cmake/embed_assets.cmake). They are a resource of the runner, not an asset package: nothing
// of them runs on a seller-center page, no workflow lists them and no checksum listing covers
// them, so changing the page never touches a signed workflow.
//
//   std::optional<std::string_view> html = relay_page::Lookup(relay_page::kPageKey);
//
// Pure functions over compiled-in bytes; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "internal/catalog/asset_table.h"

namespace vantorra::runner::relay_page {

// The relay page (GET /): Simplified Chinese, no inline script.
inline constexpr std::string_view kPageKey = "relay/index.html";
// The page's script (GET /relay.js): ASCII, its Chinese texts as \u escapes.
inline constexpr std::string_view kScriptKey = "relay/relay.js";

// The bytes of the file whose key is exactly `key`, or nothing.
std::optional<std::string_view> Lookup(std::string_view key);

// The table of the two files.
const catalog::AssetTable& Assets();

}  // namespace vantorra::runner::relay_page
