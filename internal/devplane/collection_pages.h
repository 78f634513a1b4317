// The rules by which a control plane accepts the pages of one paged collection (one collection
// step of one task), and the running summary it answers each page report with. Pure: the pages
// accepted so far come in, a verdict goes out; storing them is the caller's business, so the
// development control plane and the test doubles apply the same rules.
//
//   Result<PageVerdict> v = CheckPage(accepted, report.Page, {.max_pages = 20});
//   if (!v) return refuse(v.error());                 // "collection_page_repeated", ...
//   if (*v == PageVerdict::kAppended) accepted.push_back(page);
//   CollectionSummary s = Summarize(accepted);
//
// Any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "internal/operations/report_records.h"
#include "internal/platform/error.h"

namespace vantorra::devplane {

using operations::CollectionSummary;
using operations::DataPage;
using platform::Result;

inline constexpr std::string_view kPageInvalid = "collection_page_invalid";
inline constexpr std::string_view kPageChanged = "collection_page_changed";
inline constexpr std::string_view kPageRepeated = "collection_page_repeated";
inline constexpr std::string_view kRecordConflict = "collection_record_conflict";
inline constexpr std::string_view kLimitReached = "collection_limit_reached";

// What one collection may hold; 0 means no limit.
struct CollectionLimits {
  std::int64_t max_pages = 0;    // the step's `max_pages`
  std::int64_t max_records = 0;  // the envelope's `max_records`, over all pages
};

enum class PageVerdict {
  kAppended,  // the next page: store it
  kResent,    // the same page as the accepted one of its number: nothing changes
};

// Whether `page` may follow `accepted` (the pages accepted so far, numbers 1, 2, ... in order).
// The rules, in order; the first failure is the result:
//   1. "collection_page_invalid": a number below 1, a negative count, a count other than the
//      number of records, a record with an empty id, or a `sha256` other than the page digest
//      (operations::PageDigest) of its number, count, records and terminal flag;
//   2. a number already accepted: kResent when the page digest equals the accepted page's,
//      else "collection_page_repeated";
//   3. "collection_page_changed": a page after the terminal page, or a number other than the
//      next one (a page skipped);
//   4. "collection_limit_reached": a number above max_pages, or more records than max_records
//      with this page;
//   5. "collection_record_conflict": a record id that an accepted page or this page already
//      holds;
//   6. kAppended.
Result<PageVerdict> CheckPage(std::span<const DataPage> accepted, const DataPage& page,
                              const CollectionLimits& limits);

// The summary of the accepted pages: `pages` their number, `record_count` their records,
// `observed_rows` the rows they counted (the same, as every accepted page counts its records),
// `complete` when the last one is terminal, and `sha256` the RecordsDigest of all their records
// (order-independent, so it is the digest of the collection as a set).
CollectionSummary Summarize(std::span<const DataPage> accepted);

}  // namespace vantorra::devplane
