// Assets, Checksums and Lookup of the plug-in are generated with its table of files
// (cmake/embed_assets.cmake); what the plug-in adds to them lives here.
#include "internal/catalog/plugin.h"

#include <string>

namespace vantorra::catalog {

ChecksumMap OptionalChecksums() {
  ChecksumMap optional;
  for (auto& [key, sum] : Checksums()) {
    if (key.find(kOptionalMarker) != std::string::npos) optional.emplace(key, sum);
  }
  return optional;
}

}  // namespace vantorra::catalog
