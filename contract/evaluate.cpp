#include "contract/evaluate.h"

#include <algorithm>

#include "internal/platform/crypto.h"

namespace vantorra::contract {

using platform::Fail;

platform::Result<void> CheckEvaluate(const EvaluateRequest& request,
                                     std::span<const std::string> allowed) {
  if (!request.Script || !request.SHA256) return Fail("invalid_request", "script");
  if (platform::Sha256Hex(*request.Script) != *request.SHA256) return Fail("script_hash_mismatch");
  if (std::ranges::find(allowed, *request.SHA256) == allowed.end()) {
    return Fail("script_hash_not_allowed");
  }
  return {};
}

int EvaluateRefusalStatus(const platform::Error& refusal) {
  if (refusal == "script_hash_mismatch") return 409;
  if (refusal == "script_hash_not_allowed") return 403;
  return 400;
}

}  // namespace vantorra::contract
