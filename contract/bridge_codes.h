// The browser bridge's error contract: the codes it is known to return, how a code is found in
// a reply body (the control plane's replies use the same shapes), and the code recorded for a
// failed launch.
//
//   std::string code = ErrorCode(reply.body);              // "" when the body names none
//   std::string bridge_code = BridgeErrorCode(code, 409);  // "unrecognized" for unknown codes
//
// Pure functions; safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantorra::contract {

// The codes the browser bridge is known to return, in the contract's order.
inline constexpr std::array<std::string_view, 31> kBridgeErrorCodes = {
    "unauthorized",
    "route_not_found",
    "not_found",
    "invalid_request",
    "conflict",
    "timeout",
    "internal_error",
    "capability_unavailable",
    "request_too_large",
    "client_upgrade_required",
    "service_forbidden",
    "service_unreachable",
    "service_request_failed",
    "account_session_exists",
    "session_not_ready",
    "session_human_owned",
    "login_not_authorized",
    "navigation_blocked",
    "handoff_active",
    "script_hash_mismatch",
    "script_hash_not_allowed",
    "storage_state_unavailable",
    "storage_state_import_uncertain",
    "egress_proxy_required",
    "egress_proxy_invalid",
    "egress_proxy_unavailable",
    "egress_probe_unavailable",
    "egress_probe_invalid",
    "egress_probe_timeout",
    "egress_ip_mismatch",
    "egress_expected_ip_invalid",
};

// True when `code` is one of kBridgeErrorCodes.
bool IsBridgeErrorCode(std::string_view code);

// The longest code ErrorCode takes from a reply, in bytes (the longest known code has 30).
inline constexpr std::size_t kMaxErrorCodeBytes = 64;

// Whether `text` is code text: 1 to kMaxErrorCodeBytes bytes, a lower-case letter a-z first,
// then only a-z, 0-9 and '_'. A reply's code is logged (the runner's waiting line) and compared;
// anything else there (a token a service echoes, a page of prose) is not taken as a code.
bool IsCodeText(std::string_view text);

// The error code named by a reply body, or "" when it names none:
//   1. the body must be a JSON object whose `code` (if present) is text; otherwise "";
//   2. a non-empty `code` is the answer when it is code text (IsCodeText), else "";
//   3. an `error` text gives its part before the first ':' (all of it without one), trimmed,
//      when that part is code text made of a-z and '_' only ("session_not_ready: warming up");
//   4. an `error` object gives its `code` member when it is code text;
//   5. anything else gives "".
// So a caller that finds no code falls back to "remote_status_" and the status.
std::string ErrorCode(std::string_view body);

// The names of `wanted` that are not in `held`, each once, sorted in byte order.
std::vector<std::string> Missing(const std::vector<std::string>& held,
                                 const std::vector<std::string>& wanted);

// The bridge code recorded for a failed launch: a known bridge code as it is; an empty code
// with a status from 400 to 599 as "remote_status_" plus the status; anything else
// "unrecognized".
std::string BridgeErrorCode(std::string_view code, int status);

}  // namespace vantorra::contract
