// The workbench's page, its script, its style sheet and its serif web font (with the font's
// licence), compiled into the workbench from internal/workbench/ui (cmake/embed_assets.cmake).
// They are a resource of the workbench, not an asset package: nothing of them runs on a
// seller-center page and no workflow lists them.
//
//   std::optional<std::string_view> html = ui_assets::Lookup(ui_assets::kPageKey);
//
// Pure functions over compiled-in bytes; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "internal/catalog/asset_table.h"

namespace vantorra::workbench::ui_assets {

// The page (GET /): Simplified Chinese, no inline script or style.
inline constexpr std::string_view kPageKey = "ui/index.html";
// The page's script module (GET /app.js): ASCII, its Chinese texts as \u escapes.
inline constexpr std::string_view kScriptKey = "ui/app.js";
// The style sheet (GET /style.css).
inline constexpr std::string_view kStyleKey = "ui/style.css";
// The serif web font for headings (GET /serif.woff2), made by scripts/ui-font.
inline constexpr std::string_view kFontKey = "ui/serif.woff2";
// The font's licence, shipped with it.
inline constexpr std::string_view kFontLicenceKey = "ui/serif-LICENSE.txt";

// The bytes of the file whose key is exactly `key`, or nothing.
std::optional<std::string_view> Lookup(std::string_view key);

// The table of the page's files.
const catalog::AssetTable& Assets();

}  // namespace vantorra::workbench::ui_assets
