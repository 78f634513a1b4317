// Records of a video metrics collection: the control plane's request (a task's `video_input`),
// the page specification of a step (`video_collection`), the reported pages and the summary.
//
//   Result<VideoPage> page = platform::json::Read<VideoPage>(body);
//   for (const VideoRow& row : page->Rows) ...  // each row holds one VideoValue per metric
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/operations/evidence_records.h"
#include "internal/platform/json_binding.h"
#include "internal/platform/time.h"

namespace vantorra::operations {

namespace json = platform::json;

// The shop, advertiser and market a report page shows.
struct VideoIdentity {
  std::string PlatformShopID{};
  std::string AdvertiserID{};
  std::string Market{};

  friend bool operator==(const VideoIdentity&, const VideoIdentity&) = default;
};

constexpr auto jsonFields(json::Tag<VideoIdentity>) {
  using json::Field, json::kOmit;
  using R = VideoIdentity;
  return json::Fields(Field{"platform_shop_id", &R::PlatformShopID},
                      Field{"advertiser_id", &R::AdvertiserID, kOmit}, Field{"market", &R::Market});
}

// The eight filter values a report page shows.
struct VideoFilters {
  std::string PeriodStart{};
  std::string PeriodEnd{};
  std::string Timezone{};
  std::string Currency{};
  std::string Sort{};
  std::string ProductID{};
  std::string CampaignID{};
  std::string VideoID{};

  friend bool operator==(const VideoFilters&, const VideoFilters&) = default;
};

constexpr auto jsonFields(json::Tag<VideoFilters>) {
  using json::Field, json::kOmit;
  using R = VideoFilters;
  return json::Fields(Field{"period_start", &R::PeriodStart}, Field{"period_end", &R::PeriodEnd},
                      Field{"timezone", &R::Timezone}, Field{"currency", &R::Currency},
                      Field{"sort", &R::Sort}, Field{"product_id", &R::ProductID, kOmit},
                      Field{"campaign_id", &R::CampaignID, kOmit},
                      Field{"video_id", &R::VideoID, kOmit});
}

// The control plane's binding of what a video collection may collect (a task's `video_input`).
struct VideoRequest {
  std::string SchemaVersion{};
  std::string BindingID{};
  std::string TenantID{};
  std::string MerchantID{};
  std::string StoreAccountID{};
  std::string ActorID{};
  std::string SourceKind{};  // "seller_video_performance" or "gmv_max_creatives"
  std::string PeriodStart{};
  std::string PeriodEnd{};
  std::string Timezone{};
  std::string Currency{};
  std::string Sort{};
  std::string ProductID{};
  std::string CampaignID{};
  std::string VideoID{};
  std::int64_t MaxPages = 0;
  std::int64_t MaxRows = 0;
  std::string SHA256{};  // copied into every page as input_sha256
  VideoIdentity ExpectedIdentity{};
  // Absent, true or false; only a present false relaxes the advertiser check.
  std::optional<bool> RequireAdvertiserIdentity{};

  friend bool operator==(const VideoRequest&, const VideoRequest&) = default;
};

constexpr auto jsonFields(json::Tag<VideoRequest>) {
  using json::Field, json::kOmit;
  using R = VideoRequest;
  return json::Fields(
      Field{"schema_version", &R::SchemaVersion}, Field{"binding_id", &R::BindingID},
      Field{"tenant_id", &R::TenantID}, Field{"merchant_id", &R::MerchantID},
      Field{"store_account_id", &R::StoreAccountID}, Field{"actor_id", &R::ActorID},
      Field{"source_kind", &R::SourceKind}, Field{"period_start", &R::PeriodStart},
      Field{"period_end", &R::PeriodEnd}, Field{"timezone", &R::Timezone},
      Field{"currency", &R::Currency}, Field{"sort", &R::Sort}, Field{"product_id", &R::ProductID},
      Field{"campaign_id", &R::CampaignID}, Field{"video_id", &R::VideoID},
      Field{"max_pages", &R::MaxPages}, Field{"max_rows", &R::MaxRows}, Field{"sha256", &R::SHA256},
      Field{"expected_identity", &R::ExpectedIdentity},
      Field{"require_advertiser_identity", &R::RequireAdvertiserIdentity, kOmit});
}

// One metric column of a video report.
struct VideoMetricSpec {
  std::string Name{};
  std::string Unit{};  // "count", "money" or "percent"
  std::int64_t DecimalPlaces = 0;
  std::string Selector{};

  friend bool operator==(const VideoMetricSpec&, const VideoMetricSpec&) = default;
};

constexpr auto jsonFields(json::Tag<VideoMetricSpec>) {
  using json::Field;
  using R = VideoMetricSpec;
  return json::Fields(Field{"name", &R::Name}, Field{"unit", &R::Unit},
                      Field{"decimal_places", &R::DecimalPlaces}, Field{"selector", &R::Selector});
}

// The page specification of a video collection step (`video_collection`). Members are declared
// in the order in which the step is signed and hashed; none is left out.
struct VideoSpec {
  std::string Empty{};  // selector of the no-data notice
  std::string Path{};
  std::string SchemaVersion{};
  std::string SourceKind{};
  std::string Grain{};  // "video" or "creative_campaign_product"
  std::string Root{};
  std::string Rows{};
  std::string Next{};
  std::string CurrentPage{};
  json::Map<std::string> Identity{};  // identity key -> selector
  json::Map<std::string> Filters{};   // filter key -> selector
  json::Map<std::string> Controls{};  // control mode -> selector
  std::string Apply{};
  json::Map<std::string> IDs{};  // row id key -> selector
  json::List<VideoMetricSpec> Metrics{};
  std::string Timezone{};
  std::string Currency{};
  std::string DecimalSeparator{};
  std::string GroupSeparator{};
  std::string CurrencyPrefix{};
  std::string Sort{};
  std::int64_t MaxPages = 0;
  std::int64_t MaxPageRows = 0;
  std::string Attribution{};

  friend bool operator==(const VideoSpec&, const VideoSpec&) = default;
};

constexpr auto jsonFields(json::Tag<VideoSpec>) {
  using json::Field;
  using R = VideoSpec;
  return json::Fields(
      Field{"empty", &R::Empty}, Field{"path", &R::Path},
      Field{"schema_version", &R::SchemaVersion}, Field{"source_kind", &R::SourceKind},
      Field{"grain", &R::Grain}, Field{"root", &R::Root}, Field{"rows", &R::Rows},
      Field{"next", &R::Next}, Field{"current_page", &R::CurrentPage},
      Field{"identity", &R::Identity}, Field{"filters", &R::Filters},
      Field{"controls", &R::Controls}, Field{"apply", &R::Apply}, Field{"ids", &R::IDs},
      Field{"metrics", &R::Metrics}, Field{"timezone", &R::Timezone},
      Field{"currency", &R::Currency}, Field{"decimal_separator", &R::DecimalSeparator},
      Field{"group_separator", &R::GroupSeparator}, Field{"currency_prefix", &R::CurrencyPrefix},
      Field{"sort", &R::Sort}, Field{"max_pages", &R::MaxPages},
      Field{"max_page_rows", &R::MaxPageRows}, Field{"attribution", &R::Attribution});
}

// One metric value of a row; `Value` is absent (null) when the page did not show it.
struct VideoValue {
  std::string Metric{};
  std::optional<std::int64_t> Value{};
  std::int64_t DecimalPlaces = 0;
  std::string Unit{};
  std::string MissingReason{};

  friend bool operator==(const VideoValue&, const VideoValue&) = default;
};

constexpr auto jsonFields(json::Tag<VideoValue>) {
  using json::Field, json::kOmit;
  using R = VideoValue;
  return json::Fields(Field{"metric", &R::Metric}, Field{"value", &R::Value},
                      Field{"decimal_places", &R::DecimalPlaces}, Field{"unit", &R::Unit},
                      Field{"missing_reason", &R::MissingReason, kOmit});
}

// One row of a video report page.
struct VideoRow {
  std::string Grain{};
  std::string VideoID{};
  std::string CreativeID{};
  std::string ProductID{};
  std::string CampaignID{};
  json::List<VideoValue> Values{};

  friend bool operator==(const VideoRow&, const VideoRow&) = default;
};

constexpr auto jsonFields(json::Tag<VideoRow>) {
  using json::Field, json::kOmit;
  using R = VideoRow;
  return json::Fields(Field{"grain", &R::Grain}, Field{"video_id", &R::VideoID, kOmit},
                      Field{"creative_id", &R::CreativeID, kOmit},
                      Field{"product_id", &R::ProductID, kOmit},
                      Field{"campaign_id", &R::CampaignID, kOmit}, Field{"values", &R::Values});
}

// One reported video page (a runner request's `video_page`).
struct VideoPage {
  std::optional<operations::RuntimeEvidence> RuntimeEvidence{};  // never set by the runner
  std::int64_t Number = 0;                                       // from 1
  json::List<VideoRow> Rows{};
  bool Terminal = false;
  VideoIdentity ObservedIdentity{};
  VideoFilters ObservedFilters{};
  std::string SourceKind{};
  std::string InputSHA256{};
  std::string Attribution{};
  std::string Origin{};
  std::string ScreenshotSHA256{};
  std::string SHA256{};  // page digest
  platform::Time CapturedAt{};

  friend bool operator==(const VideoPage&, const VideoPage&) = default;
};

constexpr auto jsonFields(json::Tag<VideoPage>) {
  using json::Field, json::kOmit;
  using R = VideoPage;
  return json::Fields(
      Field{"runtime_evidence", &R::RuntimeEvidence, kOmit}, Field{"number", &R::Number},
      Field{"rows", &R::Rows}, Field{"terminal", &R::Terminal},
      Field{"observed_identity", &R::ObservedIdentity},
      Field{"observed_filters", &R::ObservedFilters}, Field{"source_kind", &R::SourceKind},
      Field{"input_sha256", &R::InputSHA256}, Field{"attribution", &R::Attribution},
      Field{"origin", &R::Origin}, Field{"screenshot_sha256", &R::ScreenshotSHA256},
      Field{"sha256", &R::SHA256}, Field{"captured_at", &R::CapturedAt});
}

// The running summary of a video collection (a task's `video_collection`).
struct VideoSummary {
  std::int64_t Pages = 0;
  std::int64_t RecordCount = 0;
  bool Terminal = false;
  bool Complete = false;
  std::string Status{};  // "partial" or "complete"
  std::string SHA256{};
  json::List<std::string> MissingReasons{};  // sorted
  platform::Time FirstObservedAt{};
  platform::Time LastObservedAt{};

  friend bool operator==(const VideoSummary&, const VideoSummary&) = default;
};

constexpr auto jsonFields(json::Tag<VideoSummary>) {
  using json::Field;
  using R = VideoSummary;
  return json::Fields(Field{"pages", &R::Pages}, Field{"record_count", &R::RecordCount},
                      Field{"terminal", &R::Terminal}, Field{"complete", &R::Complete},
                      Field{"status", &R::Status}, Field{"sha256", &R::SHA256},
                      Field{"missing_reasons", &R::MissingReasons},
                      Field{"first_observed_at", &R::FirstObservedAt},
                      Field{"last_observed_at", &R::LastObservedAt});
}

}  // namespace vantorra::operations
