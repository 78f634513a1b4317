#include "internal/catalog/asset_table.h"

#include "internal/platform/crypto.h"

namespace vantorra::catalog {

ChecksumMap AssetTable::Checksums() const {
  ChecksumMap sums;
  for (const EmbeddedFile& file : files_) {
    sums.emplace(std::string(file.key), platform::Sha256Hex(file.Bytes()));
  }
  return sums;
}

std::optional<std::string_view> AssetTable::Lookup(std::string_view key) const {
  for (const EmbeddedFile& file : files_) {
    if (file.key == key) return file.Bytes();
  }
  return std::nullopt;
}

}  // namespace vantorra::catalog
