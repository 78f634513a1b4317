// Records of a channel form operation: the contract a workflow step carries (`ChannelSpec`),
// the task's input (`ChannelTaskInput`), the page reading and the receipt the runner reports.
//
//   Result<ChannelSpec> spec = platform::json::Read<ChannelSpec>(stepJson);
//   Result<std::string> bytes = platform::json::Canonical(*spec);  // the signed member order
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/platform/json_binding.h"
#include "internal/platform/time.h"

namespace vantorra::operations {

namespace json = platform::json;

// A page's number notation.
struct ChannelNumberFormat {
  std::string DecimalSeparator{};
  std::string GroupSeparator{};
  std::string Prefix{};
  std::string Suffix{};

  friend bool operator==(const ChannelNumberFormat&, const ChannelNumberFormat&) = default;
};

constexpr auto jsonFields(json::Tag<ChannelNumberFormat>) {
  using json::Field, json::kOmit;
  using R = ChannelNumberFormat;
  return json::Fields(Field{"decimal_separator", &R::DecimalSeparator},
                      Field{"group_separator", &R::GroupSeparator, kOmit},
                      Field{"prefix", &R::Prefix, kOmit}, Field{"suffix", &R::Suffix, kOmit});
}

// How one value is read from the page.
struct ChannelProbe {
  json::Map<std::string> ValueMap{};  // page text -> canonical value
  bool Optional = false;              // an absent element reads as empty
  std::optional<ChannelNumberFormat> NumberFormat{};
  std::string Selector{};
  std::string Read{};  // "text", "value", "attribute" or "count"
  std::string Attribute{};
  std::int64_t Decimals = 0;

  friend bool operator==(const ChannelProbe&, const ChannelProbe&) = default;
};

constexpr auto jsonFields(json::Tag<ChannelProbe>) {
  using json::Field, json::kOmit;
  using R = ChannelProbe;
  return json::Fields(
      Field{"value_map", &R::ValueMap, kOmit}, Field{"optional", &R::Optional, kOmit},
      Field{"number_format", &R::NumberFormat, kOmit}, Field{"selector", &R::Selector},
      Field{"read", &R::Read}, Field{"attribute", &R::Attribute, kOmit},
      Field{"decimals", &R::Decimals, kOmit});
}

// A value read back from the page, keyed by its field path.
struct ChannelField {
  std::string Path{};
  ChannelProbe Probe{};

  friend bool operator==(const ChannelField&, const ChannelField&) = default;
};

constexpr auto jsonFields(json::Tag<ChannelField>) {
  using json::Field;
  return json::Fields(Field{"path", &ChannelField::Path}, Field{"probe", &ChannelField::Probe});
}

// One form interaction.
struct ChannelAction {
  std::string DecimalSeparator{};   // used when typing a scaled value
  std::string SelectorValuePath{};  // input value substituted into the selector
  std::string Action{};             // "click", "type", "select" or "upload"
  std::string Selector{};
  std::string ValuePath{};  // input value to type or select
  std::int64_t Decimals = 0;

  friend bool operator==(const ChannelAction&, const ChannelAction&) = default;
};

constexpr auto jsonFields(json::Tag<ChannelAction>) {
  using json::Field, json::kOmit;
  using R = ChannelAction;
  return json::Fields(Field{"decimal_separator", &R::DecimalSeparator, kOmit},
                      Field{"selector_value_path", &R::SelectorValuePath, kOmit},
                      Field{"action", &R::Action}, Field{"selector", &R::Selector},
                      Field{"value_path", &R::ValuePath, kOmit},
                      Field{"decimals", &R::Decimals, kOmit});
}

// Quota unit of drafts and materials.
struct ChannelQuota {
  std::string Unit{};
  json::List<std::string> SKCOptions{};  // skc_options

  friend bool operator==(const ChannelQuota&, const ChannelQuota&) = default;
};

constexpr auto jsonFields(json::Tag<ChannelQuota>) {
  using json::Field, json::kOmit;
  return json::Fields(Field{"unit", &ChannelQuota::Unit},
                      Field{"skc_options", &ChannelQuota::SKCOptions, kOmit});
}

// The channel form contract of a workflow step (`channel`). Members are declared in the order
// in which the step is signed and hashed.
struct ChannelSpec {
  json::List<ChannelField> PreparedFields{};
  std::string BeforeState{};
  json::List<ChannelField> BeforeFields{};
  std::string BusinessTimezone{};
  std::string BusinessDateLayout{};
  std::optional<ChannelQuota> Quota{};
  std::string EditPath{};
  ChannelProbe QueryCount{};
  ChannelProbe QueryReady{};
  std::string QueryReadyValue{};
  std::string Operation{};
  std::string Path{};
  ChannelProbe Account{};
  std::string AccountMarker{};
  json::List<ChannelAction> Actions{};
  std::string Submit{};
  ChannelProbe ExternalID{};
  ChannelProbe State{};
  std::string SuccessState{};
  json::List<ChannelField> Fields{};
  std::string QueryPath{};
  std::string QueryInput{};
  std::string QuerySubmit{};
  std::string QueryValuePath{};
  platform::Time ObservedAt{};
  std::string EvidenceSHA256{};

  friend bool operator==(const ChannelSpec&, const ChannelSpec&) = default;
};

constexpr auto jsonFields(json::Tag<ChannelSpec>) {
  using json::Field, json::kOmit;
  using R = ChannelSpec;
  return json::Fields(
      Field{"prepared_fields", &R::PreparedFields, kOmit},
      Field{"before_state", &R::BeforeState, kOmit},
      Field{"before_fields", &R::BeforeFields, kOmit},
      Field{"business_timezone", &R::BusinessTimezone, kOmit},
      Field{"business_date_layout", &R::BusinessDateLayout, kOmit},
      Field{"quota", &R::Quota, kOmit}, Field{"edit_path", &R::EditPath, kOmit},
      Field{"query_count", &R::QueryCount}, Field{"query_ready", &R::QueryReady},
      Field{"query_ready_value", &R::QueryReadyValue}, Field{"operation", &R::Operation},
      Field{"path", &R::Path}, Field{"account", &R::Account},
      Field{"account_marker", &R::AccountMarker}, Field{"actions", &R::Actions},
      Field{"submit", &R::Submit, kOmit}, Field{"external_id", &R::ExternalID},
      Field{"state", &R::State}, Field{"success_state", &R::SuccessState},
      Field{"fields", &R::Fields}, Field{"query_path", &R::QueryPath},
      Field{"query_input", &R::QueryInput}, Field{"query_submit", &R::QuerySubmit, kOmit},
      Field{"query_value_path", &R::QueryValuePath}, Field{"observed_at", &R::ObservedAt},
      Field{"evidence_sha256", &R::EvidenceSHA256});
}

// The `input` of a channel task: the desired values the runner acts on.
struct ChannelInput {
  json::Map<std::string> Values{};        // field path -> desired canonical value
  json::Map<std::string> BeforeValues{};  // field path -> expected canonical before value
  std::string ExternalID{};               // empty when an object is to be created
  std::string UploadSHA256{};
  std::string Filename{};
  bool RecoveryOnly = false;  // may only read back an earlier attempt, never act

  friend bool operator==(const ChannelInput&, const ChannelInput&) = default;
};

constexpr auto jsonFields(json::Tag<ChannelInput>) {
  using json::Field;
  using R = ChannelInput;
  return json::Fields(Field{"values", &R::Values}, Field{"before_values", &R::BeforeValues},
                      Field{"external_id", &R::ExternalID},
                      Field{"upload_sha256", &R::UploadSHA256}, Field{"filename", &R::Filename},
                      Field{"recovery_only", &R::RecoveryOnly});
}

// The commercial object a commercial read is about.
struct ChannelCommercialRead {
  std::string Kind{};
  std::string CampaignID{};

  friend bool operator==(const ChannelCommercialRead&, const ChannelCommercialRead&) = default;
};

constexpr auto jsonFields(json::Tag<ChannelCommercialRead>) {
  using json::Field, json::kOmit;
  return json::Fields(Field{"kind", &ChannelCommercialRead::Kind},
                      Field{"campaign_id", &ChannelCommercialRead::CampaignID, kOmit});
}

// A task's `channel_input`. The runner reads only `Input`; the rest is the control plane's
// bookkeeping and passes through unread (the decision and listing documents stay raw JSON,
// null when absent).
struct ChannelTaskInput {
  std::optional<ChannelCommercialRead> CommercialRead{};
  json::Value CommercialDecision{};
  std::string CommerceItemID{};
  std::string CatalogID{};
  std::string AccountID{};
  std::string ContractID{};
  std::string Actor{};
  ChannelInput Input{};
  json::Value Listing{};
  std::string Purpose{};
  json::List<std::string> MaterialIDs{};
  std::string RecoveryOf{};

  friend bool operator==(const ChannelTaskInput&, const ChannelTaskInput&) = default;
};

constexpr auto jsonFields(json::Tag<ChannelTaskInput>) {
  using json::Field, json::kOmit;
  using R = ChannelTaskInput;
  return json::Fields(
      Field{"commercial_read", &R::CommercialRead, kOmit},
      Field{"commercial_decision", &R::CommercialDecision, kOmit},
      Field{"commerce_item_id", &R::CommerceItemID, kOmit}, Field{"catalog_id", &R::CatalogID},
      Field{"account_id", &R::AccountID}, Field{"contract_id", &R::ContractID},
      Field{"actor", &R::Actor}, Field{"input", &R::Input}, Field{"listing", &R::Listing, kOmit},
      Field{"purpose", &R::Purpose, kOmit}, Field{"material_ids", &R::MaterialIDs, kOmit},
      Field{"recovery_of", &R::RecoveryOf, kOmit});
}

// What the channel inspect program read from the page; also the observation of a receipt.
struct ChannelObservation {
  json::Map<std::string> PreparedValues{};  // raw prepared-field texts by path
  bool PreparedValid = false;
  json::Map<std::string> BeforeValues{};  // raw before-field texts by path
  bool BeforeValid = false;
  std::string QueryCount{};
  bool QueryReady = false;
  std::string URL{};
  std::string Account{};
  std::string ExternalID{};
  std::string State{};
  json::Map<std::string> Values{};  // field texts by path
  bool Valid = false;
  std::string Challenge{};  // "login_expired" or empty

  friend bool operator==(const ChannelObservation&, const ChannelObservation&) = default;
};

constexpr auto jsonFields(json::Tag<ChannelObservation>) {
  using json::Field, json::kOmit;
  using R = ChannelObservation;
  return json::Fields(
      Field{"prepared_values", &R::PreparedValues, kOmit},
      Field{"prepared_valid", &R::PreparedValid}, Field{"before_values", &R::BeforeValues, kOmit},
      Field{"before_valid", &R::BeforeValid}, Field{"query_count", &R::QueryCount},
      Field{"query_ready", &R::QueryReady}, Field{"url", &R::URL}, Field{"account", &R::Account},
      Field{"external_id", &R::ExternalID}, Field{"state", &R::State}, Field{"values", &R::Values},
      Field{"valid", &R::Valid}, Field{"challenge", &R::Challenge});
}

// The result of a channel operation, reported in a runner request's `channel_receipt`.
struct ChannelRunnerReceipt {
  ChannelObservation Observation{};
  platform::Time ObservedAt{};   // UTC
  std::string EvidenceSHA256{};  // hash of the page screenshot

  friend bool operator==(const ChannelRunnerReceipt&, const ChannelRunnerReceipt&) = default;
};

constexpr auto jsonFields(json::Tag<ChannelRunnerReceipt>) {
  using json::Field;
  using R = ChannelRunnerReceipt;
  return json::Fields(Field{"observation", &R::Observation}, Field{"observed_at", &R::ObservedAt},
                      Field{"evidence_sha256", &R::EvidenceSHA256});
}

}  // namespace vantorra::operations
