#include "internal/platform/router.h"

#include <algorithm>
#include <optional>

#include "internal/platform/ascii.h"
#include "internal/platform/url.h"

namespace vantorra::platform {
namespace {

// The parts of "/a/b/c" between the slashes; "/" has none. nullopt when `path` does not start
// with '/'.
std::optional<std::vector<std::string_view>> SplitSegments(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  std::vector<std::string_view> out;
  if (path == "/") return out;
  path.remove_prefix(1);
  for (;;) {
    std::size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    path.remove_prefix(slash + 1);
  }
}

bool DotSegment(std::string_view segment) {
  return segment == "." || segment == "..";
}

bool ValidParamName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace

std::string_view RouteMatch::Param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    if (key == name) return value;
  }
  return {};
}

std::string RouteMatch::Allow() const {
  std::string out;
  for (const std::string& method : allowed) {
    if (!out.empty()) out += ", ";
    out += method;
  }
  return out;
}

Result<std::size_t> Router::Add(std::string_view method, std::string_view pattern) {
  if (!IsHttpToken(method)) return Fail(std::string(kRouteInvalid), "method is not a token");
  std::optional<std::vector<std::string_view>> parts = SplitSegments(pattern);
  if (!parts) return Fail(std::string(kRouteInvalid), "pattern does not start with '/'");
  Route route{.method = std::string(method), .pattern = std::string(pattern)};
  for (std::string_view part : *parts) {
    if (part.size() >= 2 && part.front() == '{' && part.back() == '}') {
      std::string_view name = part.substr(1, part.size() - 2);
      bool taken = std::any_of(route.segments.begin(), route.segments.end(),
                               [&](const Segment& s) { return s.param && s.text == name; });
      if (!ValidParamName(name) || taken) {
        return Fail(std::string(kRouteInvalid), "bad or repeated parameter name");
      }
      route.segments.push_back({std::string(name), true});
      continue;
    }
    if (part.empty() || DotSegment(part) || part.find_first_of("{}") != std::string_view::npos) {
      return Fail(std::string(kRouteInvalid), "empty, dot or braced literal segment");
    }
    route.segments.push_back({std::string(part), false});
    ++route.literals;
  }
  for (const Route& other : routes_) {
    bool same = other.method == route.method && other.segments.size() == route.segments.size() &&
                std::equal(other.segments.begin(), other.segments.end(), route.segments.begin(),
                           [](const Segment& a, const Segment& b) {
                             return a.param == b.param && (a.param || a.text == b.text);
                           });
    if (same) return Fail(std::string(kRouteDuplicate), other.pattern);
  }
  routes_.push_back(std::move(route));
  return routes_.size() - 1;
}

bool Router::Precedes(const Route& a, const Route& b) {
  if (a.literals != b.literals) return a.literals > b.literals;
  for (std::size_t i = 0; i < a.segments.size() && i < b.segments.size(); ++i) {
    if (a.segments[i].param != b.segments[i].param) return !a.segments[i].param;
  }
  return false;
}

RouteMatch Router::Match(std::string_view method, std::string_view path) const {
  RouteMatch result;
  std::optional<std::vector<std::string_view>> raw = SplitSegments(path);
  if (!raw) return result;
  std::vector<std::string> segments;
  segments.reserve(raw->size());
  for (std::string_view part : *raw) {
    Result<std::string> segment = PathUnescape(part);
    if (!segment || segment->empty() || DotSegment(*segment)) return result;
    segments.push_back(std::move(*segment));
  }

  const Route* best = nullptr;
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    const Route& route = routes_[i];
    if (route.segments.size() != segments.size()) continue;
    bool fits = true;
    for (std::size_t k = 0; fits && k < segments.size(); ++k) {
      fits = route.segments[k].param || route.segments[k].text == segments[k];
    }
    if (!fits) continue;
    if (route.method != method) {
      result.allowed.push_back(route.method);
      continue;
    }
    if (best == nullptr || Precedes(route, *best)) {
      best = &route;
      result.route = i;
    }
  }

  if (best == nullptr) {
    if (result.allowed.empty()) return result;
    std::sort(result.allowed.begin(), result.allowed.end());
    result.allowed.erase(std::unique(result.allowed.begin(), result.allowed.end()),
                         result.allowed.end());
    result.outcome = RouteOutcome::kMethodNotAllowed;
    return result;
  }
  result.outcome = RouteOutcome::kMatched;
  result.allowed.clear();
  for (std::size_t k = 0; k < segments.size(); ++k) {
    if (best->segments[k].param) result.params.emplace_back(best->segments[k].text, segments[k]);
  }
  return result;
}

}  // namespace vantorra::platform
