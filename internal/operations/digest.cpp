#include "internal/operations/digest.h"

#include "internal/platform/crypto.h"

namespace vantorra::operations {

std::string Hash(std::string_view text) {
  return platform::Sha256Hex(text);
}

}  // namespace vantorra::operations
