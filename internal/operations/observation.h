// The runner's reading of a page (`Observation`): the members a page program returns, decoded
// from its result, and the members the runner fills itself (digest, screenshot hash, decisions,
// session close, report, channel receipt), which no page program can set.
//
//   Observation o;
//   if (auto ok = json::Bind(result, o); !ok) return ok;   // page-read members only
//   o.Digest = Hash(o.Summary);
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/operations/channel_records.h"
#include "internal/operations/codex_records.h"
#include "internal/operations/evidence_records.h"
#include "internal/operations/report_records.h"
#include "internal/operations/workflow_records.h"
#include "internal/platform/json_binding.h"

namespace vantorra::operations {

struct Observation {
  std::optional<ChannelRunnerReceipt> ChannelReceipt{};  // runner: channel steps
  std::optional<std::int64_t> LocatorCandidate{};        // semantic programs only
  bool LocatorAmbiguous = false;
  std::optional<SessionClose> Closed{};     // runner: a close step proved the session gone
  std::optional<AnalyticsReport> Report{};  // runner: report steps
  std::optional<CodexBusinessContext> Business{};
  json::List<DecisionTrace> Decisions{};  // runner: model decisions taken during the step
  std::string PageKind{};                 // "orders", "products", "reports" or empty
  json::List<Record> Records{};
  std::string URL{};
  std::string Challenge{};        // empty or a challenge code
  bool Found = false;             // exactly one visible element matched
  std::int64_t Count = 0;         // data rows under the element
  std::string Selector{};         // designates the found element
  std::string Ref{};              // snapshot reference of the element
  std::string LocatorFallback{};  // "css" when the locator could only be used as a selector
  bool Ambiguous = false;         // several snapshot lines matched
  std::string Summary{};          // the program's summary text
  std::string Digest{};           // runner: Hash of Summary
  std::string ScreenshotHash{};   // runner: Hash of the page's PNG screenshot

  friend bool operator==(const Observation&, const Observation&) = default;
};

// The page-read members only: decoding a program's result never sets a runner member.
constexpr auto jsonFields(json::Tag<Observation>) {
  using json::Field, json::kOmit;
  using R = Observation;
  return json::Fields(
      Field{"locator_candidate", &R::LocatorCandidate, kOmit},
      Field{"locator_ambiguous", &R::LocatorAmbiguous, kOmit}, Field{"business", &R::Business},
      Field{"page_kind", &R::PageKind}, Field{"records", &R::Records}, Field{"url", &R::URL},
      Field{"challenge", &R::Challenge}, Field{"found", &R::Found}, Field{"count", &R::Count},
      Field{"selector", &R::Selector}, Field{"ref", &R::Ref, kOmit},
      Field{"locator_fallback", &R::LocatorFallback, kOmit},
      Field{"ambiguous", &R::Ambiguous, kOmit}, Field{"summary", &R::Summary});
}

}  // namespace vantorra::operations
