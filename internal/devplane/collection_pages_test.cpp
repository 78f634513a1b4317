#include "internal/devplane/collection_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/operations/collection.h"
#include "internal/operations/digest.h"

namespace vantorra::devplane {
namespace {

using operations::Record;
using platform::CodeOf;

// A well-formed page: its count and digest agree with its records.
DataPage Page(std::int64_t number, std::vector<std::string> ids, bool terminal = false) {
  DataPage p;
  p.Number = number;
  p.Records = operations::json::List<Record>::Empty();
  for (std::string& id : ids)
    p.Records.push_back(Record{.ID = std::move(id), .Status = "to ship"});
  p.Count = static_cast<std::int64_t>(p.Records.size());
  p.Terminal = terminal;
  p.Digest = operations::PageDigest(p.Number, p.Count, p.Records, p.Terminal);
  return p;
}

DataPage WithDigestRedone(DataPage p) {
  p.Digest = operations::PageDigest(p.Number, p.Count, p.Records, p.Terminal);
  return p;
}

TEST(CollectionPagesTest, EachRuleHasItsCode) {
  const std::vector<DataPage> two = {Page(1, {"a", "b"}), Page(2, {"c"})};
  const std::vector<DataPage> finished = {Page(1, {"a"}), Page(2, {"b"}, true)};
  DataPage miscounted = Page(3, {"d"});
  miscounted.Count = 2;
  DataPage wrong_digest = Page(3, {"d"});
  wrong_digest.Digest = operations::PageDigest(3, 1, wrong_digest.Records, true);
  DataPage no_id = Page(3, {"d"});
  no_id.Records[0].ID = "";
  no_id = WithDigestRedone(no_id);
  DataPage resent_other_screenshot = two[1];
  resent_other_screenshot.Screenshot = "another screenshot";

  struct Case {
    std::string name;
    std::vector<DataPage> accepted;
    DataPage page;
    CollectionLimits limits;
    std::string code;  // "" for acceptance
    PageVerdict verdict = PageVerdict::kAppended;
  };
  const std::vector<Case> cases = {
      {"the first page", {}, Page(1, {"a"}), {}, ""},
      {"an empty terminal first page", {}, Page(1, {}, true), {}, ""},
      {"the next page", two, Page(3, {"d"}, true), {}, ""},
      {"a page resent as it was", two, two[0], {}, "", PageVerdict::kResent},
      {"a page resent with another screenshot",
       two,
       resent_other_screenshot,
       {},
       "",
       PageVerdict::kResent},
      {"a terminal page resent", finished, finished[1], {}, "", PageVerdict::kResent},
      {"page number zero", {}, WithDigestRedone(Page(0, {"a"})), {}, "collection_page_invalid"},
      {"a count that is not the records'",
       two,
       WithDigestRedone(miscounted),
       {},
       "collection_page_invalid"},
      {"a digest of other content", two, wrong_digest, {}, "collection_page_invalid"},
      {"a record without an id", two, no_id, {}, "collection_page_invalid"},
      {"another page under an accepted number",
       two,
       Page(2, {"x"}),
       {},
       "collection_page_repeated"},
      {"an accepted page now terminal", two, Page(2, {"c"}, true), {}, "collection_page_repeated"},
      {"a page after the terminal page", finished, Page(3, {"c"}), {}, "collection_page_changed"},
      {"a page skipped", two, Page(4, {"d"}), {}, "collection_page_changed"},
      {"the first page missing", {}, Page(2, {"a"}), {}, "collection_page_changed"},
      {"a record of an earlier page", two, Page(3, {"d", "a"}), {}, "collection_record_conflict"},
      {"a record twice on the page", two, Page(3, {"d", "d"}), {}, "collection_record_conflict"},
      {"one page more than max_pages",
       two,
       Page(3, {"d"}),
       {.max_pages = 2},
       "collection_limit_reached"},
      {"the last page max_pages allows", two, Page(3, {"d"}), {.max_pages = 3}, ""},
      {"one record more than max_records",
       two,
       Page(3, {"d", "e"}),
       {.max_records = 4},
       "collection_limit_reached"},
      {"exactly max_records", two, Page(3, {"d"}), {.max_records = 4}, ""},
      {"an invalid page is invalid before it repeats",
       two,
       WithDigestRedone(Page(-1, {})),
       {},
       "collection_page_invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<PageVerdict> v = CheckPage(c.accepted, c.page, c.limits);
    EXPECT_EQ(CodeOf(v), c.code);
    if (v) {
      EXPECT_EQ(*v, c.verdict);
    }
  }
}

TEST(CollectionPagesTest, TheSummaryCountsThePagesAndDigestsAllRecordsAsOneSet) {
  const std::vector<DataPage> pages = {Page(1, {"b", "a"}), Page(2, {"c"}, true)};
  CollectionSummary s = Summarize(pages);
  EXPECT_EQ(s.Pages, 2);
  EXPECT_EQ(s.Count, 3);
  EXPECT_EQ(s.Observed, 3);
  EXPECT_TRUE(s.Complete);
  const std::vector<Record> all = {{.ID = "c", .Status = "to ship"},
                                   {.ID = "a", .Status = "to ship"},
                                   {.ID = "b", .Status = "to ship"}};
  EXPECT_EQ(s.Digest, operations::RecordsDigest(all));

  CollectionSummary partial = Summarize(std::vector<DataPage>{pages[0]});
  EXPECT_EQ(partial.Pages, 1);
  EXPECT_FALSE(partial.Complete);
  EXPECT_NE(partial.Digest, s.Digest);

  CollectionSummary none = Summarize({});
  EXPECT_EQ(none.Pages, 0);
  EXPECT_FALSE(none.Complete);
  EXPECT_EQ(none.Digest, operations::Hash("[]"));
}

}  // namespace
}  // namespace vantorra::devplane
