#include "internal/platform/router.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorra::platform {
namespace {

// The bridge's shape of routes, plus a root page and a catch-all pair for precedence.
Router BridgeRoutes() {
  Router r;
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"GET", "/"},                                            // 0
      {"GET", "/v1/manifest"},                                 // 1
      {"GET", "/v1/sessions/{session}"},                       // 2
      {"POST", "/v1/sessions/{session}/close"},                // 3
      {"GET", "/v1/sessions/{session}/tabs"},                  // 4
      {"POST", "/v1/sessions/{session}/tabs/{tab}/activate"},  // 5
      {"POST", "/v1/sessions/{session}/tabs/{tab}/close"},     // 6
      {"DELETE", "/v1/sessions/{session}"},                    // 7
      {"GET", "/files/{a}/{b}"},                               // 8
      {"GET", "/files/{a}/latest"},                            // 9
      {"GET", "/files/{a}/{b}/raw"},                           // 10
      {"GET", "/files/current/{b}/raw"},                       // 11
  };
  for (const auto& [method, pattern] : routes) {
    Result<std::size_t> added = r.Add(method, pattern);
    EXPECT_TRUE(added) << method << " " << pattern << ": " << added.error();
  }
  return r;
}

struct MatchCase {
  std::string method;
  std::string path;
  RouteOutcome outcome;
  std::size_t route = 0;
  std::vector<std::pair<std::string, std::string>> params = {};
  std::string allow = "";
};

TEST(Router, MatchesByMethodAndSegments) {
  const Router router = BridgeRoutes();
  using O = RouteOutcome;
  const std::vector<MatchCase> cases = {
      {"GET", "/", O::kMatched, 0},
      {"GET", "/v1/manifest", O::kMatched, 1},
      {"GET", "/v1/sessions/s-1", O::kMatched, 2, {{"session", "s-1"}}},
      {"POST", "/v1/sessions/s-1/close", O::kMatched, 3, {{"session", "s-1"}}},
      {"POST",
       "/v1/sessions/s-1/tabs/t%201/activate",
       O::kMatched,
       5,
       {{"session", "s-1"}, {"tab", "t 1"}}},
      // An encoded slash stays inside its segment, and is unescaped once only.
      {"GET", "/v1/sessions/a%2Fb", O::kMatched, 2, {{"session", "a/b"}}},
      {"GET", "/v1/sessions/a%252Fb", O::kMatched, 2, {{"session", "a%2Fb"}}},
      {"GET", "/v1/sessions/a%2Fb/tabs", O::kMatched, 4, {{"session", "a/b"}}},
      // Literals compare with the unescaped segment.
      {"GET", "/v1/%6Danifest", O::kMatched, 1},
      {"GET", "/v1/sessions/close", O::kMatched, 2, {{"session", "close"}}},
      // Method mismatch: the path exists.
      {"POST", "/v1/manifest", O::kMethodNotAllowed, 0, {}, "GET"},
      {"PUT", "/v1/sessions/s-1", O::kMethodNotAllowed, 0, {}, "DELETE, GET"},
      {"GET", "/v1/sessions/s-1/tabs/t/close", O::kMethodNotAllowed, 0, {}, "POST"},
      {"get", "/v1/manifest", O::kMethodNotAllowed, 0, {}, "GET"},
      {"HEAD", "/", O::kMethodNotAllowed, 0, {}, "GET"},
      // No route.
      {"GET", "/v1", O::kNotFound},
      {"GET", "/v1/manifest/extra", O::kNotFound},
      {"GET", "/v2/manifest", O::kNotFound},
      {"GET", "/V1/manifest", O::kNotFound},
      {"GET", "v1/manifest", O::kNotFound},
      {"GET", "", O::kNotFound},
      // Refused paths: empty, dot and malformed segments, in any spelling.
      {"GET", "/v1/manifest/", O::kNotFound},
      {"GET", "/v1//manifest", O::kNotFound},
      {"GET", "//v1/manifest", O::kNotFound},
      {"GET", "/v1/sessions/", O::kNotFound},
      {"GET", "/v1/sessions/..", O::kNotFound},
      {"GET", "/v1/sessions/.", O::kNotFound},
      {"GET", "/v1/sessions/%2e%2e", O::kNotFound},
      {"GET", "/v1/sessions/%2E.", O::kNotFound},
      {"GET", "/v1/sessions/%2e", O::kNotFound},
      {"GET", "/v1/sessions/%", O::kNotFound},
      {"GET", "/v1/sessions/%zz", O::kNotFound},
      {"POST", "/v1/sessions/s/tabs/%2e%2e/close", O::kNotFound},
      {"GET", "/v1/x/../manifest", O::kNotFound},
      // Precedence: more literals, then the earlier literal.
      {"GET", "/files/x/y", O::kMatched, 8, {{"a", "x"}, {"b", "y"}}},
      {"GET", "/files/x/latest", O::kMatched, 9, {{"a", "x"}}},
      {"GET", "/files/x/y/raw", O::kMatched, 10, {{"a", "x"}, {"b", "y"}}},
      {"GET", "/files/current/y/raw", O::kMatched, 11, {{"b", "y"}}},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    RouteMatch m = router.Match(c.method, c.path);
    EXPECT_EQ(m.outcome, c.outcome);
    if (c.outcome == O::kMatched) {
      EXPECT_EQ(m.route, c.route);
      EXPECT_EQ(m.params, c.params);
    } else {
      EXPECT_TRUE(m.params.empty());
    }
    EXPECT_EQ(m.Allow(), c.allow);
  }
}

TEST(Router, ParamReadsByNameAndRoutesKeepTheirSpelling) {
  const Router router = BridgeRoutes();
  RouteMatch m = router.Match("POST", "/v1/sessions/s-1/tabs/t-2/close");
  ASSERT_EQ(m.outcome, RouteOutcome::kMatched);
  EXPECT_EQ(m.Param("session"), "s-1");
  EXPECT_EQ(m.Param("tab"), "t-2");
  EXPECT_EQ(m.Param("missing"), "");
  EXPECT_EQ(router.Method(m.route), "POST");
  EXPECT_EQ(router.Pattern(m.route), "/v1/sessions/{session}/tabs/{tab}/close");
  EXPECT_EQ(router.size(), 12u);
}

TEST(Router, AddRefusesMalformedAndDuplicateRoutes) {
  struct Case {
    std::string method, pattern, code;
  };
  const std::vector<Case> cases = {
      {"GET", "/a/{x}", ""},
      {"POST", "/a/{y}", ""},                           // another method
      {"GET", "/a/{y}", std::string(kRouteDuplicate)},  // names do not tell routes apart
      {"GET", "/a/b", ""},                              // a literal beside a parameter
      {"GET", "/a/b", std::string(kRouteDuplicate)},
      {"GET", "", std::string(kRouteInvalid)},
      {"GET", "a/b", std::string(kRouteInvalid)},
      {"GET", "/a/", std::string(kRouteInvalid)},
      {"GET", "/a//b", std::string(kRouteInvalid)},
      {"GET", "/a/..", std::string(kRouteInvalid)},
      {"GET", "/./a", std::string(kRouteInvalid)},
      {"GET", "/a/{}", std::string(kRouteInvalid)},
      {"GET", "/a/{x-y}", std::string(kRouteInvalid)},
      {"GET", "/{x}/{x}", std::string(kRouteInvalid)},
      {"GET", "/a/{x", std::string(kRouteInvalid)},
      {"GET", "/a/x}", std::string(kRouteInvalid)},
      {"", "/c", std::string(kRouteInvalid)},
      {"G ET", "/c", std::string(kRouteInvalid)},
  };
  Router router;
  for (const Case& c : cases) {
    EXPECT_EQ(CodeOf(router.Add(c.method, c.pattern)), c.code) << c.method << " " << c.pattern;
  }
  EXPECT_EQ(router.size(), 3u);
}

}  // namespace
}  // namespace vantorra::platform
