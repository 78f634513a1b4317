#include "internal/operations/validation.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "contract/manifest.h"
#include "internal/catalog/catalog.h"
#include "internal/catalog/plugin.h"
#include "internal/collection/assets.h"
#include "internal/operations/budget.h"
#include "internal/operations/constants.h"
#include "internal/operations/inspection.h"
#include "internal/operations/policy.h"
#include "internal/operations/tabs.h"
#include "internal/platform/url.h"
#include "internal/verification/assets.h"

namespace vantorra::operations {
namespace {

using platform::Fail;
using platform::Result;

// Byte limits of locators and steps.
constexpr std::size_t kMaxSelector = 256;
constexpr std::size_t kMaxName = 160;
constexpr std::size_t kMaxRole = 32;
constexpr std::size_t kMaxLabel = 160;
constexpr std::size_t kMaxText = 160;
constexpr std::size_t kMaxExpect = 160;
constexpr std::size_t kMaxCandidates = 8;
constexpr std::size_t kMaxAlternatives = 4;

// Step counts and limits.
constexpr std::size_t kMinSteps = 3;
constexpr std::size_t kMaxSteps = 40;
constexpr std::int64_t kStepTimeout = 60;
constexpr std::int64_t kCollectionTimeout = 300;
constexpr std::int64_t kMaxPages = 20;
constexpr std::int64_t kMaxPageRecords = 500;
constexpr std::int64_t kMaxGuardDigits = 3;
constexpr std::size_t kMaxProviderRef = 64;

constexpr std::string_view kCodex = "codex";
constexpr std::string_view kNativeLoginSecret = "account.halyra_login";
constexpr std::string_view kAllTabName = "全部";

Result<void> fail(std::string_view code) {
  return Fail(std::string(code));
}

template <std::size_t N>
bool oneOf(std::string_view value, const std::array<std::string_view, N>& set) {
  return std::ranges::find(set, value) != set.end();
}

constexpr std::array<std::string_view, 11> kActions = {
    "navigate", "click",    "type",  "scroll",     "wait",     "assert",
    "verify",   "approval", "close", "switch_tab", "close_tab"};
constexpr std::array<std::string_view, 4> kReadOnlyActions = {"navigate", "wait", "assert",
                                                              "close"};
constexpr std::array<std::string_view, 5> kTargetActions = {"click", "type", "verify", "assert",
                                                            "wait"};
constexpr std::array<std::string_view, 4> kPostExpects = {"visible", "orders", "products",
                                                          "reports"};
constexpr std::array<std::string_view, 2> kCollectionScopes = {"orders", "products"};

bool candidateValid(const LocatorCandidate& c) {
  if (c.Kind == "css") return !c.Selector.empty() && c.Selector.size() <= kMaxSelector;
  if (c.Kind == "text") return !c.Text.empty() && c.Text.size() <= kMaxText;
  if (c.Kind == "label") return !c.Label.empty() && c.Label.size() <= kMaxLabel;
  if (c.Kind == "role_name") {
    return !c.Role.empty() && c.Role.size() <= kMaxRole && c.Name.size() <= kMaxName;
  }
  return false;
}

bool optionalLocatorValid(const std::optional<Locator>& locator) {
  return locator && validLocator(*locator);
}

// A navigation path: a URL reference without scheme or host, starting with one "/", with no
// query or fragment, not even an empty one. A backslash is refused as well: browsers read
// "/\host" as "//host", a reference to another host.
bool navigationPathValid(std::string_view path) {
  if (!path.starts_with('/') || path.starts_with("//")) return false;
  if (path.find_first_of("?#\\") != std::string_view::npos) return false;
  Result<platform::Url> url = platform::ParseUrlReference(path);
  return url && url->scheme.empty() && url->host.empty() && !url->has_user_info &&
         url->opaque.empty() && !url->has_query && !url->has_fragment;
}

bool providerRefValid(std::string_view ref) {
  if (ref.empty() || ref.size() > kMaxProviderRef) return false;
  return std::ranges::all_of(ref, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
  });
}

// The accepted pairs of verification kind and secret name.
bool secretPairValid(std::string_view verification, std::string_view secret) {
  if (verification == "mfa") return secret == "mfa.response";
  if (verification == "otp") return secret == "otp.current";
  if (verification == "login") return secret == "account.username" || secret == "account.password";
  if (verification == "payment") return secret == "payment.token";
  if (verification == "identity") return secret == "identity.token";
  return false;
}

bool hasCapability(const Workflow& w, std::string_view capability) {
  return std::ranges::find(w.MinBridgeCapabilities, capability) != w.MinBridgeCapabilities.end();
}

// Rule 4: the workflow lists every required plug-in file with its exact checksum, and every
// plug-in entry it lists is the compiled-in file's checksum.
Result<void> validatePluginAssets(const Workflow& w) {
  const catalog::ChecksumMap plugin = catalog::Checksums();
  for (const auto& [key, sum] : plugin) {
    if (key.find(catalog::kOptionalMarker) != std::string::npos) continue;
    auto it = w.Assets.find(key);
    if (it == w.Assets.end() || it->second != sum) return fail("plugin_asset_mismatch");
  }
  for (const auto& [key, sum] : w.Assets) {
    if (!key.starts_with(catalog::kPluginPrefix)) continue;
    auto it = plugin.find(key);
    // A path the plug-in does not have names nothing; it passes only when it claims nothing.
    const std::string_view compiled = it == plugin.end() ? std::string_view() : it->second;
    if (sum != compiled) return fail("plugin_asset_mismatch");
  }
  return {};
}

// Rule 5.
bool identityAndSizeValid(const Workflow& w) {
  if (w.ID.empty() || w.Version.empty()) return false;
  std::optional<catalog::Adapter> adapter = catalog::LookupAdapter(w.Platform);
  if (!adapter || !adapter->Supported) return false;
  auto scope = adapter->Capabilities.find(w.Capability);
  if (scope == adapter->Capabilities.end() || scope->second.empty() || scope->second != w.Scope) {
    return false;
  }
  return w.Steps.size() >= kMinSteps && w.Steps.size() <= kMaxSteps;
}

// The state the step rules carry from one step to the next.
struct StepWalk {
  std::set<std::string> ids;
  int collections = 0;
  bool asserted = false;
};

// Step rule 2, for a step with a collection member.
Result<void> validateCollectionStep(const Workflow& w, const Step& step, StepWalk& walk) {
  constexpr std::string_view kInvalid = "collection_spec_invalid";
  const CollectionSpec& paging = *step.Collection;
  const bool first = walk.collections == 0;
  ++walk.collections;
  if (!first || step.Action != "assert" || !oneOf(w.Scope, kCollectionScopes) ||
      step.Expect != w.Scope) {
    return fail(kInvalid);
  }
  if (w.Reasoning == kCodex && w.InspectionVersion != kTikTokOrdersV4BrCodex) return fail(kInvalid);
  const auto steps = static_cast<std::int64_t>(w.Steps.size());
  if (paging.MaxPages < 1 || paging.MaxPages > kMaxPages ||
      paging.MaxPages + steps - 1 > static_cast<std::int64_t>(kMaxSteps) ||
      paging.MaxPageRecords < 1 || paging.MaxPageRecords > kMaxPageRecords ||
      !validLocator(paging.Next)) {
    return fail(kInvalid);
  }
  if (!validLocator(paging.Current)) return fail(kInvalid);
  const bool login_bearing = IsLoginBearingVersion(w.InspectionVersion);
  for (const Step& other : w.Steps) {
    if (oneOf(other.Action, kReadOnlyActions) || IsAllTabClick(other, w.InspectionVersion) ||
        (login_bearing && IsNativeLoginStep(other))) {
      continue;
    }
    return fail("collection_requires_readonly_workflow");
  }
  if (!MatchesPackage(collection::Checksums(), w.Assets)) return fail("collection_asset_mismatch");
  return {};
}

// Step rule 7, for "type" and "verify" steps.
Result<void> validateSecret(const Workflow& w, const Step& step) {
  if (IsNativeLoginStep(step)) {
    if (!IsLoginBearingVersion(w.InspectionVersion)) return fail("native_login_steps_invalid");
    return {};
  }
  if (step.SecretRef == kNativeLoginSecret || !secretPairValid(step.Verification, step.SecretRef) ||
      !providerRefValid(step.Provider)) {
    return fail("verification_invalid");
  }
  return {};
}

// Step rules 9 and 10: identity and payment verifications, their cost limit and cost guard.
Result<void> validateCost(const Workflow& w, const Step& step) {
  const bool identity = step.Verification == "identity";
  const bool payment = step.Verification == "payment";
  if (!identity && !payment) {
    if (step.Cost || step.CostGuard) return fail("unexpected_cost");
    return {};
  }
  constexpr std::string_view kSensitive = "sensitive_verification_invalid";
  const std::string_view capability = identity ? "identity.verify" : "payment.submit";
  if (step.Action != "verify" || !step.SideEffect || w.Capability != capability ||
      w.BrowserPolicy.empty()) {
    return fail(kSensitive);
  }
  if (!step.Cost || !ValidSpend(step.Cost->Currency, step.Cost->Amount, step.Cost->Units)) {
    return fail(kSensitive);
  }
  if (identity && (step.Cost->Amount != 0 || !step.Cost->Currency.empty())) {
    return fail("identity_must_not_charge");
  }
  if (payment && (step.Cost->Amount <= 0 || !step.CostGuard)) {
    return fail("payment_cost_guard_required");
  }
  if (!step.CostGuard) return {};
  const CostGuard& guard = *step.CostGuard;
  std::optional<int> digits = MinorDigits(step.Cost->Currency);
  if (!digits || guard.MinorDigits != *digits) return fail("currency_precision_invalid");
  if (!validLocator(guard.Amount) || !validLocator(guard.Currency) || !validLocator(guard.Units) ||
      guard.MinorDigits > kMaxGuardDigits || (guard.Decimal != "." && guard.Decimal != ",")) {
    return fail("cost_guard_invalid");
  }
  if (!MatchesPackage(verification::Checksums(), w.Assets)) {
    return fail("verification_asset_mismatch");
  }
  return {};
}

// Step rule 12.
Result<void> validateAlternatives(const Workflow& w, const Step& step) {
  constexpr std::string_view kInvalid = "locator_alternatives_invalid";
  if (step.Alternatives.size() > kMaxAlternatives) return fail(kInvalid);
  if (!step.Alternatives.empty() && w.Reasoning != kCodex) return fail(kInvalid);
  for (const Locator& alt : step.Alternatives) {
    if ((alt.Selector.empty() && alt.Role.empty()) || alt.Selector.size() > kMaxSelector ||
        alt.Name.size() > kMaxName || alt.Role.size() > kMaxRole) {
      return fail(kInvalid);
    }
  }
  return {};
}

// The step rules, in order, for the step at `index`.
Result<void> validateStep(const Workflow& w, std::size_t index, StepWalk& walk) {
  const Step& step = w.Steps[index];
  // 1. Identity and time limit.
  const std::int64_t limit =
      step.Collection || step.VideoCollection ? kCollectionTimeout : kStepTimeout;
  if (step.ID.empty() || walk.ids.contains(step.ID) || step.Timeout <= 0 || step.Timeout > limit) {
    return fail("step_invalid");
  }
  walk.ids.insert(step.ID);
  // 2. Collection.
  if (step.Collection) {
    if (auto ok = validateCollectionStep(w, step, walk); !ok) return ok;
  }
  // 3. Action.
  if (!oneOf(step.Action, kActions)) return fail("action_denied");
  // 4. Tab steps.
  if (step.Action == "switch_tab" || step.Action == "close_tab") {
    if (!ValidTabPath(step.Path)) return fail("navigation_invalid");
    if (!hasCapability(w, contract::kTabsCapability)) return fail("tabs_capability_required");
  }
  // 5. Declared side effects.
  if (step.SideEffect && (step.Action != "verify" ||
                          (step.Verification != "identity" && step.Verification != "payment"))) {
    return fail("effect_declaration_required");
  }
  // 6. Navigation.
  if (step.Action == "navigate" && !navigationPathValid(step.Path)) {
    return fail("navigation_invalid");
  }
  // 7. Secrets.
  if (step.Action == "type" || step.Action == "verify") {
    if (auto ok = validateSecret(w, step); !ok) return ok;
  }
  // 8. Postconditions.
  if (step.Action == "verify") {
    if (!optionalLocatorValid(step.Postcondition) || !oneOf(step.PostExpect, kPostExpects)) {
      return fail("verification_postcondition_required");
    }
  } else if (step.Submit || step.Postcondition) {
    return fail("verification_action_required");
  }
  if (step.Submit && !validLocator(*step.Submit)) return fail("locator_required");
  // 9 and 10. Sensitive verifications and the cost guard.
  if (auto ok = validateCost(w, step); !ok) return ok;
  // 11. Target.
  if (oneOf(step.Action, kTargetActions) && !validLocator(step.Locator)) {
    return fail("locator_required");
  }
  if (step.Locator.Selector.size() > kMaxSelector || step.Locator.Name.size() > kMaxName ||
      step.Expect.size() > kMaxExpect) {
    return fail("locator_too_large");
  }
  // 12. Alternatives.
  if (auto ok = validateAlternatives(w, step); !ok) return ok;
  // 13. Order.
  if (step.Action == "assert") walk.asserted = true;
  if (step.Action == "close" && index + 1 != w.Steps.size()) return fail("close_must_be_last");
  return {};
}

}  // namespace

bool validLocator(const Locator& l) {
  if (l.Selector.size() > kMaxSelector || l.Name.size() > kMaxName || l.Role.size() > kMaxRole ||
      l.Label.size() > kMaxLabel || l.Text.size() > kMaxText ||
      l.Candidates.size() > kMaxCandidates) {
    return false;
  }
  if (!std::ranges::all_of(l.Candidates, candidateValid)) return false;
  return !l.Selector.empty() || !l.Role.empty() || !l.Candidates.empty();
}

bool IsAllTabClick(const Step& step, std::string_view version) {
  if (step.Action != "click" || step.Locator.Role != "tab" || step.Locator.Name != kAllTabName ||
      !step.Locator.Candidates.empty() || !step.Locator.Selector.empty()) {
    return false;
  }
  if (version == kTikTokOrdersV4Br || version == kTikTokOrdersV4BrCodex) {
    return step.ID == "all-orders";
  }
  return version == kTikTokProductsV2Br && step.ID == "all-products";
}

Result<void> VerifyWorkflow(std::string_view trusted_key, const Workflow& workflow) {
  return VerifyWorkflow(TrustedKey(trusted_key), workflow);
}

Result<void> VerifyWorkflow(const TrustedKey& trusted_key, const Workflow& workflow) {
  if (auto ok = VerifyWorkflowSignature(trusted_key, workflow); !ok) return ok;
  return ValidateWorkflow(workflow);
}

Result<void> ValidateWorkflow(const Workflow& w) {
  // 1. Channel workflows. The channel contract's check is not built yet: fail closed.
  constexpr std::string_view kChannelInvalid = "channel_workflow_invalid";
  if (w.InspectionVersion == kChannelFormV1) return fail(kChannelInvalid);
  if (!w.ChannelAccountID.empty() ||
      std::ranges::any_of(w.Steps, [](const Step& s) { return s.Channel.has_value(); })) {
    return fail(kChannelInvalid);
  }
  // 2. Inspection version.
  if (auto ok = validateInspection(w); !ok) return ok;
  // 3. Reasoning mode.
  if (!w.Reasoning.empty() && w.Reasoning != kCodex) return fail("reasoning_mode_invalid");
  // 4. Platform plug-in assets.
  if (auto ok = validatePluginAssets(w); !ok) return ok;
  // 5. Platform, identity and size.
  if (!identityAndSizeValid(w)) return fail("workflow_invalid");
  // 6 and 7. Video collection and report steps: their contracts' checks are not built yet, so
  // a step that carries one fails closed.
  if (std::ranges::any_of(w.Steps, [](const Step& s) { return s.VideoCollection.has_value(); })) {
    return fail("video_spec_invalid");
  }
  if (std::ranges::any_of(w.Steps, [](const Step& s) { return s.Report.has_value(); })) {
    return fail("report_spec_invalid");
  }
  // 8. Steps.
  StepWalk walk;
  for (std::size_t i = 0; i < w.Steps.size(); ++i) {
    if (auto ok = validateStep(w, i, walk); !ok) return ok;
  }
  // 9. Final shape and the planned spend.
  if (!walk.asserted || w.Steps.back().Action != "close") return fail("postcondition_required");
  if (Result<Spend> plan = PlannedSpend(w); !plan) return Fail(std::move(plan.error()));
  return {};
}

}  // namespace vantorra::operations
