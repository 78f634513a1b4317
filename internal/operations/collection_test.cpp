#include "internal/operations/collection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vantorra::operations {
namespace {

// The golden hashes below are SHA-256 of the canonical text in the comment beside each, computed
// outside this code base (printf '%s' '<text>' | sha256sum).

// []
constexpr std::string_view kNoRecords =
    "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945";
// [{"id":"a\u00261","status":"delivered"},{"id":"a\u00261","status":"待发货"},
//  {"id":"b\u003c2\u003e","status":"to ship"}]   (one line, no space)
constexpr std::string_view kThreeRecords =
    "71684829e3c97beb68bed1e184f79bac77b2d50f92ab30a71b6e8057fc4204c2";
// [{"id":"A-7","status":"concluído"}]
constexpr std::string_view kOneRecord =
    "0041c56f45d2a04437f6a852675c8a5df9ec17ffc264173da87cde68a66843b2";

// The records of kThreeRecords in an order of their own: two equal ids, "<", ">", "&" and text
// outside ASCII.
std::vector<Record> ThreeRecords() {
  return {{.ID = "b<2>", .Status = "to ship"},
          {.ID = "a&1", .Status = "待发货"},
          {.ID = "a&1", .Status = "delivered"}};
}

TEST(CollectionDigestTest, RecordsDigestMatchesTheGoldenVectors) {
  EXPECT_EQ(RecordsDigest({}), kNoRecords);
  EXPECT_EQ(RecordsDigest(ThreeRecords()), kThreeRecords);
  EXPECT_EQ(RecordsDigest(std::vector<Record>{{.ID = "A-7", .Status = "concluído"}}), kOneRecord);
}

TEST(CollectionDigestTest, RecordsDigestIsTheSameForEveryOrderOfTheRecords) {
  std::vector<Record> records = ThreeRecords();
  std::ranges::sort(records, [](const Record& a, const Record& b) {
    return a.ID != b.ID ? a.ID < b.ID : a.Status < b.Status;
  });
  do {
    EXPECT_EQ(RecordsDigest(records), kThreeRecords)
        << records[0].ID << records[0].Status << "," << records[1].ID << records[1].Status;
  } while (std::ranges::next_permutation(records, [](const Record& a, const Record& b) {
             return a.ID != b.ID ? a.ID < b.ID : a.Status < b.Status;
           }).found);
}

TEST(CollectionDigestTest, PageDigestMatchesTheGoldenVectors) {
  // {"Number":2,"Count":3,"Records":"71684829e3c97beb68bed1e184f79bac77b2d50f92ab30a71b6e8057fc4204c2","Terminal":false}
  EXPECT_EQ(PageDigest(2, 3, ThreeRecords(), false),
            "1ef8017fda029427d0e0cc1fa6110ba7a454b1ed6412ed22dd0033bf5236cebf");
  // {"Number":2,"Count":3,"Records":"71684829e3c97beb68bed1e184f79bac77b2d50f92ab30a71b6e8057fc4204c2","Terminal":true}
  EXPECT_EQ(PageDigest(2, 3, ThreeRecords(), true),
            "db9e90c83b3556618558b9e324f9d0df92b1faa0e43eb5eff4d3eab9cb740fa9");
  // {"Number":1,"Count":0,"Records":"4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945","Terminal":true}
  EXPECT_EQ(PageDigest(1, 0, {}, true),
            "cef5a5b60c2d61f18cb00bdb9ef45d12cb57dbe5c2a693ca2744f8dd6659f778");
}

TEST(CollectionDigestTest, PageDigestChangesWithEachOfItsInputsAlone) {
  const std::vector<Record> records = ThreeRecords();
  const std::string page = PageDigest(2, 3, records, false);
  EXPECT_NE(PageDigest(2, 3, records, true), page);  // only terminal
  EXPECT_NE(PageDigest(3, 3, records, false), page);
  EXPECT_NE(PageDigest(2, 2, records, false), page);
  std::vector<Record> other = records;
  other[0].Status = "shipped";
  EXPECT_NE(PageDigest(2, 3, other, false), page);
  std::vector<Record> reversed(records.rbegin(), records.rend());
  EXPECT_EQ(PageDigest(2, 3, reversed, false), page);
}

}  // namespace
}  // namespace vantorra::operations
