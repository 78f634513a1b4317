// Evidence records a step produces and that the channel, video and model-decision records also
// carry: the browser runtime proof and the normalised analytics report.
//
//   operations::RuntimeEvidence e{.Session = "s-1", .Probe = "bridge"};
//   Result<std::string> bytes = platform::json::Canonical(e);  // members in declaration order
#pragma once

#include <cstdint>
#include <string>

#include "internal/platform/json_binding.h"
#include "internal/platform/time.h"

namespace vantorra::operations {

namespace json = platform::json;

// Proof of the browser runtime a step ran in.
struct RuntimeEvidence {
  std::string Session{};     // session_id
  std::string Profile{};     // profile_sha256
  std::string Node{};        // node_fingerprint
  std::string ExpectedIP{};  // expected_exit_ip_sha256
  std::string ObservedIP{};  // observed_exit_ip_sha256
  std::string Policy{};      // browser_policy_version
  std::string Probe{};       // how the exit address was probed
  platform::Time Checked{};
  platform::Time Expires{};

  friend bool operator==(const RuntimeEvidence&, const RuntimeEvidence&) = default;
};

constexpr auto jsonFields(json::Tag<RuntimeEvidence>) {
  using json::Field;
  using R = RuntimeEvidence;
  return json::Fields(Field{"session_id", &R::Session}, Field{"profile_sha256", &R::Profile},
                      Field{"node_fingerprint", &R::Node},
                      Field{"expected_exit_ip_sha256", &R::ExpectedIP},
                      Field{"observed_exit_ip_sha256", &R::ObservedIP},
                      Field{"browser_policy_version", &R::Policy}, Field{"probe", &R::Probe},
                      Field{"checked_at", &R::Checked}, Field{"expires_at", &R::Expires});
}

// One metric of an analytics report; `Value` is scaled by ten to the power of `Scale`.
struct ReportValue {
  std::string Metric{};
  std::int64_t Value = 0;
  std::int64_t Scale = 0;  // decimal_places
  std::string Unit{};

  friend bool operator==(const ReportValue&, const ReportValue&) = default;
};

constexpr auto jsonFields(json::Tag<ReportValue>) {
  using json::Field;
  using R = ReportValue;
  return json::Fields(Field{"metric", &R::Metric}, Field{"value", &R::Value},
                      Field{"decimal_places", &R::Scale}, Field{"unit", &R::Unit});
}

// A normalised analytics report.
struct AnalyticsReport {
  std::string Start{};  // period_start, first day
  std::string End{};    // period_end, last day
  std::string Timezone{};
  std::string Currency{};
  json::List<ReportValue> Values{};

  friend bool operator==(const AnalyticsReport&, const AnalyticsReport&) = default;
};

constexpr auto jsonFields(json::Tag<AnalyticsReport>) {
  using json::Field;
  using R = AnalyticsReport;
  return json::Fields(Field{"period_start", &R::Start}, Field{"period_end", &R::End},
                      Field{"timezone", &R::Timezone}, Field{"currency", &R::Currency},
                      Field{"values", &R::Values});
}

}  // namespace vantorra::operations
