#include "internal/catalog/catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace vantorra::catalog {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

TEST(LookupAdapter, KnowsTheSixPlatformsThreeOfThemSupported) {
  struct Row {
    std::string key, name;
    bool supported;
    std::size_t origins;
    std::map<std::string, std::string> capabilities;
  };
  const std::map<std::string, std::string> channel = {
      {"channel_commercial.read", "channel_operations"},
      {"channel_commercial.write", "channel_operations"},
      {"channel_drafts.write", "channel_operations"},
      {"channel_materials.write", "channel_operations"},
  };
  const std::vector<Row> rows = {
      {"tiktok-shop",
       "TikTok Shop",
       true,
       6,
       {{"orders.read", "orders"},
        {"products.read", "products"},
        {"reports.read", "reports"},
        {"video_metrics.read", "video_metrics"},
        {"identity.verify", "identity"},
        {"payment.submit", "payment"}}},
      {"temu", "Temu", true, 4, channel},
      {"shein", "SHEIN", true, 1, channel},
      {"amazon", "Amazon", false, 0, {}},
      {"mercado-libre", "Mercado Libre", false, 0, {}},
      {"shopee", "Shopee", false, 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    std::optional<Adapter> a = LookupAdapter(row.key);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->Platform, row.key);
    EXPECT_EQ(a->Name, row.name);
    EXPECT_EQ(a->Supported, row.supported);
    EXPECT_THAT(a->Origins, SizeIs(row.origins));
    EXPECT_EQ(a->Capabilities, row.capabilities);
  }
  EXPECT_THAT(PlatformKeys(),
              ElementsAre("tiktok-shop", "temu", "shein", "amazon", "mercado-libre", "shopee"));
}

TEST(LookupAdapter, OriginsAreHttpsLowerCaseHostsWithoutPathsAndDistinct) {
  std::vector<std::string> all;
  for (std::string_view key : PlatformKeys()) {
    const std::optional<Adapter> adapter = LookupAdapter(key);
    for (const std::string& origin : adapter->Origins) {
      SCOPED_TRACE(origin);
      ASSERT_TRUE(origin.starts_with("https://"));
      std::string host = origin.substr(8);
      EXPECT_FALSE(host.empty());
      for (char c : host) {
        EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-');
      }
      all.push_back(origin);
    }
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

TEST(LookupAdapter, TikTokShopListsTheBrazilSellerCenterFirst) {
  EXPECT_EQ(LookupAdapter("tiktok-shop")->Origins.front(), kTikTokShopBrazilOrigin);
}

TEST(LookupAdapter, UnknownKeysAreNotFound) {
  for (std::string_view key : {"", "TikTok-Shop", "tiktok", "tiktok-shop ", "mercadolibre"}) {
    EXPECT_FALSE(LookupAdapter(key).has_value()) << key;
  }
}

TEST(LookupAdapter, UnsupportedPlatformsHaveNoCapabilitiesOrOrigins) {
  for (std::string_view key : {"amazon", "mercado-libre", "shopee"}) {
    std::optional<Adapter> a = LookupAdapter(key);
    ASSERT_TRUE(a.has_value());
    EXPECT_THAT(a->Capabilities, IsEmpty());
    EXPECT_THAT(a->Origins, IsEmpty());
  }
}

}  // namespace
}  // namespace vantorra::catalog
