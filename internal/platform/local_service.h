// The conventions both local web services (the runner's relay, the workbench) apply to every
// request before serving it: the exact Host, the Origin of state-changing requests, and the
// security fields of every reply.
//
//   SetSecurityHeaders(res.Header(), "default-src 'none'; script-src 'self'");
//   if (!HostAllowed(req, {"127.0.0.1:18766"})) return refuse(403, "invalid_host");
//   if (!OriginAllowed(req, {"http://127.0.0.1:18766"}, AbsentOrigin::kRefuse)) ...
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/http_headers.h"
#include "internal/platform/http_server.h"

namespace vantorra::platform {

// The Content-Security-Policy SetSecurityHeaders uses when the caller names none: nothing may
// be loaded, and the reply may not be framed.
inline constexpr std::string_view kRestrictiveContentSecurityPolicy =
    "default-src 'none'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

// True when the request has exactly one Host field and it equals one of `hosts` byte for byte
// ("127.0.0.1:18766"; "localhost:18766" does not match it). Callers refuse the request
// otherwise (the relay with 403 "invalid_host").
bool HostAllowed(const HttpRequest& req, const std::vector<std::string>& hosts);

// Every method except GET, HEAD and OPTIONS counts as state-changing (POST, PUT, PATCH, DELETE,
// and any unknown method, which fails closed).
bool IsStateChanging(std::string_view method);

// What OriginAllowed does with a state-changing request that has no Origin field. Browsers send
// Origin on every cross-origin and same-origin POST, so only non-browser clients omit it.
enum class AbsentOrigin {
  kRefuse,  // no Origin: refused (the relay and the workbench's writes)
  kAllow,   // no Origin: allowed (for tools whose clients are not browsers)
};

// True for requests that are not state-changing. A state-changing request passes when it has
// exactly one Origin field equal byte for byte to one of `origins` ("http://127.0.0.1:18766";
// "null" only when listed), or, with AbsentOrigin::kAllow, when it has none.
bool OriginAllowed(const HttpRequest& req, const std::vector<std::string>& origins,
                   AbsentOrigin absent);

// Sets Cache-Control "no-store", X-Content-Type-Options "nosniff", X-Frame-Options "DENY" and
// Content-Security-Policy `csp`, replacing earlier values of those fields.
void SetSecurityHeaders(HttpHeaders& headers,
                        std::string_view csp = kRestrictiveContentSecurityPolicy);

}  // namespace vantorra::platform
