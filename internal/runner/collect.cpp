// Paged collection: a collection step reads a list page by page, reports every page that two
// readings agree on before it moves on, pages only through the control the page program marked,
// and ends with a collection code at the first inconsistency (Engine::collect), after bringing
// a list page back to its unfiltered first page (Engine::restoreListView).
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "contract/bridge_codes.h"
#include "internal/operations/collection.h"
#include "internal/operations/constants.h"
#include "internal/operations/inspection.h"
#include "internal/operations/origin.h"
#include "internal/operations/programs.h"
#include "internal/operations/validation.h"
#include "internal/runner/engine.h"

namespace vantorra::runner {
namespace {

using operations::CollectionObservation;
using operations::Record;
using operations::Step;
using platform::Fail;

constexpr std::string_view kPageInvalid = "collection_page_invalid";
constexpr std::string_view kPageChanged = "collection_page_changed";
constexpr std::string_view kLimitReached = "collection_limit_reached";
constexpr std::string_view kNextMarker = "[data-vantorra-next=\"current\"]";
constexpr std::string_view kTargetMarker = "[data-vantorra-target=\"current\"]";

// The statuses each program maps a row to; any other status is not the program's output.
constexpr std::array<std::string_view, 30> kGenericStatuses = {"unpaid",
                                                               "to ship",
                                                               "awaiting shipment",
                                                               "shipped",
                                                               "delivered",
                                                               "completed",
                                                               "canceled",
                                                               "cancelled",
                                                               "processing",
                                                               "published",
                                                               "live",
                                                               "active",
                                                               "draft",
                                                               "approved",
                                                               "suspended",
                                                               "待发货",
                                                               "待付款",
                                                               "已发货",
                                                               "已完成",
                                                               "已取消",
                                                               "草稿",
                                                               "在售",
                                                               "aguardando pagamento",
                                                               "aguardando envio",
                                                               "enviado",
                                                               "entregue",
                                                               "concluído",
                                                               "cancelado",
                                                               "ativo",
                                                               "rascunho"};
constexpr std::array<std::string_view, 9> kOrderListStatuses = {
    "awaiting collection", "unpaid",    "in transit", "to ship",   "shipped",
    "completed",           "delivered", "cancelled",  "processing"};
constexpr std::array<std::string_view, 5> kProductListStatuses = {"active", "inactive", "draft",
                                                                  "processing", "deleted"};

// The page-report refusals that keep their code; any other failure is "collection_page_changed".
constexpr std::array<std::string_view, 5> kCollectionCodes = {
    "collection_page_invalid", "collection_page_repeated", "collection_record_conflict",
    "collection_limit_reached", "collection_page_changed"};

template <std::size_t N>
bool Contains(const std::array<std::string_view, N>& set, std::string_view value) {
  return std::ranges::find(set, value) != set.end();
}

bool AllDigits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool GenericID(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::ranges::all_of(id, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           c == '-';
  });
}

// Whether a record is one the version's program can produce: the page runs code the runner
// does not trust, so the program's output is held to the program's own bounds again.
bool PlausibleRecord(std::string_view version, const Record& record) {
  if (version == operations::kTikTokProductsV2Br) {
    return record.ID.size() >= 15 && record.ID.size() <= 24 && AllDigits(record.ID) &&
           Contains(kProductListStatuses, record.Status);
  }
  if (operations::IsListPageVersion(version)) {
    return record.ID.size() >= 15 && record.ID.size() <= 24 && AllDigits(record.ID) &&
           Contains(kOrderListStatuses, record.Status);
  }
  return GenericID(record.ID) && Contains(kGenericStatuses, record.Status);
}

// The "all" tab locator of a list-page workflow: the last click step "all-orders" (order
// versions) or "all-products" (product version) on the tab named "全部"; nullopt when none.
std::optional<operations::Locator> AllTabLocator(const operations::Workflow& w) {
  const std::string_view id =
      w.InspectionVersion == operations::kTikTokProductsV2Br ? "all-products" : "all-orders";
  std::optional<operations::Locator> found;
  for (const Step& step : w.Steps) {
    const operations::Locator& l = step.Locator;
    if (step.ID == id && step.Action == "click" && l.Role == "tab" && l.Name == "全部" &&
        l.Candidates.empty() && l.Selector.empty()) {
      found = l;
    }
  }
  return found;
}

// What a list program's summary says of the tabs and the page.
struct ListSummary {
  bool All = false;
  std::int64_t Number = 0;
};
constexpr auto jsonFields(json::Tag<ListSummary>) {
  using json::Field;
  return json::Fields(Field{"all", &ListSummary::All}, Field{"number", &ListSummary::Number});
}

StepOutcome Failed(std::string_view code, std::string detail = {}) {
  return StepOutcome{.Outcome = Fail(std::string(code), std::move(detail))};
}

}  // namespace

Result<CollectionObservation> Engine::collectionObservation(const Context& ctx, const Assignment& a,
                                                            const Session& session,
                                                            const Step& step) {
  Session current;
  if (Result<void> ok = readSession(ctx, session, &current); !ok) return Fail(ok.error());
  const std::string& version = a.Workflow.InspectionVersion;
  Result<std::string> program = operations::collectionScript(version, step);
  if (!program) return Fail(std::move(program.error()));
  Result<json::Value> value = Bridge.Evaluate(ctx, session.ID, *program);
  if (!value) return Fail(std::move(value.error()));
  CollectionObservation reading;
  if (Result<void> ok = json::Bind(*value, reading.Page); !ok) {
    return Fail("response_invalid", "collection reading: " + ok.error().code());
  }
  if (Result<void> ok = json::Bind(*value, reading.Paging); !ok) {
    return Fail("response_invalid", "collection paging: " + ok.error().code());
  }
  operations::Observation& page = reading.Page;
  if (!operations::AllowedOrigin(page.URL, a.Envelope.Origins) ||
      !session.Boundary.Check(page.URL)) {
    return Fail("policy_denied", "page outside the allowed origins");
  }
  if (!page.Challenge.empty()) {
    return Fail(contract::IsCodeText(page.Challenge) ? page.Challenge : "challenge_unknown");
  }
  const std::int64_t records = static_cast<std::int64_t>(page.Records.size());
  if (!reading.Paging.Valid || !page.Found || page.PageKind != step.Expect || page.Count < 0 ||
      page.Count > step.Collection->MaxPageRecords || page.Count != records) {
    return Fail(std::string(kPageInvalid), "reading not acceptable");
  }
  if (!std::ranges::all_of(page.Records,
                           [&](const Record& r) { return PlausibleRecord(version, r); })) {
    return Fail(std::string(kPageInvalid), "a record outside the program's bounds");
  }
  page.Digest = operations::PageDigest(reading.Paging.Number, page.Count, page.Records,
                                       reading.Paging.Terminal);
  return reading;
}

Result<void> Engine::restoreListView(const Context& step_ctx, const Assignment& a,
                                     const Session& session) {
  std::optional<operations::Locator> tab = AllTabLocator(a.Workflow);
  if (!tab || !operations::ValidateWorkflow(a.Workflow)) {
    return Fail("policy_denied", "no usable all tab step");
  }
  auto [ctx, end_restore] = platform::WithTimeout(step_ctx, Settings.restore_limit);
  const Result<void> ran_out = Fail(std::string(kPageInvalid), "the list view was not restored");
  // An error that the end of the restore limit caused (a request cut short, a guard that saw
  // the limit pass) is the limit's, not the request's.
  auto failed = [&](Result<void> error) {
    return ctx.Done() && !step_ctx.Done() ? ran_out : error;
  };
  bool clicked = false;
  Result<void> restored = ran_out;
  while (!ctx.Done()) {
    StepOutcome seen = observe(ctx, /*login_tolerated=*/false, a, session, *tab);
    if (!seen.Outcome) {
      restored = failed(seen.Outcome);
      break;
    }
    Result<ListSummary> summary = json::Read<ListSummary>(seen.Observation.Summary);
    if (!summary) {
      restored = Fail(std::string(kPageInvalid), "summary");
      break;
    }
    if (seen.Observation.Found && summary->All && summary->Number == 1) {
      restored = {};
      break;
    }
    if (seen.Observation.Found && !summary->All && !clicked) {
      if (Result<void> ok = preAction(ctx, /*allow_blank=*/false, a, session); !ok) {
        restored = failed(ok);
        break;
      }
      StepOutcome again = observe(ctx, false, a, session, *tab);
      const operations::Observation& o = again.Observation;
      if (!again.Outcome || !o.Found || o.URL != seen.Observation.URL ||
          o.Selector != kTargetMarker) {
        restored = Fail("result_uncertain", "the all tab moved");
        break;
      }
      Result<ActionResult> click =
          Bridge.Click(ctx, session.ID, o.Ref, o.Ref.empty() ? o.Selector : std::string());
      if (!click || !click->OK) {
        restored = Fail("result_uncertain", "all tab click");
        break;
      }
      clicked = true;
      continue;
    }
    if (!platform::pause(ctx, Settings.collection_pause)) break;
  }
  end_restore();
  return restored;
}

StepOutcome Engine::collect(const Context& ctx, const Assignment& a, const Session& session,
                            const Step& step) {
  const std::string& version = a.Workflow.InspectionVersion;
  const bool list = operations::IsListPageVersion(version);
  const operations::CollectionSpec& spec = *step.Collection;
  if (list) {
    if (Result<void> ok = restoreListView(ctx, a, session); !ok) return {.Outcome = ok};
  }

  std::int64_t sum = 0;
  std::optional<CollectionObservation> previous;
  std::set<std::string> seen_ids;
  for (std::int64_t i = 1;; ++i) {
    if (spec.MaxPages < i) return Failed(kLimitReached, "pages");

    // A page counts when two readings 150 ms apart agree, and (after a click) it shows other
    // records than the page before.
    const std::string previous_records =
        previous ? operations::RecordsDigest(previous->Page.Records) : std::string();
    CollectionObservation page;
    for (;;) {
      Result<CollectionObservation> first = collectionObservation(ctx, a, session, step);
      if (!first && first.error() != kPageInvalid) return {.Outcome = Fail(first.error())};
      if (first && first->Paging.Number == i &&
          (i == 1 || operations::RecordsDigest(first->Page.Records) != previous_records)) {
        if (!platform::pause(ctx, Settings.collection_pause)) {
          return Failed("step_timeout", "waiting for a stable page");
        }
        Result<CollectionObservation> second = collectionObservation(ctx, a, session, step);
        if (!second && second.error() != kPageInvalid) return {.Outcome = Fail(second.error())};
        if (second && second->Paging.Number == i && second->Page.Digest == first->Page.Digest) {
          page = std::move(*second);
          break;
        }
      }
      if (!platform::pause(ctx, Settings.collection_pause)) {
        return Failed("step_timeout", "waiting for a stable page");
      }
    }
    const operations::Observation& p = page.Page;

    if (list) {
      const std::int64_t total = page.Paging.Total;
      if (total < sum + p.Count || (previous && total != previous->Paging.Total) ||
          (page.Paging.Terminal && sum + p.Count != total)) {
        return Failed(kPageChanged, "totals disagree");
      }
    }
    if (a.Envelope.MaxRecords < sum + p.Count) return Failed(kLimitReached, "records");
    if (list) {
      for (const Record& r : p.Records) {
        if (!seen_ids.insert(r.ID).second) return Failed(kPageChanged, "a record id repeats");
      }
    }

    Result<std::string> shot = screenshotHash(ctx, Bridge, session.ID);
    if (!shot) return {.Outcome = Fail(std::move(shot.error()))};
    Session current;
    if (Result<void> ok = readSession(ctx, session, &current); !ok) return {.Outcome = ok};

    Result<std::string> origin = operations::Origin(p.URL);
    operations::CollectionSummary summary;
    Result<void> reported = report(
        ctx, a, "page",
        RunnerRequest{.Page = operations::DataPage{.Number = i,
                                                   .Count = p.Count,
                                                   .Records = p.Records,
                                                   .Terminal = page.Paging.Terminal,
                                                   .Digest = p.Digest,
                                                   .Screenshot = *shot,
                                                   .Origin = origin ? *origin : std::string()},
                      .Index = a.Task.Step},
        &summary);
    if (!reported) {
      const std::string& code = reported.error().code();
      if (std::ranges::find(kCollectionCodes, code) != kCollectionCodes.end()) {
        return {.Outcome = reported};
      }
      return Failed(kPageChanged, "page report: " + code);
    }

    if (page.Paging.Terminal) {
      if (!summary.Complete || summary.Pages != i) {
        return Failed(kPageChanged, "the collection is not complete");
      }
      StepOutcome done{.Observation = std::move(page.Page)};
      done.Observation.Count = summary.Count;
      done.Observation.Digest = summary.Digest;
      done.Observation.Records.clear();
      done.Observation.ScreenshotHash = std::move(*shot);
      return done;
    }
    if (i == spec.MaxPages) return Failed(kLimitReached, "last allowed page");
    sum += p.Count;
    if (sum >= a.Envelope.MaxRecords) return Failed(kLimitReached, "records");

    if (Result<void> ok = preAction(ctx, /*allow_blank=*/false, a, session); !ok) {
      return {.Outcome = ok};
    }
    Result<CollectionObservation> before = collectionObservation(ctx, a, session, step);
    if (!before) return {.Outcome = Fail(std::move(before.error()))};
    if (before->Page.Digest != p.Digest || before->Paging.Number != i || before->Paging.Terminal ||
        before->Page.Selector != kNextMarker) {
      return Failed(kPageChanged, "the page changed before the click");
    }
    // The next page is reached only through the marker the program set itself.
    Result<ActionResult> click = Bridge.Click(ctx, session.ID, "", kNextMarker);
    if (!click || !click->OK) return Failed("result_uncertain", "next page click");
    previous = std::move(page);
  }
}

}  // namespace vantorra::runner
