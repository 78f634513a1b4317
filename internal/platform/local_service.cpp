#include "internal/platform/local_service.h"

#include <algorithm>

namespace vantorra::platform {

bool HostAllowed(const HttpRequest& req, const std::vector<std::string>& hosts) {
  if (req.headers.Count("Host") != 1) return false;
  std::string_view host = *req.headers.Get("Host");
  return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
}

bool IsStateChanging(std::string_view method) {
  return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

bool OriginAllowed(const HttpRequest& req, const std::vector<std::string>& origins,
                   AbsentOrigin absent) {
  if (!IsStateChanging(req.method)) return true;
  std::size_t count = req.headers.Count("Origin");
  if (count == 0) return absent == AbsentOrigin::kAllow;
  if (count != 1) return false;
  std::string_view origin = *req.headers.Get("Origin");
  return std::find(origins.begin(), origins.end(), origin) != origins.end();
}

void SetSecurityHeaders(HttpHeaders& headers, std::string_view csp) {
  headers.Set("Cache-Control", "no-store");
  headers.Set("X-Content-Type-Options", "nosniff");
  headers.Set("X-Frame-Options", "DENY");
  headers.Set("Content-Security-Policy", csp);
}

}  // namespace vantorra::platform
