#include "internal/operations/origin.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "internal/operations/constants.h"

namespace vantorra::operations {
namespace {

using platform::CodeOf;
using platform::Result;

struct OriginCase {
  std::string_view address;
  std::string_view want;  // the origin, or "origin_denied"
};

TEST(OriginTest, NormalisesOnlyLowerCaseHttpsHostsWithoutPortOrUserInformation) {
  const OriginCase cases[] = {
      {"https://seller-br.tiktok.com", "https://seller-br.tiktok.com"},
      {"https://seller-br.tiktok.com/", "https://seller-br.tiktok.com"},
      {"https://seller-br.tiktok.com/order/list?tab=all&page=2#top",
       "https://seller-br.tiktok.com"},
      {"HTTPS://seller-br.tiktok.com/order", "https://seller-br.tiktok.com"},
      {"hTTpS://seller-br.tiktok.com", "https://seller-br.tiktok.com"},
      // Browser addresses keep these characters and stray '%' signs; the origin is unaffected.
      {"https://seller-br.tiktok.com/a|b/[0]?q={x}&r=^`#/x?y=1", "https://seller-br.tiktok.com"},
      {"https://seller-br.tiktok.com/promo/100%", "https://seller-br.tiktok.com"},
      {"https://seller-br.tiktok.com?next=https://evil.example/", "https://seller-br.tiktok.com"},
      {"https://evil.example#@seller-br.tiktok.com", "https://evil.example"},
      {"https://evil.example?@seller-br.tiktok.com", "https://evil.example"},
      {"https://127.0.0.1/x", "https://127.0.0.1"},
      {"https://[::1]/x", "https://[::1]"},
      // A colon with no port number names no port.
      {"https://seller-br.tiktok.com:/x", "https://seller-br.tiktok.com"},
      // Refused.
      {"https://seller-br.tiktok.com:443", "origin_denied"},
      {"https://seller-br.tiktok.com:443/order", "origin_denied"},
      {"https://seller-br.tiktok.com:8443/", "origin_denied"},
      {"https://[::1]:443/", "origin_denied"},
      {"https://Seller-br.tiktok.com/", "origin_denied"},
      {"https://seller-br.TIKTOK.com", "origin_denied"},
      {"https://seller-br.tiktok.com.", "origin_denied"},
      {"https://seller-br.tiktok.com./order", "origin_denied"},
      {"https://user@seller-br.tiktok.com/", "origin_denied"},
      {"https://user:pw@seller-br.tiktok.com/", "origin_denied"},
      {"https://@seller-br.tiktok.com/", "origin_denied"},
      {"https://evil.example\\@seller-br.tiktok.com/", "origin_denied"},
      {"http://seller-br.tiktok.com", "origin_denied"},
      {"wss://seller-br.tiktok.com", "origin_denied"},
      {"seller-br.tiktok.com", "origin_denied"},
      {"//seller-br.tiktok.com", "origin_denied"},
      {"/order/list", "origin_denied"},
      {"about:blank", "origin_denied"},
      {"https:seller-br.tiktok.com", "origin_denied"},
      {"https://", "origin_denied"},
      {"https:///order", "origin_denied"},
      {"https://seller-br.tiktok.com/a b", "origin_denied"},
      {"https://seller-br.tiktok.com/\n", "origin_denied"},
      {"https://seller br.tiktok.com/", "origin_denied"},
      {"", "origin_denied"},
  };
  for (const OriginCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.address)));
    Result<std::string> got = Origin(c.address);
    EXPECT_EQ(got ? *got : CodeOf(got), c.want);
  }
}

TEST(OriginTest, TheBrazilSellerCenterConstantIsItsOwnOrigin) {
  EXPECT_EQ(Origin(kTikTokShopBrazilOrigin).value_or(""), kTikTokShopBrazilOrigin);
}

struct AllowedCase {
  std::string_view address;
  std::vector<std::string> allowed;
  bool want;
};

TEST(AllowedOriginTest, ComparesTheNormalisedOriginExactly) {
  const std::vector<std::string> br = {"https://seller-us.tiktok.com",
                                       "https://seller-br.tiktok.com"};
  const AllowedCase cases[] = {
      {"https://seller-br.tiktok.com/order?x=1", br, true},
      {"HTTPS://seller-br.tiktok.com", br, true},
      {"https://seller-us.tiktok.com/", br, true},
      {"https://seller-uk.tiktok.com/", br, false},
      {"https://seller-br.tiktok.com:443/", br, false},
      {"https://seller-br.tiktok.com./", br, false},
      {"https://Seller-br.tiktok.com/", br, false},
      {"https://user@seller-br.tiktok.com/", br, false},
      {"https://sub.seller-br.tiktok.com/", br, false},
      {"https://seller-br.tiktok.com.evil.example/", br, false},
      {"http://seller-br.tiktok.com/", br, false},
      {"not a url", br, false},
      {"https://seller-br.tiktok.com/", {}, false},
      {"https://seller-br.tiktok.com/", {"https://seller-br.tiktok.com/"}, false},
      {"https://seller-br.tiktok.com/", {"HTTPS://seller-br.tiktok.com"}, false},
      {"https://seller-br.tiktok.com/", {"seller-br.tiktok.com"}, false},
      {"https://seller-br.tiktok.com/", {""}, false},
  };
  for (const AllowedCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.address)));
    EXPECT_EQ(AllowedOrigin(c.address, c.allowed), c.want);
  }
}

}  // namespace
}  // namespace vantorra::operations
