#include "internal/collection/assets.h"

#include <span>

namespace vantorra::collection {
namespace detail {
// Generated from internal/collection/assets by cmake/embed_assets.cmake.
std::span<const catalog::EmbeddedFile> EmbeddedFiles();
}  // namespace detail

const catalog::AssetTable& Assets() {
  static const catalog::AssetTable kTable(detail::EmbeddedFiles());
  return kTable;
}

catalog::ChecksumMap Checksums() {
  return Assets().Checksums();
}

std::optional<std::string_view> Lookup(std::string_view key) {
  return Assets().Lookup(key);
}

}  // namespace vantorra::collection
