#include "internal/catalog/catalog.h"

namespace vantorra::catalog {
namespace {

// The channel-form capabilities Temu and SHEIN share; each reads or changes channel operations.
std::map<std::string, std::string> channelCapabilities() {
  return {
      {"channel_commercial.read", "channel_operations"},
      {"channel_commercial.write", "channel_operations"},
      {"channel_drafts.write", "channel_operations"},
      {"channel_materials.write", "channel_operations"},
  };
}

// Built once, on first use (thread-safe static initialisation), and never changed.
const std::vector<Adapter>& table() {
  static const std::vector<Adapter> kTable = {
      {
          .Platform = std::string(kTikTokShop),
          .Name = "TikTok Shop",
          .Supported = true,
          .Origins =
              {
                  std::string(kTikTokShopBrazilOrigin),   // Brazil
                  "https://seller.tiktok.com",            // global
                  "https://seller-us.tiktok.com",         // United States
                  "https://seller-uk.tiktok.com",         // United Kingdom
                  "https://seller.tiktokglobalshop.com",  // global shop
                  "https://cashier.tiktok.com",           // payment cashier
              },
          .Capabilities =
              {
                  {"orders.read", "orders"},
                  {"products.read", "products"},
                  {"reports.read", "reports"},
                  {"video_metrics.read", "video_metrics"},
                  {"identity.verify", "identity"},
                  {"payment.submit", "payment"},
              },
      },
      {
          .Platform = std::string(kTemu),
          .Name = "Temu",
          .Supported = true,
          .Origins =
              {
                  "https://agentseller.temu.com",     // agent seller, global
                  "https://agentseller-eu.temu.com",  // agent seller, EU
                  "https://seller.temu.com",          // seller, global
                  "https://seller-eu.temu.com",       // seller, EU
              },
          .Capabilities = channelCapabilities(),
      },
      {
          .Platform = std::string(kShein),
          .Name = "SHEIN",
          .Supported = true,
          .Origins = {"https://sellerhub.shein.com"},
          .Capabilities = channelCapabilities(),
      },
      {.Platform = std::string(kAmazon), .Name = "Amazon"},
      {.Platform = std::string(kMercadoLibre), .Name = "Mercado Libre"},
      {.Platform = std::string(kShopee), .Name = "Shopee"},
  };
  return kTable;
}

}  // namespace

std::optional<Adapter> LookupAdapter(std::string_view platform) {
  for (const Adapter& adapter : table()) {
    if (adapter.Platform == platform) return adapter;
  }
  return std::nullopt;
}

std::vector<std::string_view> PlatformKeys() {
  std::vector<std::string_view> keys;
  for (const Adapter& adapter : table())
    keys.push_back(adapter.Platform);
  return keys;
}

}  // namespace vantorra::catalog
