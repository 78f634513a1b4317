#include "internal/platform/local_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vantorra::platform {
namespace {

using ::testing::HasSubstr;

HttpRequest Request(std::string method, HttpHeaders headers) {
  HttpRequest req;
  req.method = std::move(method);
  req.target = req.path = "/";
  req.headers = std::move(headers);
  return req;
}

TEST(HttpConventions, HostMustMatchExactly) {
  const std::vector<std::string> hosts = {"127.0.0.1:18766"};
  struct Case {
    HttpHeaders headers;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {{{"Host", "127.0.0.1:18766"}}, true},
      {{{"host", "127.0.0.1:18766"}}, true},
      {{{"Host", "localhost:18766"}}, false},
      {{{"Host", "127.0.0.1"}}, false},
      {{{"Host", "127.0.0.1:18766."}}, false},
      {{}, false},
      {{{"Host", "127.0.0.1:18766"}, {"Host", "127.0.0.1:18766"}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostAllowed(Request("GET", c.headers), hosts), c.allowed)
        << (c.headers.Get("Host") ? *c.headers.Get("Host") : "(none)");
  }
}

TEST(HttpConventions, StateChangingRequestsNeedAnAllowedOrigin) {
  const std::vector<std::string> origins = {"http://127.0.0.1:18766"};
  struct Case {
    std::string method;
    HttpHeaders headers;
    AbsentOrigin absent;
    bool allowed;
  };
  const HttpHeaders good = {{"Origin", "http://127.0.0.1:18766"}};
  const std::vector<Case> cases = {
      {"GET", {}, AbsentOrigin::kRefuse, true},
      {"HEAD", {{"Origin", "http://evil.example"}}, AbsentOrigin::kRefuse, true},
      {"POST", good, AbsentOrigin::kRefuse, true},
      {"POST", {}, AbsentOrigin::kRefuse, false},
      {"POST", {}, AbsentOrigin::kAllow, true},
      {"POST", {{"Origin", "http://localhost:18766"}}, AbsentOrigin::kAllow, false},
      {"POST", {{"Origin", "null"}}, AbsentOrigin::kAllow, false},
      {"POST", {{"Origin", "http://127.0.0.1:18766/"}}, AbsentOrigin::kRefuse, false},
      {"PUT", {{"Origin", "http://evil.example"}}, AbsentOrigin::kRefuse, false},
      {"PATCH", {}, AbsentOrigin::kRefuse, false},
      {"DELETE", good, AbsentOrigin::kRefuse, true},
      {"FOO", {}, AbsentOrigin::kRefuse, false},
      {"post", {}, AbsentOrigin::kRefuse, false},
      {"POST",
       {{"Origin", "http://127.0.0.1:18766"}, {"Origin", "http://evil.example"}},
       AbsentOrigin::kAllow,
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OriginAllowed(Request(c.method, c.headers), origins, c.absent), c.allowed)
        << c.method << " " << (c.headers.Get("Origin") ? *c.headers.Get("Origin") : "(none)");
  }
}

TEST(HttpConventions, SecurityHeadersReplaceEarlierValuesAndDefaultToARestrictivePolicy) {
  HttpHeaders headers = {{"cache-control", "max-age=60"}, {"Cache-Control", "public"}};
  SetSecurityHeaders(headers);
  EXPECT_EQ(headers.Count("Cache-Control"), 1u);
  EXPECT_EQ(headers.Get("Cache-Control"), "no-store");
  EXPECT_EQ(headers.Get("Content-Security-Policy"), kRestrictiveContentSecurityPolicy);
  EXPECT_THAT(std::string(kRestrictiveContentSecurityPolicy), HasSubstr("default-src 'none'"));
  EXPECT_THAT(std::string(kRestrictiveContentSecurityPolicy), HasSubstr("frame-ancestors 'none'"));
}

}  // namespace
}  // namespace vantorra::platform
