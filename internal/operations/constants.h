// Values that several parts of the runner must agree on: the accepted authorisation policy,
// the currencies with their precision, the money limit, the login-bearing inspection versions,
// the task report kinds and the TikTok Shop Brazil seller-center origin. Change a value here and
// nowhere else.
//
//   if (envelope.Policy != kPolicyVersion) ...
//   std::optional<int> digits = MinorDigits(spend.Currency);   // 2 for "BRL", 0 for "JPY"
//   if (IsLoginBearingVersion(workflow.InspectionVersion) && task.Origin !=
//   kTikTokShopBrazilOrigin)
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "internal/catalog/catalog.h"

namespace vantorra::operations {

// The only authorisation policy version an envelope may carry.
inline constexpr std::string_view kPolicyVersion = "agent-first.v1";

// A currency of spends, budgets and reports, with the digits after its decimal separator.
struct Currency {
  std::string_view code;
  int minor_digits;
};

// The only currencies of spends and budgets.
inline constexpr std::array<Currency, 8> kCurrencies = {{
    {"BRL", 2},
    {"USD", 2},
    {"GBP", 2},
    {"EUR", 2},
    {"MXN", 2},
    {"SGD", 2},
    {"CNY", 2},
    {"JPY", 0},
}};

// The minor digits of `code` (exact, upper case), or nothing for any other text.
constexpr std::optional<int> MinorDigits(std::string_view code) {
  for (const Currency& c : kCurrencies) {
    if (c.code == code) return c.minor_digits;
  }
  return std::nullopt;
}

constexpr bool IsCurrency(std::string_view code) {
  return MinorDigits(code).has_value();
}

// 10^12: the largest amount in minor units and the largest number of charged units.
inline constexpr std::int64_t kMoneyLimit = 1'000'000'000'000;

// The most model calls an envelope may allow one task.
inline constexpr std::int64_t kMaxModelCalls = 80;

// The inspection versions whose workflows may log in natively; they read the TikTok Shop
// Brazil seller center only.
inline constexpr std::string_view kTikTokOrdersV3Login = "tiktok-orders.v3-login";
inline constexpr std::string_view kTikTokOrdersV4Br = "tiktok-orders.v4-br";
inline constexpr std::string_view kTikTokOrdersV4BrCodex = "tiktok-orders.v4-br-codex";
inline constexpr std::string_view kTikTokProductsV2Br = "tiktok-products.v2-br";
inline constexpr std::array<std::string_view, 4> kLoginBearingVersions = {
    kTikTokOrdersV3Login, kTikTokOrdersV4Br, kTikTokOrdersV4BrCodex, kTikTokProductsV2Br};

constexpr bool IsLoginBearingVersion(std::string_view version) {
  for (std::string_view v : kLoginBearingVersions) {
    if (v == version) return true;
  }
  return false;
}

// The list-page versions: their pages are read by the order-list and product-list programs,
// and their collections start from the unfiltered first page.
constexpr bool IsListPageVersion(std::string_view version) {
  return version == kTikTokOrdersV4Br || version == kTikTokOrdersV4BrCodex ||
         version == kTikTokProductsV2Br;
}

// The task report kinds of the runner API, each a route "POST /api/runner/v1/tasks/{task}/<kind>"
// of the control plane.
inline constexpr std::array<std::string_view, 18> kReportKinds = {"heartbeat",
                                                                  "begin",
                                                                  "receipt",
                                                                  "repair",
                                                                  "command",
                                                                  "exception",
                                                                  "page",
                                                                  "video-page",
                                                                  "channel-check",
                                                                  "handoff-event",
                                                                  "recording-candidate",
                                                                  "assert-resume",
                                                                  "redeem",
                                                                  "relay-check",
                                                                  "verification",
                                                                  "verification-check",
                                                                  "verification-retry",
                                                                  "model-call"};

// The origin of the TikTok Shop Brazil seller center, in the form `Origin` (origin.h) yields;
// defined by the platform catalog, which lists it.
using catalog::kTikTokShopBrazilOrigin;

}  // namespace vantorra::operations
