#include "internal/platform/http_headers.h"

#include <algorithm>

namespace vantorra::platform {

void HttpHeaders::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void HttpHeaders::Set(std::string_view name, std::string_view value) {
  auto first = std::find_if(fields_.begin(), fields_.end(),
                            [&](const Field& f) { return EqualsIgnoreAsciiCase(f.first, name); });
  if (first == fields_.end()) {
    Add(name, value);
    return;
  }
  first->first = std::string(name);
  first->second = std::string(value);
  auto rest = std::remove_if(std::next(first), fields_.end(),
                             [&](const Field& f) { return EqualsIgnoreAsciiCase(f.first, name); });
  fields_.erase(rest, fields_.end());
}

void HttpHeaders::Remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return EqualsIgnoreAsciiCase(f.first, name); });
}

std::optional<std::string_view> HttpHeaders::Get(std::string_view name) const {
  for (const Field& f : fields_) {
    if (EqualsIgnoreAsciiCase(f.first, name)) return std::string_view(f.second);
  }
  return std::nullopt;
}

std::size_t HttpHeaders::Count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(fields_.begin(), fields_.end(),
                    [&](const Field& f) { return EqualsIgnoreAsciiCase(f.first, name); }));
}

std::vector<std::string> CookieValues(const HttpHeaders& headers, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [field, value] : headers.Fields()) {
    if (!EqualsIgnoreAsciiCase(field, "Cookie")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      std::size_t end = rest.find(';');
      std::string_view pair = TrimHttpSpace(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos) continue;
      if (TrimHttpSpace(pair.substr(0, eq)) == name) {
        out.emplace_back(TrimHttpSpace(pair.substr(eq + 1)));
      }
    }
  }
  return out;
}

std::optional<std::string> CookieValue(const HttpHeaders& headers, std::string_view name) {
  std::vector<std::string> values = CookieValues(headers, name);
  if (values.empty()) return std::nullopt;
  return std::move(values.front());
}

std::string MediaType(std::string_view content_type) {
  return AsciiLower(TrimHttpSpace(content_type.substr(0, content_type.find(';'))));
}

}  // namespace vantorra::platform
