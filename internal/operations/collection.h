// Paged collection's records and digests: what one reading of a list page holds beyond an
// observation, and the digests a page is reported and compared by, which the runner and the
// control planes compute alike.
//
//   std::string records = RecordsDigest(page.Records);        // order-independent
//   Result<std::string> d = PageDigest(2, 50, page.Records, /*terminal=*/false);
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "internal/operations/observation.h"
#include "internal/operations/report_records.h"
#include "internal/platform/error.h"
#include "internal/platform/json_binding.h"

namespace vantorra::operations {

// What a collection program reports besides the observation's members (`total` only from the
// list programs: -1 when the page shows none, 0 when absent).
struct CollectionPaging {
  std::int64_t Total = 0;
  bool Valid = false;       // a well-formed, fully loaded, parseable list page
  std::int64_t Number = 0;  // the current page number shown (0 when unknown)
  bool Terminal = false;    // the next control is present and disabled

  friend bool operator==(const CollectionPaging&, const CollectionPaging&) = default;
};
constexpr auto jsonFields(json::Tag<CollectionPaging>) {
  using json::Field;
  using R = CollectionPaging;
  return json::Fields(Field{"total", &R::Total}, Field{"valid", &R::Valid},
                      Field{"number", &R::Number}, Field{"terminal", &R::Terminal});
}

// One reading of a list page: the observation (its Digest is the page digest once accepted)
// and the paging members.
struct CollectionObservation {
  Observation Page{};
  CollectionPaging Paging{};
};

// Hash of the JSON array of `records` (each {"id","status"}) sorted by id, then by status, in
// byte order; "[]" for none. The same for any order of the same records.
std::string RecordsDigest(std::span<const Record> records);

// Hash of {"Number":n,"Count":c,"Records":"<RecordsDigest>","Terminal":t}, in that order.
std::string PageDigest(std::int64_t number, std::int64_t count, std::span<const Record> records,
                       bool terminal);

}  // namespace vantorra::operations
