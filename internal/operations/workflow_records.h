// The signed workflow and what its steps carry: the `Locator` of an element (with its
// candidates), the collection, report and cost-guard specifications, the `Step` and the
// `Workflow` itself. Plain values; validation.h and policy.h hold the rules over them.
//
//   Result<Workflow> w = platform::json::Read<Workflow>(body);  // lenient reading
//   Result<std::string> d = digest(*w);                           // digest.h
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/operations/budget_records.h"
#include "internal/operations/channel_records.h"
#include "internal/operations/video_records.h"
#include "internal/platform/json_binding.h"
#include "internal/platform/time.h"

namespace vantorra::operations {

namespace json = platform::json;

// One alternative way to find an element.
struct LocatorCandidate {
  std::string Kind{};  // "css", "text", "label" or "role_name"
  std::string Role{};
  std::string Name{};
  std::string Label{};
  std::string Text{};
  std::string Selector{};

  friend bool operator==(const LocatorCandidate&, const LocatorCandidate&) = default;
};

constexpr auto jsonFields(json::Tag<LocatorCandidate>) {
  using json::Field, json::kOmit;
  using R = LocatorCandidate;
  return json::Fields(Field{"kind", &R::Kind}, Field{"role", &R::Role, kOmit},
                      Field{"name", &R::Name, kOmit}, Field{"label", &R::Label, kOmit},
                      Field{"text", &R::Text, kOmit}, Field{"selector", &R::Selector, kOmit});
}

// How to find one element: directly (role and name, or a CSS selector) or through candidates.
struct Locator {
  json::List<LocatorCandidate> Candidates{};
  std::string Role{};
  std::string Name{};
  std::string Selector{};
  std::string Label{};
  std::string Text{};

  friend bool operator==(const Locator&, const Locator&) = default;
};

constexpr auto jsonFields(json::Tag<Locator>) {
  using json::Field, json::kOmit;
  using R = Locator;
  return json::Fields(Field{"candidates", &R::Candidates, kOmit}, Field{"role", &R::Role, kOmit},
                      Field{"name", &R::Name, kOmit}, Field{"selector", &R::Selector, kOmit},
                      Field{"label", &R::Label, kOmit}, Field{"text", &R::Text, kOmit});
}

// Paging instructions of a collection step.
struct CollectionSpec {
  Locator Next{};
  Locator Current{};  // current_page
  std::int64_t MaxPages = 0;
  std::int64_t MaxPageRecords = 0;

  friend bool operator==(const CollectionSpec&, const CollectionSpec&) = default;
};

constexpr auto jsonFields(json::Tag<CollectionSpec>) {
  using json::Field;
  using R = CollectionSpec;
  return json::Fields(Field{"next", &R::Next}, Field{"current_page", &R::Current},
                      Field{"max_pages", &R::MaxPages},
                      Field{"max_page_records", &R::MaxPageRecords});
}

// Where one metric of a report stands.
struct ReportMetricSpec {
  std::string Metric{};
  operations::Locator Locator{};

  friend bool operator==(const ReportMetricSpec&, const ReportMetricSpec&) = default;
};

constexpr auto jsonFields(json::Tag<ReportMetricSpec>) {
  using json::Field;
  return json::Fields(Field{"metric", &ReportMetricSpec::Metric},
                      Field{"locator", &ReportMetricSpec::Locator});
}

// How to read an analytics report page.
struct ReportSpec {
  Locator Root{};
  Locator Start{};
  Locator End{};
  Locator CurrencyLocator{};
  Locator TimezoneLocator{};
  std::string Timezone{};
  std::string TimezoneLabel{};
  std::string Currency{};
  std::string CurrencyPrefix{};
  std::string DateFormat{};
  std::string Decimal{};  // decimal_separator
  std::string Group{};    // group_separator
  json::List<ReportMetricSpec> Metrics{};

  friend bool operator==(const ReportSpec&, const ReportSpec&) = default;
};

constexpr auto jsonFields(json::Tag<ReportSpec>) {
  using json::Field;
  using R = ReportSpec;
  return json::Fields(Field{"root", &R::Root}, Field{"start", &R::Start}, Field{"end", &R::End},
                      Field{"currency_locator", &R::CurrencyLocator},
                      Field{"timezone_locator", &R::TimezoneLocator},
                      Field{"timezone", &R::Timezone}, Field{"timezone_label", &R::TimezoneLabel},
                      Field{"currency", &R::Currency}, Field{"currency_prefix", &R::CurrencyPrefix},
                      Field{"date_format", &R::DateFormat}, Field{"decimal_separator", &R::Decimal},
                      Field{"group_separator", &R::Group}, Field{"metrics", &R::Metrics});
}

// Where the charge of a payment verification is shown.
struct CostGuard {
  Locator Amount{};    // amount_locator
  Locator Currency{};  // currency_locator
  Locator Units{};     // units_locator
  std::int64_t MinorDigits = 0;
  std::string Decimal{};  // "." or ","

  friend bool operator==(const CostGuard&, const CostGuard&) = default;
};

constexpr auto jsonFields(json::Tag<CostGuard>) {
  using json::Field;
  using R = CostGuard;
  return json::Fields(Field{"amount_locator", &R::Amount}, Field{"currency_locator", &R::Currency},
                      Field{"units_locator", &R::Units}, Field{"minor_digits", &R::MinorDigits},
                      Field{"decimal_separator", &R::Decimal});
}

// One action of a workflow.
struct Step {
  std::optional<ChannelSpec> Channel{};
  std::optional<VideoSpec> VideoCollection{};
  std::optional<ReportSpec> Report{};
  std::optional<CollectionSpec> Collection{};
  std::string Provider{};  // provider_ref
  std::optional<operations::Locator> Submit{};
  std::optional<operations::Locator> Postcondition{};
  std::string PostExpect{};
  std::optional<Spend> Cost{};  // cost_limit
  std::optional<operations::CostGuard> CostGuard{};
  json::List<operations::Locator> Alternatives{};  // locator_alternatives
  std::string ID{};
  std::string Action{};
  std::string Path{};
  operations::Locator Locator{};  // always written, {} when empty
  std::string Expect{};
  std::string SecretRef{};
  std::string Verification{};
  std::int64_t Timeout = 0;  // timeout_seconds
  bool SideEffect = false;

  friend bool operator==(const Step&, const Step&) = default;
};

constexpr auto jsonFields(json::Tag<Step>) {
  using json::Field, json::kOmit;
  using R = Step;
  return json::Fields(
      Field{"channel", &R::Channel, kOmit}, Field{"video_collection", &R::VideoCollection, kOmit},
      Field{"report", &R::Report, kOmit}, Field{"collection", &R::Collection, kOmit},
      Field{"provider_ref", &R::Provider, kOmit}, Field{"submit_locator", &R::Submit, kOmit},
      Field{"postcondition", &R::Postcondition, kOmit}, Field{"post_expect", &R::PostExpect, kOmit},
      Field{"cost_limit", &R::Cost, kOmit}, Field{"cost_guard", &R::CostGuard, kOmit},
      Field{"locator_alternatives", &R::Alternatives, kOmit}, Field{"id", &R::ID},
      Field{"action", &R::Action}, Field{"path", &R::Path, kOmit}, Field{"locator", &R::Locator},
      Field{"expect", &R::Expect, kOmit}, Field{"secret_ref", &R::SecretRef, kOmit},
      Field{"verification", &R::Verification, kOmit}, Field{"timeout_seconds", &R::Timeout},
      Field{"side_effect", &R::SideEffect, kOmit});
}

// A signed, versioned program of steps. `Status`, `Rollout`, `Previous`, `Hash`, `Signature`,
// `PublicKey` and `Created` are release bookkeeping, blanked out of the signed payload.
struct Workflow {
  std::string ChannelAccountID{};
  json::List<std::string> MinBridgeCapabilities{};
  std::string InspectionVersion{};
  std::string BrowserPolicy{};      // browser_policy_version
  std::string Reasoning{};          // "" or "codex"
  json::Map<std::string> Assets{};  // assets_sha256: asset path -> SHA-256
  std::string ID{};
  std::string Name{};
  std::string Platform{};
  std::string Capability{};
  std::string Scope{};  // data_scope
  std::string Version{};
  std::string Status{};
  std::int64_t Rollout = 0;  // rollout_percent
  std::string Previous{};    // previous_id
  std::string Hash{};        // sha256 of the signed payload
  std::string Signature{};   // Ed25519, standard base64
  std::string PublicKey{};   // standard base64 of 32 bytes
  json::List<Step> Steps{};
  platform::Time Created{};

  friend bool operator==(const Workflow&, const Workflow&) = default;
};

constexpr auto jsonFields(json::Tag<Workflow>) {
  using json::Field, json::kOmit;
  using R = Workflow;
  return json::Fields(Field{"channel_account_id", &R::ChannelAccountID, kOmit},
                      Field{"min_bridge_capabilities", &R::MinBridgeCapabilities, kOmit},
                      Field{"inspection_version", &R::InspectionVersion, kOmit},
                      Field{"browser_policy_version", &R::BrowserPolicy, kOmit},
                      Field{"reasoning", &R::Reasoning, kOmit}, Field{"assets_sha256", &R::Assets},
                      Field{"id", &R::ID}, Field{"name", &R::Name}, Field{"platform", &R::Platform},
                      Field{"capability", &R::Capability}, Field{"data_scope", &R::Scope},
                      Field{"version", &R::Version}, Field{"status", &R::Status},
                      Field{"rollout_percent", &R::Rollout},
                      Field{"previous_id", &R::Previous, kOmit}, Field{"sha256", &R::Hash},
                      Field{"signature", &R::Signature}, Field{"public_key", &R::PublicKey},
                      Field{"steps", &R::Steps}, Field{"created_at", &R::Created});
}

}  // namespace vantorra::operations
