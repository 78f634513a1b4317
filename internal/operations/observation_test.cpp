#include "internal/operations/observation.h"

#include <gtest/gtest.h>

namespace vantorra::operations {
namespace {

TEST(Observation, DecodesAProgramResultAndNeverARunnerMember) {
  constexpr std::string_view kResult = R"({
    "url": "https://seller-br.tiktok.com/order", "challenge": "", "found": true,
    "locator_candidate": -1, "locator_ambiguous": false, "count": 2,
    "selector": "[data-vantorra-target=\"current\"]", "page_kind": "orders",
    "records": [{"id": "A1", "status": "enviado"}],
    "business": {"scope": "orders", "page_kind": "orders", "heading": "Pedidos",
                 "columns": ["pedido", "status"],
                 "rows": [{"id": "A1", "status": "enviado", "fields": {"pedido": "A1"}}]},
    "summary": "{\"rows\":2}",
    "digest": "forged", "screenshot_hash": "forged", "Decisions": [{"phase": "after"}],
    "closed": {"session_id": "s"}, "report": {}, "channel_receipt": {}})";
  auto got = json::Read<Observation>(kResult);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->LocatorCandidate, -1);
  EXPECT_EQ(got->Records, (json::List<Record>{{.ID = "A1", .Status = "enviado"}}));
  ASSERT_TRUE(got->Business);
  EXPECT_EQ(got->Business->Rows.at(0).Fields.at("pedido"), "A1");
  EXPECT_EQ(got->Summary, R"({"rows":2})");
  EXPECT_TRUE(got->Digest.empty());
  EXPECT_TRUE(got->ScreenshotHash.empty());
  EXPECT_TRUE(got->Decisions.empty());
  EXPECT_FALSE(got->Closed || got->Report || got->ChannelReceipt);

  auto plain = json::Read<Observation>(R"({"found": false, "business": null, "records": []})");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_FALSE(plain->LocatorCandidate);
  EXPECT_FALSE(plain->Business);
}

}  // namespace
}  // namespace vantorra::operations
