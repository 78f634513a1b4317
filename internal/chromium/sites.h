// The local sites a browser may load: a directory with one folder per host, whose files are
// served as "https://<host>/<path>" by the browser's request interception. Every other request
// is refused.
//
//   sites/seller-br.tiktok.com/order/index.html   is   https://seller-br.tiktok.com/order/
//   SiteAnswer a = AnswerSiteRequest("/srv/sites", "GET", "https://seller-br.tiktok.com/order");
//   if (a.refusal.empty()) fulfil(a.status, a.content_type, a.body); else fail(a.refusal);
//
// Pure functions over the file system; safe from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/error.h"

namespace vantorra::chromium {

// The largest file served; a larger one is answered with status 500.
inline constexpr std::uintmax_t kMaxSiteFileBytes = std::uintmax_t{64} << 20;

// How a request is answered: served with a status (refusal empty), or refused, in which case
// `refusal` is the network error reason the page sees ("BlockedByClient" for a request outside
// the sites, "AccessDenied" for a path that would leave its host's folder).
struct SiteAnswer {
  std::string refusal{};
  int status = 0;
  std::string content_type{};
  std::string body{};
};

// Answers one request:
//   - refused (BlockedByClient) unless the address is "https" without user information or a
//     port other than 443, and its host is a folder of `root` (hosts are compared as the
//     browser writes them, in lower case);
//   - refused (AccessDenied) when a decoded path segment is "." or "..", holds a NUL or a
//     backslash (a "%2F" counts as a separator), or the file found lies outside the host's
//     folder once symbolic links are followed;
//   - 405 for a method other than GET and HEAD; 404 when there is no such file; a folder is
//     answered with its index.html; 500 for a file over kMaxSiteFileBytes or unreadable;
//   - otherwise 200 with the file and a content type chosen by its extension.
// The query and the fragment are ignored.
SiteAnswer AnswerSiteRequest(const std::filesystem::path& root, std::string_view method,
                             std::string_view url);

// The hosts of `root`: the names of its folders that are lower-case host names (letters,
// digits, '-' and '.', not starting or ending with '.'), sorted. "sites_unreadable" when
// `root` is not a readable folder.
platform::Result<std::vector<std::string>> SiteHosts(const std::filesystem::path& root);

// The content type served for a file name ("text/html; charset=utf-8" for "index.html").
std::string SiteContentType(std::string_view file_name);

}  // namespace vantorra::chromium
