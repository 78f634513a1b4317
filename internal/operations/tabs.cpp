#include "internal/operations/tabs.h"

#include <string>

#include "internal/operations/origin.h"
#include "internal/platform/url.h"
#include "internal/platform/utf8.h"

namespace vantorra::operations {

bool ValidTabPath(std::string_view path) {
  if (path.empty() || path.size() > kMaxTabPath || !platform::ValidUtf8(path)) return false;
  if (!path.starts_with('/') || path.starts_with("//")) return false;
  // In valid UTF-8 every byte below 0x80 is a character of its own, so a byte check is a
  // check per character.
  for (char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '?' || c == '\\' || c == ' ' || u < 32 || u == 127) return false;
  }
  platform::Result<platform::Url> url = platform::ParseUrlReference(path);
  return url && url->scheme.empty() && url->host.empty();
}

bool TabMatches(std::string_view origin, std::string_view address, std::string_view tab_path) {
  if (!ValidTabPath(tab_path)) return false;
  platform::Result<std::string> tab_origin = Origin(address);
  if (!tab_origin || *tab_origin != origin) return false;
  platform::Result<platform::Url> url = platform::ParseUrl(address);
  if (!url) return false;
  std::string where = url->path.empty() ? std::string("/") : url->path;
  if (url->has_fragment) {
    where += '#';
    where += std::string_view(url->fragment).substr(0, url->fragment.find('?'));
  }
  return std::string_view(where).starts_with(tab_path);
}

}  // namespace vantorra::operations
