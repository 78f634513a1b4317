#include "internal/verification/assets.h"

#include <span>

namespace vantorra::verification {
namespace detail {
// Generated from internal/verification/cost.js by cmake/embed_assets.cmake.
std::span<const catalog::EmbeddedFile> EmbeddedFiles();
}  // namespace detail

const catalog::AssetTable& Assets() {
  static const catalog::AssetTable kTable(detail::EmbeddedFiles());
  return kTable;
}

std::string_view Program() {
  return Assets().Lookup(kProgramKey).value_or(std::string_view());
}

catalog::ChecksumMap Checksums() {
  return Assets().Checksums();
}

}  // namespace vantorra::verification
