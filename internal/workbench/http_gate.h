// The gate every request to the workbench passes before it is served, in both modes: the exact
// Host of the listener, an Origin (when sent) equal to the base address, and no cross-site or
// same-site fetch, so that no web site can read the workbench through DNS rebinding or a
// forged request. Also the security fields of every reply and the shared reply shapes.
//
//   SetWorkbenchHeaders(res.Header());
//   if (!OriginGate(req, base)) return guiError(res, 403, "workbench_origin_rejected");
//
// Pure functions; any thread.
#pragma once

#include <string_view>

#include "internal/platform/http_headers.h"
#include "internal/platform/http_server.h"

namespace vantorra::workbench {

inline constexpr std::string_view kOriginRejected = "workbench_origin_rejected";

// The Content-Security-Policy of every workbench reply.
inline constexpr std::string_view kWorkbenchContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; "
    "connect-src 'self'; img-src 'self'; base-uri 'none'; form-action 'self'; "
    "frame-ancestors 'none'";

// Sets Cache-Control "no-store", X-Content-Type-Options "nosniff", Referrer-Policy
// "no-referrer", X-Frame-Options "DENY" and the Content-Security-Policy above.
void SetWorkbenchHeaders(platform::HttpHeaders& headers);

// True when "http://" plus the request's one Host field equals `base` byte for byte, at most one
// Origin field is sent and it equals `base`, and at most one Sec-Fetch-Site field is sent and it
// is neither "cross-site" nor "same-site" (in any case).
bool OriginGate(const platform::HttpRequest& req, std::string_view base);

// Content type "application/json", status 200, then `json` (one encoded value) and a line end.
void guiJSON(platform::HttpResponder& res, std::string_view json);
// Content type "application/json", `status`, and the object {"error": code} with a line end.
void guiError(platform::HttpResponder& res, int status, std::string_view code);
// 404 with the standard not-found reply ("404 page not found", plain text).
void ReplyNotFound(platform::HttpResponder& res);

}  // namespace vantorra::workbench
