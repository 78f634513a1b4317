#include "internal/runner/heartbeat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorra::runner {
namespace {

struct PlatformCase {
  std::string manifest;
  std::string want;
};

TEST(HeartbeatAccount, MapsAManifestAccount) {
  const std::vector<PlatformCase> platforms = {
      {"tiktok", "tiktok-shop"},
      {"tiktok_shop", "tiktok-shop"},
      {"tiktok-shop", "tiktok-shop"},
      {"TikTok", "TikTok"},
      {"temu", "temu"},
      {"", ""},
  };
  for (const PlatformCase& c : platforms) {
    operations::Account account = HeartbeatAccount(ManifestAccount{.Platform = c.manifest});
    EXPECT_EQ(account.Platform, c.want) << c.manifest;
  }

  operations::Account account = HeartbeatAccount(ManifestAccount{.ID = 9007199254740993,
                                                                 .Name = " operador ",
                                                                 .StoreName = "Loja",
                                                                 .Platform = "shein",
                                                                 .Region = "BR",
                                                                 .Launchable = true});
  EXPECT_EQ(account, (operations::Account{.NativeID = "9007199254740993",
                                          .Name = "Loja \u00B7 operador",
                                          .Platform = "shein",
                                          .Region = "BR",
                                          .Launchable = true}));
}

TEST(BuildHeartbeat, ListsAccountsOnlyForAReadyBridge) {
  std::vector<ManifestAccount> accounts = {{.ID = 1, .Name = "a"}, {.ID = 2, .Name = "b"}};
  Heartbeat ready = BuildHeartbeat({.bridge_ready = true, .accounts = accounts});
  ASSERT_EQ(ready.Accounts.size(), 2u);
  EXPECT_EQ(ready.Accounts[1].NativeID, "2");

  Heartbeat degraded = BuildHeartbeat({.bridge_ready = false, .accounts = accounts});
  EXPECT_TRUE(degraded.Accounts.empty());
  EXPECT_FALSE(degraded.Accounts.IsNull());  // written as [], never null
  EXPECT_EQ(json::Canonical(degraded.Accounts).value(), "[]");
}

TEST(WithoutInspectionVersion, StepsDownInTheGivenOrder) {
  Heartbeat doc = BuildHeartbeat({});
  ASSERT_EQ(doc.InspectionVersions.size(), 9u);
  for (std::string_view version : kInspectionStepDown)
    WithoutInspectionVersion(doc, version);
  EXPECT_EQ(doc.InspectionVersions,
            (json::List<std::string>{"tiktok-orders.v2", "tiktok-orders.v3-login",
                                     "tiktok-orders.v4-br", "tiktok-products.v2-br"}));
  WithoutInspectionVersion(doc, "not-listed");
  EXPECT_EQ(doc.InspectionVersions.size(), 4u);
}

}  // namespace
}  // namespace vantorra::runner
