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
  for (const auto& [name, value] : req.headers.Fields()) {
    if (platform::EqualsIgnoreAsciiCase(name, "Origin") && value != base) return false;
    if (platform::EqualsIgnoreAsciiCase(name, "Sec-Fetch-Site") &&
        (platform::EqualsIgnoreAsciiCase(value, "cross-site") ||
         platform::EqualsIgnoreAsciiCase(value, "same-site"))) {
      return false;
    }
  }
  return true;
}

void ReplyJSON(platform::HttpResponder& res, int status, std::string_view body) {
  std::string text(body);
  text.push_back('\n');
  (void)res.Send(status, "application/json", text);
}

void ReplyError(platform::HttpResponder& res, int status, std::string_view code) {
  std::string body = "{\"error\":";
  platform::json::AppendString(body, code);
  body.push_back('}');
  ReplyJSON(res, status, body);
}

void ReplyNotFound(platform::HttpResponder& res) {
  (void)res.Send(404, "text/plain; charset=utf-8", "404 page not found\n");
}

}  // namespace vantorra::workbench
