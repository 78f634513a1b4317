// The step error codes the control plane knows. A step can fail with any error of the parts it
// calls (the bridge's, the secret broker's, the model service's); only these codes are passed
// on as they are, every other one is reported as "bridge_unavailable".
//
//   std::string code = ReportedStepCode(step_error.code());   // "session_lost", ...
//
// Pure; any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace vantorra::runner {

inline constexpr std::array<std::string_view, 26> kStepErrorCodes = {
    "login_expired",
    "challenge_unknown",
    "platform_forbidden",
    "low_confidence",
    "session_lost",
    "assertion_failed",
    "result_uncertain",
    "policy_denied",
    "step_timeout",
    "approval_required",
    "verification_failed",
    "egress_verification_failed",
    "collection_limit_reached",
    "collection_page_changed",
    "collection_page_invalid",
    "collection_record_conflict",
    "collection_page_repeated",
    "report_page_invalid",
    "report_value_invalid",
    "report_period_invalid",
    "report_changed",
    "close_unconfirmed",
    "last_tab",
    "tab_not_found",
    "tab_download_active",
    "tab_close_timeout",
};

// Whether `code` is one of kStepErrorCodes.
bool IsStepErrorCode(std::string_view code);

// `code` when it is a step error code, else "bridge_unavailable".
std::string ReportedStepCode(std::string_view code);

}  // namespace vantorra::runner
