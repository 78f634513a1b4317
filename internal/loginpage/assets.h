// The login page package ("loginpage/v1/"): the native login program, the pinned login
// template of "tiktok-orders.v3-login", its observation schema and a synthetic login page.
// Required by every login-bearing inspection version.
//
//   catalog::ChecksumMap sums = loginpage::Checksums();   // "loginpage/v1/..." -> SHA-256
//   std::optional<std::string_view> program = loginpage::Lookup(loginpage::kProgramKey);
//
// The files live in internal/loginpage/assets and are compiled in at build time; they are found
// only by their exact key. Pure functions over compiled-in bytes; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "internal/catalog/asset_table.h"

namespace vantorra::loginpage {

// Every key of the package begins with this prefix.
inline constexpr std::string_view kPrefix = "loginpage/v1/";
// The native login program (no placeholder).
inline constexpr std::string_view kProgramKey = "loginpage/v1/inspect.js";
// The pinned login template: a workflow manifest whose steps a "tiktok-orders.v3-login"
// workflow must equal.
inline constexpr std::string_view kTemplateKey = "loginpage/v1/orders.manifest.json";

// The package's checksum map: one entry per file, computed afresh on every call.
catalog::ChecksumMap Checksums();

// The bytes of the file whose key is exactly `key` (prefix included), or nothing.
std::optional<std::string_view> Lookup(std::string_view key);

// The package's table, for code that walks every file (tests, listings).
const catalog::AssetTable& Assets();

}  // namespace vantorra::loginpage
