#include "internal/catalog/plugin.h"

#include <span>

namespace vantorra::catalog {
namespace detail {
// Generated from plugins/tiktok-shop by cmake/embed_assets.cmake.
std::span<const EmbeddedFile> EmbeddedFiles();
}  // namespace detail

const AssetTable& Assets() {
  static const AssetTable kTable(detail::EmbeddedFiles());
  return kTable;
}

ChecksumMap Checksums() {
  return Assets().Checksums();
}

ChecksumMap OptionalChecksums() {
  ChecksumMap optional;
  for (auto& [key, sum] : Checksums()) {
    if (key.find(kOptionalMarker) != std::string::npos) optional.emplace(key, sum);
  }
  return optional;
}

std::optional<std::string_view> Lookup(std::string_view key) {
  return Assets().Lookup(key);
}

}  // namespace vantorra::catalog
