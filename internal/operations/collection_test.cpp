#include "internal/operations/collection.h"

#include <gtest/gtest.h>

#include <vector>

#include "internal/operations/digest.h"

namespace vantorra::operations {
namespace {

TEST(CollectionDigestTest, RecordsDigestHashesTheSortedCompactArray) {
  EXPECT_EQ(RecordsDigest({}), Hash("[]"));
  std::vector<Record> records = {{.ID = "b<2>", .Status = "to ship"},
                                 {.ID = "a&1", .Status = "待发货"},
                                 {.ID = "a&1", .Status = "delivered"}};
  EXPECT_EQ(RecordsDigest(records),
            Hash(R"([{"id":"a\u00261","status":"delivered"},{"id":"a\u00261","status":"待发货"},)"
                 R"({"id":"b\u003c2\u003e","status":"to ship"}])"));
  std::vector<Record> reversed(records.rbegin(), records.rend());
  EXPECT_EQ(RecordsDigest(reversed), RecordsDigest(records));
}

TEST(CollectionDigestTest, PageDigestCoversNumberCountRecordsAndTerminal) {
  std::vector<Record> records = {{.ID = "1", .Status = "shipped"}};
  const std::string records_digest = RecordsDigest(records);
  EXPECT_EQ(PageDigest(2, 1, records, false), Hash(R"({"Number":2,"Count":1,"Records":")" +
                                                   records_digest + R"(","Terminal":false})"));
  EXPECT_NE(PageDigest(2, 1, records, true), PageDigest(2, 1, records, false));
  EXPECT_NE(PageDigest(3, 1, records, false), PageDigest(2, 1, records, false));
  EXPECT_NE(PageDigest(2, 2, records, false), PageDigest(2, 1, records, false));
}

}  // namespace
}  // namespace vantorra::operations
