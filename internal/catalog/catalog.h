// The platform catalog: which seller-center platforms the runner knows, which it supports, and
// which data scope each capability of a platform reads or changes. Workflow validation uses the
// supported flag and the capability map; the origin list is informational (the origins a task
// may use come from its authorisation envelope).
//
//   std::optional<Adapter> a = LookupAdapter(workflow.Platform);
//   if (!a || !a->Supported) return Fail("workflow_invalid");
//   auto scope = a->Capabilities.find(workflow.Capability);
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorra::catalog {

// Platform keys.
inline constexpr std::string_view kTikTokShop = "tiktok-shop";
inline constexpr std::string_view kTemu = "temu";
inline constexpr std::string_view kShein = "shein";
inline constexpr std::string_view kAmazon = "amazon";
inline constexpr std::string_view kMercadoLibre = "mercado-libre";
inline constexpr std::string_view kShopee = "shopee";

// The origin of the TikTok Shop Brazil seller center, the one seller center the login-bearing
// inspection versions may read; listed first for "tiktok-shop" and tested by the page programs.
inline constexpr std::string_view kTikTokShopBrazilOrigin = "https://seller-br.tiktok.com";

// One platform of the catalog.
struct Adapter {
  std::string Platform{};  // the platform key, for example "tiktok-shop"
  std::string Name{};      // display name, for example "TikTok Shop"
  bool Supported = false;
  // Seller-center origins ("https://" and the lower-case host), in catalog order.
  std::vector<std::string> Origins{};
  // Capability -> data scope, for example "orders.read" -> "orders".
  std::map<std::string, std::string> Capabilities{};

  friend bool operator==(const Adapter&, const Adapter&) = default;
};

// The adapter of the platform whose key is exactly `platform`, or nothing for an unknown key.
// Pure; any thread.
std::optional<Adapter> LookupAdapter(std::string_view platform);

// Every platform key of the catalog, in catalog order.
std::vector<std::string_view> PlatformKeys();

}  // namespace vantorra::catalog
