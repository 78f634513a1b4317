// Inspection versions: the page-reading generation a workflow was built for, the checks each
// version imposes on the workflow, and the match between the workflow's `assets_sha256` and the
// page asset packages compiled into the runner. Workflow validation calls validateInspection
// as its second rule, before anything else looks at the steps.
//
//   if (auto ok = validateInspection(workflow); !ok) return ok;   // the first failing rule
//   if (!MatchesPackage(collection::Checksums(), workflow.Assets))
//     return platform::Fail("collection_asset_mismatch");
//
// Every function is pure: it reads its arguments and the compiled-in assets only, and may be
// called from any thread.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

#include "internal/catalog/asset_table.h"
#include "internal/operations/constants.h"
#include "internal/operations/workflow_records.h"
#include "internal/platform/error.h"

namespace vantorra::operations {

// The inspection versions besides the login-bearing ones of constants.h.
inline constexpr std::string_view kChannelFormV1 = "channel-form.v1";
inline constexpr std::string_view kTikTokOrdersV2 = "tiktok-orders.v2";
inline constexpr std::string_view kVideoMetricsV1 = "video-metrics.v1";
inline constexpr std::string_view kTikTokOrdersSemanticV1 = "tiktok-orders.semantic.v1";
inline constexpr std::string_view kTikTokReadSemanticV1 = "tiktok-read.semantic.v1";

// The nine versions this runner supports, in the order its heartbeat advertises them.
inline constexpr std::array<std::string_view, 9> kInspectionVersions = {
    kChannelFormV1,          kTikTokOrdersV2,       kTikTokOrdersV3Login,
    kTikTokOrdersV4Br,       kTikTokProductsV2Br,   kVideoMetricsV1,
    kTikTokOrdersSemanticV1, kTikTokReadSemanticV1, kTikTokOrdersV4BrCodex};

// True when `version` is one of kInspectionVersions.
inline bool SupportedInspectionVersion(std::string_view version) {
  return std::ranges::find(kInspectionVersions, version) != kInspectionVersions.end();
}

// True when, for every entry of the package's checksum map, `assets` holds exactly the same
// value under the same key. Extra entries of `assets` are not looked at.
bool MatchesPackage(const catalog::ChecksumMap& package, const json::Map<std::string>& assets);

// The native login step: action "verify", verification "login", secret "account.halyra_login"
// and no provider reference.
bool IsNativeLoginStep(const Step& step);

// The steps a workflow of a login-bearing version must equal in canonical encoding: the login
// template for "tiktok-orders.v3-login", the order-list template for "tiktok-orders.v4-br" and
// (every "click" step with timeout_seconds 60 and expect "orders") "tiktok-orders.v4-br-codex",
// the product-list template for "tiktok-products.v2-br". Read from the compiled-in manifest on
// every call. Returns "inspection_spec_invalid" when the template cannot be read and
// "inspection_version_invalid" for any other version.
platform::Result<json::List<Step>> PinnedSteps(std::string_view inspection_version);

// The inspection check of workflow validation. The rules, in order; the first failure returns:
//   1. "tiktok-read.semantic.v1": platform "tiktok-shop", scope "orders", "products" or
//      "reports", capability scope + ".read" and no reasoning, else
//      "inspection_version_invalid"; bridge capabilities "snapshot_v1" and "evaluate_hash",
//      else "semantic_inspection_capabilities_required"; only "navigate", "wait", "assert" and
//      "close" steps without collection, video collection, verification, side effect or cost
//      limit, else "semantic_inspection_requires_readonly_steps"; the semantic read package
//      must match, else "inspection_asset_mismatch".
//   2. "video-metrics.v1": "inspection_version_invalid" until the video contract's check is
//      built (fails closed).
//   3. "tiktok-products.v2-br": platform "tiktok-shop", capability "products.read", scope
//      "products", no reasoning, else "inspection_version_invalid"; the product-list template
//      ("inspection_spec_invalid" when unreadable) must equal the steps, else
//      "inspection_steps_invalid"; the product list package, then the login page package must
//      match, else "inspection_asset_mismatch".
//   4. No version: "inspection_version_required" when `assets_sha256` names one of the
//      inspection programs of the orders, order list, product list, login page or semantic
//      packages; otherwise success.
//   5. Every other version, the orders check: one of "tiktok-orders.v2", "tiktok-orders.v3-login",
//      "tiktok-orders.v4-br", "tiktok-orders.v4-br-codex", "tiktok-orders.semantic.v1" with
//      platform "tiktok-shop", capability "orders.read", scope "orders", and reasoning "codex"
//      exactly for the codex version (empty otherwise), else "inspection_version_invalid";
//      for the login-bearing versions the pinned steps must equal the workflow's, else
//      "native_login_steps_invalid", and the login page package must match; the read-only
//      orders rule for every version but the two "v4-br" ones, else
//      "inspection_requires_readonly_orders"; the order page package must match; for the
//      semantic version the two bridge capabilities ("semantic_inspection_capabilities_required")
//      and the semantic orders package; for the "v4-br" versions the order list package.
//      A package that does not match gives "inspection_asset_mismatch".
// "channel-form.v1" is checked before this is called and gives "inspection_version_invalid"
// here.
platform::Result<void> validateInspection(const Workflow& workflow);

}  // namespace vantorra::operations
