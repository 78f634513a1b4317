// The video metrics package ("video/v1/"): the video page program, the two video workflow
// manifests (a video workflow is always one of them, step for step), the schema of the raw
// reading and a synthetic Brazilian video performance page. Every video workflow must list all
// of its files.
//
//   catalog::ChecksumMap sums = videometrics::Checksums();   // "video/v1/..." -> SHA-256
//   std::optional<std::string_view> program = videometrics::Lookup(videometrics::kProgramKey);
//
// The files live in internal/videometrics/assets and are compiled in at build time; they are found
// only by their exact key. Pure functions over compiled-in bytes; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "internal/catalog/asset_table.h"

namespace vantorra::videometrics {

// Every key of the package begins with this prefix.
inline constexpr std::string_view kPrefix = "video/v1/";
// The video page program (placeholders __VIDEO_SPEC__ and __VIDEO_MODE__).
inline constexpr std::string_view kProgramKey = "video/v1/inspect.js";
// The GMV Max creatives workflow.
inline constexpr std::string_view kGmvMaxCreativesManifestKey =
    "video/v1/gmv_max_creatives.manifest.json";
// The seller video performance workflow.
inline constexpr std::string_view kSellerVideoPerformanceManifestKey =
    "video/v1/seller_video_performance.manifest.json";

// The package's checksum map: one entry per file, computed afresh on every call.
catalog::ChecksumMap Checksums();

// The bytes of the file whose key is exactly `key` (prefix included), or nothing.
std::optional<std::string_view> Lookup(std::string_view key);

// The package's table, for code that walks every file (tests, listings).
const catalog::AssetTable& Assets();

}  // namespace vantorra::videometrics
