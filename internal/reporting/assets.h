// The reports package ("reports/v1/"): the analytics report program, the report workflow
// manifest, the schema of the raw report reading and a synthetic Brazilian analytics page.
// Every workflow with a report step must list all of its files.
//
//   catalog::ChecksumMap sums = reporting::Checksums();   // "reports/v1/..." -> SHA-256
//   std::optional<std::string_view> program = reporting::Lookup(reporting::kProgramKey);
//
// The files live in internal/reporting/assets and are compiled in at build time; they are found
// only by their exact key. Pure functions over compiled-in bytes; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "internal/catalog/asset_table.h"

namespace vantorra::reporting {

// Every key of the package begins with this prefix.
inline constexpr std::string_view kPrefix = "reports/v1/";
// The report program (placeholder __REPORT__).
inline constexpr std::string_view kProgramKey = "reports/v1/inspect.js";
// The report workflow manifest.
inline constexpr std::string_view kManifestKey = "reports/v1/reports.manifest.json";

// The package's checksum map: one entry per file, computed afresh on every call.
catalog::ChecksumMap Checksums();

// The bytes of the file whose key is exactly `key` (prefix included), or nothing.
std::optional<std::string_view> Lookup(std::string_view key);

// The package's table, for code that walks every file (tests, listings).
const catalog::AssetTable& Assets();

}  // namespace vantorra::reporting
