#include "internal/operations/inspection.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "contract/manifest.h"
#include "internal/loginpage/assets.h"
#include "internal/orderlist/assets.h"
#include "internal/orderpage/assets.h"
#include "internal/platform/json_binding.h"
#include "internal/productlist/assets.h"
#include "internal/semanticorder/assets.h"
#include "internal/semanticread/assets.h"

namespace vantorra::operations {
namespace {

using platform::Fail;
using platform::Result;

constexpr std::string_view kTikTokShop = "tiktok-shop";
constexpr std::string_view kCodex = "codex";

constexpr std::string_view kVersionInvalid = "inspection_version_invalid";
constexpr std::string_view kSpecInvalid = "inspection_spec_invalid";
constexpr std::string_view kAssetMismatch = "inspection_asset_mismatch";
constexpr std::string_view kCapabilitiesRequired = "semantic_inspection_capabilities_required";

Result<void> fail(std::string_view code) {
  return Fail(std::string(code));
}

bool readOnlyAction(std::string_view action) {
  return action == "navigate" || action == "wait" || action == "assert" || action == "close";
}

bool hasSemanticCapabilities(const Workflow& w) {
  auto has = [&](std::string_view capability) {
    return std::find(w.MinBridgeCapabilities.begin(), w.MinBridgeCapabilities.end(), capability) !=
           w.MinBridgeCapabilities.end();
  };
  return has(contract::kSnapshotCapability) && has(contract::kEvaluateHashCapability);
}

// The steps of a compiled-in workflow manifest, read strictly so that a misspelt member in a
// template fails here instead of silently dropping out of the comparison.
Result<json::List<Step>> templateSteps(std::optional<std::string_view> manifest) {
  if (!manifest) return Fail(std::string(kSpecInvalid), "template missing");
  Result<Workflow> w = json::Read<Workflow>(*manifest, {.mode = json::Mode::kStrict});
  if (!w) return Fail(std::string(kSpecInvalid), w.error().ToString());
  if (w->Steps.empty()) return Fail(std::string(kSpecInvalid), "template has no steps");
  return std::move(w->Steps);
}

// The workflow's steps equal `pinned` in canonical encoding. An encoding failure on either
// side is a difference.
bool sameSteps(const json::List<Step>& steps, const json::List<Step>& pinned) {
  Result<std::string> a = json::Canonical(steps);
  Result<std::string> b = json::Canonical(pinned);
  return a && b && *a == *b;
}

Result<void> matches(const catalog::ChecksumMap& package, const Workflow& w) {
  if (!MatchesPackage(package, w.Assets)) return fail(kAssetMismatch);
  return {};
}

Result<void> validateSemanticReadInspection(const Workflow& w) {
  const bool scope_ok = w.Scope == "orders" || w.Scope == "products" || w.Scope == "reports";
  if (w.Platform != kTikTokShop || !scope_ok || w.Capability != w.Scope + ".read" ||
      !w.Reasoning.empty()) {
    return fail(kVersionInvalid);
  }
  if (!hasSemanticCapabilities(w)) return fail(kCapabilitiesRequired);
  for (const Step& step : w.Steps) {
    if (!readOnlyAction(step.Action) || step.Collection || step.VideoCollection ||
        !step.Verification.empty() || step.SideEffect || step.Cost) {
      return fail("semantic_inspection_requires_readonly_steps");
    }
  }
  return matches(semanticread::Checksums(), w);
}

Result<void> validateProductInspection(const Workflow& w) {
  if (w.Platform != kTikTokShop || w.Capability != "products.read" || w.Scope != "products" ||
      !w.Reasoning.empty()) {
    return fail(kVersionInvalid);
  }
  Result<json::List<Step>> pinned = PinnedSteps(kTikTokProductsV2Br);
  if (!pinned) return Fail(std::move(pinned.error()));
  if (!sameSteps(w.Steps, *pinned)) return fail("inspection_steps_invalid");
  if (auto ok = matches(productlist::Checksums(), w); !ok) return ok;
  return matches(loginpage::Checksums(), w);
}

bool isOrdersVersion(std::string_view v) {
  return v == kTikTokOrdersV2 || v == kTikTokOrdersV3Login || v == kTikTokOrdersV4Br ||
         v == kTikTokOrdersV4BrCodex || v == kTikTokOrdersSemanticV1;
}

Result<void> validateOrdersInspection(const Workflow& w) {
  const std::string& version = w.InspectionVersion;
  // 1. Version, platform, capability and scope.
  if (!isOrdersVersion(version) || w.Platform != kTikTokShop || w.Capability != "orders.read" ||
      w.Scope != "orders") {
    return fail(kVersionInvalid);
  }
  // 2. Reasoning: "codex" exactly for the codex version.
  const bool codex_version = version == kTikTokOrdersV4BrCodex;
  if (codex_version ? w.Reasoning != kCodex : !w.Reasoning.empty()) return fail(kVersionInvalid);

  const bool list_version = version == kTikTokOrdersV4Br || codex_version;
  // 3. Pinned steps of the login-bearing versions, then the login page package.
  if (version == kTikTokOrdersV3Login || list_version) {
    Result<json::List<Step>> pinned = PinnedSteps(version);
    if (!pinned) return Fail(std::move(pinned.error()));
    if (!sameSteps(w.Steps, *pinned)) return fail("native_login_steps_invalid");
    if (auto ok = matches(loginpage::Checksums(), w); !ok) return ok;
  }
  // 4. Read-only orders rule.
  if (!list_version) {
    for (const Step& step : w.Steps) {
      if (version == kTikTokOrdersV3Login && IsNativeLoginStep(step)) continue;
      if (!readOnlyAction(step.Action) || step.Collection || step.VideoCollection ||
          (step.Action == "navigate" && step.Path != "/order")) {
        return fail("inspection_requires_readonly_orders");
      }
    }
  }
  // 5. The order page package.
  if (auto ok = matches(orderpage::Checksums(), w); !ok) return ok;
  // 6. The semantic orders version.
  if (version == kTikTokOrdersSemanticV1) {
    if (!hasSemanticCapabilities(w)) return fail(kCapabilitiesRequired);
    return matches(semanticorder::Checksums(), w);
  }
  // 7. The order list versions.
  if (list_version) return matches(orderlist::Checksums(), w);
  return {};
}

}  // namespace

bool MatchesPackage(const catalog::ChecksumMap& package, const json::Map<std::string>& assets) {
  for (const auto& [key, sum] : package) {
    auto it = assets.find(key);
    if (it == assets.end() || it->second != sum) return false;
  }
  return true;
}

bool IsNativeLoginStep(const Step& step) {
  return step.Action == "verify" && step.Verification == "login" &&
         step.SecretRef == "account.halyra_login" && step.Provider.empty();
}

Result<json::List<Step>> PinnedSteps(std::string_view inspection_version) {
  if (inspection_version == kTikTokOrdersV3Login) {
    return templateSteps(loginpage::Lookup(loginpage::kTemplateKey));
  }
  if (inspection_version == kTikTokProductsV2Br) {
    return templateSteps(productlist::Lookup(productlist::kTemplateKey));
  }
  if (inspection_version != kTikTokOrdersV4Br && inspection_version != kTikTokOrdersV4BrCodex) {
    return Fail(std::string(kVersionInvalid));
  }
  Result<json::List<Step>> steps = templateSteps(orderlist::Lookup(orderlist::kTemplateKey));
  if (steps && inspection_version == kTikTokOrdersV4BrCodex) {
    // Under model supervision the all-tab click may take longer and must prove the order page.
    for (Step& step : *steps) {
      if (step.Action != "click") continue;
      step.Timeout = 60;
      step.Expect = "orders";
    }
  }
  return steps;
}

Result<void> validateInspection(const Workflow& w) {
  const std::string& version = w.InspectionVersion;
  if (version == kTikTokReadSemanticV1) return validateSemanticReadInspection(w);
  // The video contract's check is not built yet: video workflows fail closed.
  if (version == kVideoMetricsV1) return fail(kVersionInvalid);
  if (version == kTikTokProductsV2Br) return validateProductInspection(w);
  if (version.empty()) {
    for (std::string_view key :
         {semanticread::kProgramKey, semanticorder::kProgramKey, productlist::kProgramKey,
          orderlist::kProgramKey, loginpage::kProgramKey, orderpage::kProgramKey}) {
      if (w.Assets.contains(std::string(key))) return fail("inspection_version_required");
    }
    return {};
  }
  return validateOrdersInspection(w);
}

}  // namespace vantorra::operations
