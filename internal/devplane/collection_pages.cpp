#include "internal/devplane/collection_pages.h"

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "internal/operations/collection.h"

namespace vantorra::devplane {

using operations::Record;
using platform::Fail;

Result<PageVerdict> CheckPage(std::span<const DataPage> accepted, const DataPage& page,
                              const CollectionLimits& limits) {
  if (page.Number < 1 || page.Count < 0 ||
      page.Count != static_cast<std::int64_t>(page.Records.size())) {
    return Fail(std::string(kPageInvalid), "page number or record count");
  }
  for (const Record& r : page.Records) {
    if (r.ID.empty()) return Fail(std::string(kPageInvalid), "a record without an id");
  }
  if (page.Digest != operations::PageDigest(page.Number, page.Count, page.Records, page.Terminal)) {
    return Fail(std::string(kPageInvalid), "page digest");
  }

  const auto held = static_cast<std::int64_t>(accepted.size());
  if (page.Number <= held) {
    if (accepted[static_cast<std::size_t>(page.Number - 1)].Digest == page.Digest) {
      return PageVerdict::kResent;
    }
    return Fail(std::string(kPageRepeated), "another page under an accepted number");
  }
  if (held > 0 && accepted.back().Terminal) {
    return Fail(std::string(kPageChanged), "a page after the terminal page");
  }
  if (page.Number != held + 1) return Fail(std::string(kPageChanged), "a page was skipped");

  std::int64_t records = page.Count;
  for (const DataPage& p : accepted)
    records += p.Count;
  if ((limits.max_pages > 0 && page.Number > limits.max_pages) ||
      (limits.max_records > 0 && records > limits.max_records)) {
    return Fail(std::string(kLimitReached));
  }

  std::set<std::string> seen;
  for (const DataPage& p : accepted) {
    for (const Record& r : p.Records)
      seen.insert(r.ID);
  }
  for (const Record& r : page.Records) {
    if (!seen.insert(r.ID).second) {
      return Fail(std::string(kRecordConflict), "record id seen before");
    }
  }
  return PageVerdict::kAppended;
}

CollectionSummary Summarize(std::span<const DataPage> accepted) {
  CollectionSummary s;
  std::vector<Record> all;
  for (const DataPage& p : accepted) {
    s.Count += static_cast<std::int64_t>(p.Records.size());
    s.Observed += p.Count;
    all.insert(all.end(), p.Records.begin(), p.Records.end());
  }
  s.Pages = static_cast<std::int64_t>(accepted.size());
  s.Complete = !accepted.empty() && accepted.back().Terminal;
  s.Digest = operations::RecordsDigest(all);
  return s;
}

}  // namespace vantorra::devplane
