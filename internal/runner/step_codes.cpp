/*
 * Narrows a step's error code to the fixed list by linear, case-sensitive search and returns an
 * owned string.
 */
#include "internal/runner/step_codes.h"

#include <algorithm>

namespace vantorra::runner {

bool IsStepErrorCode(std::string_view code) {
  return std::ranges::find(kStepErrorCodes, code) != kStepErrorCodes.end();
}

std::string ReportedStepCode(std::string_view code) {
  return std::string(IsStepErrorCode(code) ? code : "bridge_unavailable");
}

}  // namespace vantorra::runner
