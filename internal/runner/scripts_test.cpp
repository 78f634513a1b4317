#include "internal/runner/scripts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "internal/platform/crypto.h"

namespace vantorra::runner {
namespace {

using operations::Assignment;
using operations::Locator;
using operations::PageProgram;
using operations::Step;

// The hash of `program` with `locator`, computed apart from the list's own code path.
std::string HashOf(PageProgram program, const Locator& locator) {
  Result<std::string> text = operations::BuildProgram(program, locator);
  EXPECT_TRUE(text) << text.error();
  return platform::Sha256Hex(text ? *text : std::string());
}

const std::vector<PageProgram> kAlways = {PageProgram::kGeneral, PageProgram::kOrders,
                                          PageProgram::kProductList, PageProgram::kOrderList};

// The expected list: `programs` for each locator, the login program, and `extra` texts.
std::vector<std::string> Expected(const std::vector<PageProgram>& programs,
                                  const std::vector<Locator>& locators,
                                  const std::vector<std::string_view>& extra = {}) {
  std::set<std::string> out;
  for (const Locator& l : locators) {
    for (PageProgram p : programs)
      out.insert(HashOf(p, l));
  }
  out.insert(HashOf(PageProgram::kNativeLogin, Locator{}));
  for (std::string_view text : extra)
    out.insert(platform::Sha256Hex(text));
  return {out.begin(), out.end()};
}

Step Navigate() {
  return {.ID = "open", .Action = "navigate", .Path = "/order", .Timeout = 30};
}

Assignment WithSteps(std::vector<Step> steps, std::string version = "") {
  Assignment a;
  a.Workflow.InspectionVersion = std::move(version);
  a.Workflow.Steps = operations::json::List<Step>(steps.begin(), steps.end());
  return a;
}

const Locator kTable = {.Role = "table"};
const Locator kSearch = {.Role = "button", .Name = "Buscar"};
const Locator kSearchByText = {.Text = "Buscar"};
const Locator kResults = {.Role = "table", .Name = "Pedidos"};

TEST(AssignmentScripts, OneNavigateStepListsTheTableAndEmptyLocatorsAndTheLoginProgram) {
  auto got = assignmentScripts(WithSteps({Navigate()}));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, Expected(kAlways, {Locator{}, kTable}));
  EXPECT_EQ(repairLocator(), kTable);
}

TEST(AssignmentScripts, TheEmptyLocatorIsListedWithoutAnEmptyStepLocator) {
  Step click{.ID = "search", .Action = "click", .Locator = kSearch, .Timeout = 30};
  auto got = assignmentScripts(WithSteps({click}));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, Expected(kAlways, {Locator{}, kTable, kSearch}));
}

TEST(AssignmentScripts, ListsEveryLocatorOfEveryStep) {
  Step click{.Submit = kSearchByText,
             .Postcondition = kResults,
             .Alternatives = {kSearchByText, Locator{.Label = "Pesquisar"}},
             .ID = "search",
             .Action = "click",
             .Locator = kSearch,
             .Timeout = 30};
  auto got = assignmentScripts(WithSteps({Navigate(), click}));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, Expected(kAlways, {Locator{}, kTable, kSearch, kSearchByText, kResults,
                                     Locator{.Label = "Pesquisar"}}));
}

TEST(AssignmentScripts, EqualLocatorsAreListedOnce) {
  Step first{.ID = "a", .Action = "click", .Locator = kSearch, .Timeout = 30};
  Step second = first;
  second.ID = "b";
  second.Alternatives = {kSearch, kTable};
  second.Postcondition = Locator{};
  auto one = assignmentScripts(WithSteps({first}));
  auto both = assignmentScripts(WithSteps({first, second, first}));
  ASSERT_TRUE(one) << one.error();
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(*both, *one);
  EXPECT_EQ(*one, Expected(kAlways, {Locator{}, kTable, kSearch}));
}

TEST(AssignmentScripts, AScrollStepAddsTheScrollProgram) {
  const std::string scroll = platform::Sha256Hex(kScrollProgram);
  auto without = assignmentScripts(WithSteps({Navigate()}));
  ASSERT_TRUE(without) << without.error();
  EXPECT_EQ(std::count(without->begin(), without->end(), scroll), 0);

  Step down{.ID = "down", .Action = "scroll", .Timeout = 10};
  auto with = assignmentScripts(WithSteps({Navigate(), down, down}));
  ASSERT_TRUE(with) << with.error();
  EXPECT_EQ(*with, Expected(kAlways, {Locator{}, kTable}, {kScrollProgram}));
}

TEST(AssignmentScripts, SemanticVersionsAddTheirOwnProgramOnly) {
  struct Case {
    std::string version;
    std::vector<PageProgram> programs;
  };
  std::vector<PageProgram> read = kAlways;
  read.push_back(PageProgram::kSemanticRead);
  std::vector<PageProgram> orders = kAlways;
  orders.push_back(PageProgram::kSemanticOrders);
  const std::vector<Case> cases = {
      {"tiktok-read.semantic.v1", read}, {"tiktok-orders.semantic.v1", orders},
      {"tiktok-orders.v4-br", kAlways},  {"tiktok-products.v2-br", kAlways},
      {"channel-form.v1", kAlways},
  };
  Step click{.ID = "search", .Action = "click", .Locator = kSearch, .Timeout = 30};
  for (const Case& c : cases) {
    auto got = assignmentScripts(WithSteps({click}, c.version));
    ASSERT_TRUE(got) << c.version << ": " << got.error();
    EXPECT_EQ(*got, Expected(c.programs, {Locator{}, kTable, kSearch})) << c.version;
  }
}

TEST(AssignmentScripts, IsSortedLowerCaseHexWithoutDuplicates) {
  Step click{.Alternatives = {kResults, kSearchByText},
             .ID = "search",
             .Action = "click",
             .Locator = kSearch,
             .Timeout = 30};
  Step down{.ID = "down", .Action = "scroll", .Timeout = 10};
  auto got = assignmentScripts(WithSteps({Navigate(), click, down}, "tiktok-read.semantic.v1"));
  ASSERT_TRUE(got) << got.error();
  ASSERT_FALSE(got->empty());
  for (const std::string& h : *got) {
    EXPECT_EQ(h.size(), 64u);
    EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos) << h;
  }
  EXPECT_TRUE(std::adjacent_find(got->begin(), got->end(), std::greater_equal<>()) == got->end());
}

}  // namespace
}  // namespace vantorra::runner
