#include "internal/chromium/sites.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "internal/platform/ascii.h"
#include "internal/platform/files.h"
#include "internal/platform/url.h"

namespace vantorra::chromium {

namespace fs = std::filesystem;

namespace {

SiteAnswer Refuse(std::string reason) {
  return SiteAnswer{.refusal = std::move(reason), .status = 0, .content_type = {}, .body = {}};
}

SiteAnswer Text(int status, std::string body) {
  return SiteAnswer{.refusal = {},
                    .status = status,
                    .content_type = "text/plain; charset=utf-8",
                    .body = std::move(body)};
}

bool ValidHost(std::string_view host) {
  if (host.empty() || host.size() > 253 || host.front() == '.' || host.back() == '.') return false;
  if (host.find("..") != std::string_view::npos) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
}

// True when `inner` is `outer` or lies below it; both are canonical paths.
bool Within(const fs::path& outer, const fs::path& inner) {
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end();
}

}  // namespace

std::string SiteContentType(std::string_view file_name) {
  std::size_t dot = file_name.rfind('.');
  std::string ext = dot == std::string_view::npos ? std::string()
                                                  : platform::AsciiLower(file_name.substr(dot + 1));
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"csv", "text/csv; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
  };
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return std::string(type);
  }
  return "application/octet-stream";
}

SiteAnswer AnswerSiteRequest(const fs::path& root, std::string_view method, std::string_view url) {
  constexpr std::string_view kOutside = "BlockedByClient";
  constexpr std::string_view kEscape = "AccessDenied";

  platform::Result<platform::Url> parsed = platform::ParseUrl(url);
  if (!parsed || parsed->scheme != "https" || parsed->has_user_info) {
    return Refuse(std::string(kOutside));
  }
  if (!parsed->port.empty() && parsed->port != "443") return Refuse(std::string(kOutside));
  std::string host = platform::AsciiLower(parsed->host);
  if (!ValidHost(host)) return Refuse(std::string(kOutside));

  std::error_code ec;
  fs::path host_dir = fs::canonical(root / host, ec);
  if (ec || !fs::is_directory(host_dir, ec)) return Refuse(std::string(kOutside));

  platform::Result<std::string> path = platform::PathUnescape(parsed->path);
  if (!path) return Refuse(std::string(kEscape));
  fs::path file = host_dir;
  std::string_view rest = *path;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (segment.empty()) continue;
    if (segment == "." || segment == ".." || segment.find('\0') != std::string_view::npos ||
        segment.find('\\') != std::string_view::npos) {
      return Refuse(std::string(kEscape));
    }
    file /= fs::path(std::string(segment));
  }

  if (method != "GET" && method != "HEAD") return Text(405, "method not allowed\n");
  if (fs::is_directory(file, ec)) file /= "index.html";
  fs::path real = fs::canonical(file, ec);
  if (ec) return Text(404, "not found\n");
  if (!Within(host_dir, real)) return Refuse(std::string(kEscape));
  if (!fs::is_regular_file(real, ec)) return Text(404, "not found\n");
  // The limit holds while reading, for a file that grows after any look at its size too.
  platform::Result<std::string> read = platform::ReadFileLimited(real, kMaxSiteFileBytes);
  if (!read) return Text(500, "file unavailable\n");
  std::string body = std::move(*read);
  return SiteAnswer{.refusal = {},
                    .status = 200,
                    .content_type = SiteContentType(real.filename().string()),
                    .body = method == "HEAD" ? std::string() : std::move(body)};
}

platform::Result<std::vector<std::string>> SiteHosts(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return platform::Fail("sites_unreadable", ec.message());
  std::vector<std::string> hosts;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return platform::Fail("sites_unreadable", ec.message());
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    std::string name = it->path().filename().string();
    if (ValidHost(name)) hosts.push_back(std::move(name));
  }
  if (ec) return platform::Fail("sites_unreadable", ec.message());
  std::sort(hosts.begin(), hosts.end());
  return hosts;
}

}  // namespace vantorra::chromium
