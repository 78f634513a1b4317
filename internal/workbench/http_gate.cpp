#include "internal/workbench/http_gate.h"

#include <string>

#include "internal/platform/json.h"
#include "internal/platform/local_service.h"

namespace vantorra::workbench {

void SetWorkbenchHeaders(platform::HttpHeaders& headers) {
  platform::SetSecurityHeaders(headers, kWorkbenchContentSecurityPolicy);
  headers.Set("Referrer-Policy", "no-referrer");
}

bool OriginGate(const platform::HttpRequest& req, std::string_view base) {
  constexpr std::string_view kScheme = "http://";
  if (!base.starts_with(kScheme)) return false;
  if (!platform::HostAllowed(req, {std::string(base.substr(kScheme.size()))})) return false;
  const std::size_t origins = req.headers.Count("Origin");
  if (origins > 1 || (origins == 1 && *req.headers.Get("Origin") != base)) return false;
  // A browser names where a request comes from; another site, or a sibling of this one on the
  // same registrable domain, may not reach the workbench. Clients that are not browsers send none.
  const std::size_t sites = req.headers.Count("Sec-Fetch-Site");
  if (sites > 1) return false;
  if (sites == 1) {
    const std::string_view site = *req.headers.Get("Sec-Fetch-Site");
    if (platform::EqualsIgnoreAsciiCase(site, "cross-site") ||
        platform::EqualsIgnoreAsciiCase(site, "same-site")) {
      return false;
    }
  }
  return true;
}

void guiJSON(platform::HttpResponder& res, std::string_view json) {
  std::string body(json);
  body.push_back('\n');
  (void)res.Send(200, "application/json", body);
}

void guiError(platform::HttpResponder& res, int status, std::string_view code) {
  std::string body = "{\"error\":";
  platform::json::AppendString(body, code);
  body += "}\n";
  (void)res.Send(status, "application/json", body);
}

void ReplyNotFound(platform::HttpResponder& res) {
  (void)res.Send(404, "text/plain; charset=utf-8", "404 page not found\n");
}

}  // namespace vantorra::workbench
