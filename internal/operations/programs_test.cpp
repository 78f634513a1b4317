#include "internal/operations/programs.h"

#include <gtest/gtest.h>

#include "internal/platform/crypto.h"
#include "internal/platform/json_binding.h"

namespace vantorra::operations {
namespace {

TEST(FillPlaceholders, FillsEveryPlaceholderInOnePass) {
  struct Case {
    std::string_view text, locator, collection, want;
  };
  const Case cases[] = {
      {"f(__LOCATOR__, __COLLECTION__)", "{}", "null", "f({}, null)"},
      {"__LOCATOR__+__LOCATOR__", "L", "C", "L+L"},
      // Inserted text is never scanned again.
      {"f(__LOCATOR__, __COLLECTION__)", "\"__COLLECTION__\"", "null",
       "f(\"__COLLECTION__\", null)"},
      {"f(__COLLECTION__)", "x", "__LOCATOR__", "f(__LOCATOR__)"},
      {"___LOCATOR__ __LOCATOR_ _", "L", "C", "_L __LOCATOR_ _"},
      {"no placeholder", "L", "C", "no placeholder"},
      {"", "L", "C", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FillPlaceholders(c.text, c.locator, c.collection), c.want) << c.text;
  }
}

TEST(BuildProgram, SplicesTheCanonicalLocatorAndHashesTheFilledText) {
  Locator locator{.Role = "table", .Name = "Pedidos \"__COLLECTION__\""};
  for (PageProgram p : kPagePrograms) {
    auto text = BuildProgram(p, locator);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(text->find(kLocatorPlaceholder), std::string::npos);
    EXPECT_EQ(ScriptSHA256(*text), platform::Sha256Hex(*text));
    std::string_view stored = *ProgramText(p);
    if (stored.find(kLocatorPlaceholder) == std::string_view::npos) {
      // The login program reads no locator.
      EXPECT_EQ(*text, stored);
      continue;
    }
    auto encoded = json::Canonical(locator);
    ASSERT_TRUE(encoded);
    EXPECT_NE(text->find(*encoded), std::string::npos) << static_cast<int>(p);
  }
}

TEST(CollectionScript, FillsTheListProgramsWithTheStepsLocatorAndCollection) {
  Step step;
  step.Locator = Locator{.Selector = "main .core-table-content-inner > table"};
  step.Collection = CollectionSpec{.Next = Locator{.Selector = "li.next"},
                                   .Current = Locator{.Selector = "li.active"},
                                   .MaxPages = 7,
                                   .MaxPageRecords = 50};
  auto locator = json::Canonical(step.Locator);
  auto collection = json::Canonical(*step.Collection);
  ASSERT_TRUE(locator && collection);
  struct Case {
    std::string_view version;
    PageProgram program;
  };
  const Case cases[] = {{"tiktok-orders.v4-br", PageProgram::kOrderList},
                        {"tiktok-orders.v4-br-codex", PageProgram::kOrderList},
                        {"tiktok-products.v2-br", PageProgram::kProductList}};
  for (const Case& c : cases) {
    std::string_view stored = *ProgramText(c.program);
    EXPECT_NE(stored.find(kLocatorPlaceholder), std::string_view::npos) << c.version;
    EXPECT_NE(stored.find(kCollectionPlaceholder), std::string_view::npos) << c.version;
    auto text = collectionScript(c.version, step);
    ASSERT_TRUE(text) << c.version;
    EXPECT_EQ(*text, FillPlaceholders(stored, *locator, *collection));
    // Step observation reads the same program with no collection.
    auto observed = BuildProgram(c.program, step.Locator);
    ASSERT_TRUE(observed);
    EXPECT_EQ(*observed, FillPlaceholders(stored, *locator, "null"));
  }
  step.Collection.reset();
  auto refused = collectionScript("tiktok-orders.v4-br", step);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "inspection_spec_invalid");
}

TEST(ValidProgramText, RefusesATextThatHoldsNoExpression) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  const Case cases[] = {
      {"", false},
      {" \t\r\n\v\f", false},
      {"// Order-list program: filled in with the list page programs.\n", false},
      {"// one\r// two", false},
      {"/* block */", false},
      {"/* block\n over lines */ // and a line\n\n", false},
      {"/* never closed", false},
      {"/* one */ /* two */\n//", false},
      {"(() => 1)()", true},
      {"// a comment first\n(() => 1)()", true},
      {"/* a comment first */ x", true},
      {"// a comment\r1", true},
      {"/**/0", true},
      {"/ / not a comment", true},
  };
  for (const Case& c : cases) {
    platform::Result<void> ok = ValidProgramText(c.text);
    EXPECT_EQ(ok.has_value(), c.valid) << c.text;
    if (!ok) {
      EXPECT_EQ(ok.error().code(), "inspection_spec_invalid") << c.text;
    }
  }
}

TEST(ProgramText, GivesTheWrittenPrograms) {
  for (PageProgram p : kPagePrograms) {
    auto text = ProgramText(p);
    ASSERT_TRUE(text) << static_cast<int>(p) << ": " << text.error();
    EXPECT_TRUE(ValidProgramText(*text)) << static_cast<int>(p);
  }
}

TEST(ObservationProgram, FollowsTheInspectionVersion) {
  struct Case {
    std::string_view version;
    PageProgram want;
  };
  const Case cases[] = {
      {"", PageProgram::kGeneral},
      {"tiktok-orders.v2", PageProgram::kOrders},
      {"tiktok-orders.v3-login", PageProgram::kOrders},
      {"video-metrics.v1", PageProgram::kOrders},
      {"channel-form.v1", PageProgram::kOrders},
      {"tiktok-orders.v4-br", PageProgram::kOrderList},
      {"tiktok-orders.v4-br-codex", PageProgram::kOrderList},
      {"tiktok-products.v2-br", PageProgram::kProductList},
      {"tiktok-orders.semantic.v1", PageProgram::kSemanticOrders},
      {"tiktok-read.semantic.v1", PageProgram::kSemanticRead},
  };
  for (const Case& c : cases) {
    auto got = ObservationProgram(c.version);
    ASSERT_TRUE(got) << c.version;
    EXPECT_EQ(*got, c.want) << c.version;
  }
  for (std::string_view unknown : {"tiktok-orders.v1", "TIKTOK-ORDERS.V2", " "}) {
    auto got = ObservationProgram(unknown);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code(), "policy_denied");
  }
}

}  // namespace
}  // namespace vantorra::operations
