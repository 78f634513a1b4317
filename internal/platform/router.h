// Path routing for the local web services and the test doubles: routes of a method and a path
// pattern whose segments are literal texts or named parameters.
//
//   Router router;
//   router.Add("GET", "/v1/sessions/{session}");                         // route 0
//   router.Add("POST", "/v1/sessions/{session}/tabs/{tab}/activate");    // route 1
//   RouteMatch m = router.Match(req.method, req.path);
//   if (m.outcome == RouteOutcome::kMethodNotAllowed) res.Header().Set("Allow", m.Allow());
//   if (m.outcome == RouteOutcome::kMatched && m.route == 1) activate(m.Param("tab"));
//
// Matching splits the request path (as sent, not yet unescaped) at '/', unescapes each segment
// exactly once (PathUnescape), and only then compares: so "%2F" stays inside one segment and a
// parameter's value is the unescaped segment. A path with a malformed escape or an empty, "."
// or ".." segment (after unescaping: "%2e%2e" counts as "..") matches nothing; so a doubled or
// trailing slash matches nothing. Methods compare exactly ("HEAD" is not "GET").
//
// When several routes match, the one with more literal segments wins, then the one whose first
// literal comes earlier; two routes of one method with the same literals at the same places are
// refused by Add, so the winner is always unique.
//
// Add is not safe to call concurrently with anything else; Match is const and may run on any
// number of threads at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/error.h"

namespace vantorra::platform {

// Codes of Router::Add.
inline constexpr std::string_view kRouteInvalid = "route_invalid";
inline constexpr std::string_view kRouteDuplicate = "route_duplicate";

enum class RouteOutcome {
  kMatched,
  kNotFound,          // no route has this path, or the path is refused (see above): 404
  kMethodNotAllowed,  // routes have this path, none with this method: 405 with Allow
};

struct RouteMatch {
  RouteOutcome outcome = RouteOutcome::kNotFound;
  std::size_t route = 0;  // kMatched: the index Add returned
  // kMatched: each parameter's name and unescaped value, in the pattern's order.
  std::vector<std::pair<std::string, std::string>> params{};
  // kMethodNotAllowed: the methods of the routes that have this path, sorted, without repeats.
  std::vector<std::string> allowed{};

  // The value of the parameter `name`; "" when the route has none of that name.
  std::string_view Param(std::string_view name) const;
  // `allowed` joined with ", ", the value of an Allow field.
  std::string Allow() const;
};

class Router {
 public:
  // Adds a route and returns its index (0, 1, ... in the order of addition). The pattern is "/"
  // for the root, else one or more segments each introduced by '/': a literal text (taken as
  // it is, not unescaped; neither "." nor ".." nor holding '{' or '}') or "{name}" with a name
  // of letters, digits and '_' that no other segment of the pattern uses. Returns
  // kRouteInvalid for a method that is not an HTTP token or a malformed pattern, and
  // kRouteDuplicate when a route of the same method has the same literals at the same places
  // (parameter names do not tell routes apart).
  Result<std::size_t> Add(std::string_view method, std::string_view pattern);

  // The route for a request's method and path (HttpRequest::path: the target before '?').
  RouteMatch Match(std::string_view method, std::string_view path) const;

  std::size_t size() const { return routes_.size(); }
  const std::string& Method(std::size_t route) const { return routes_[route].method; }
  const std::string& Pattern(std::size_t route) const { return routes_[route].pattern; }

 private:
  struct Segment {
    std::string text;  // the literal, or the parameter's name
    bool param = false;
  };
  struct Route {
    std::string method;
    std::string pattern;
    std::vector<Segment> segments{};
    std::size_t literals = 0;
  };

  // True when `a` is preferred over `b`, both matching the same path.
  static bool Precedes(const Route& a, const Route& b);

  std::vector<Route> routes_;
};

}  // namespace vantorra::platform
