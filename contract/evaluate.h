// The bridge's script evaluation ("POST /v1/sessions/{id}/evaluate"): the request and the checks
// every bridge makes before it runs a script, in this order, so that only scripts named by
// SHA-256 at launch (LaunchRequest::AllowedScripts) ever run in a session.
//
//   if (auto ok = CheckEvaluate(body, session.allowed_scripts); !ok)
//     return Refusal(EvaluateRefusalStatus(ok.error()), ok.error().code());
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "internal/platform/error.h"
#include "internal/platform/json_binding.h"

namespace vantorra::contract {

namespace json = platform::json;

// The body of an evaluate request: the script and the SHA-256 (64 lower-case hex digits) of its
// UTF-8 text. Both are required; a reader tells an absent member from an empty one.
struct EvaluateRequest {
  std::optional<std::string> Script{};
  std::optional<std::string> SHA256{};  // script_sha256

  friend bool operator==(const EvaluateRequest&, const EvaluateRequest&) = default;
};

constexpr auto jsonFields(json::Tag<EvaluateRequest>) {
  using json::Field, json::kOmit;
  using R = EvaluateRequest;
  return json::Fields(Field{"script", &R::Script, kOmit},
                      Field{"script_sha256", &R::SHA256, kOmit});
}

// The checks before a script runs: "invalid_request" without a script or a hash;
// "script_hash_mismatch" when the hash is not the SHA-256 of the script; "script_hash_not_allowed"
// when it is not one of `allowed` (the session's launch list).
platform::Result<void> CheckEvaluate(const EvaluateRequest& request,
                                     std::span<const std::string> allowed);

// The HTTP status a bridge answers CheckEvaluate's refusal with: 409 for
// "script_hash_mismatch", 403 for "script_hash_not_allowed", 400 otherwise.
int EvaluateRefusalStatus(const platform::Error& refusal);

}  // namespace vantorra::contract
