#include "internal/operations/budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/operations/constants.h"
#include "internal/operations/model.h"

namespace vantorra::operations {
namespace {

using platform::CodeOf;
using platform::Result;

constexpr std::int64_t kLimit = 1'000'000'000'000;
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(CurrencyTest, EightCurrenciesWithTheirMinorDigits) {
  EXPECT_EQ(kMoneyLimit, kLimit);
  for (std::string_view code : {"BRL", "USD", "GBP", "EUR", "MXN", "SGD", "CNY"}) {
    EXPECT_EQ(MinorDigits(code), 2) << code;
  }
  EXPECT_EQ(MinorDigits("JPY"), 0);
  for (std::string_view code : {"", "brl", "BRL ", "XXX", "KRW", "R$"}) {
    EXPECT_EQ(MinorDigits(code), std::nullopt) << code;
    EXPECT_FALSE(IsCurrency(code)) << code;
  }
}

struct SpendCase {
  std::string_view currency;
  std::int64_t amount;
  std::int64_t units;
  bool want;
};

TEST(ValidSpendTest, AmountUnitsAndCurrencyMustAllHold) {
  const SpendCase cases[] = {
      {"BRL", 0, 1, true},
      {"BRL", 1999, 3, true},
      {"JPY", 500, 1, true},
      {"BRL", kLimit, kLimit, true},
      {"", 0, 1, true},
      {"", 0, kLimit, true},
      {"BRL", -1, 1, false},
      {"BRL", kLimit + 1, 1, false},
      {"BRL", kMax, 1, false},
      {"BRL", kMin, 1, false},
      {"BRL", 0, 0, false},
      {"BRL", 0, -1, false},
      {"BRL", 0, kLimit + 1, false},
      {"BRL", 0, kMin, false},
      {"", 1, 1, false},
      {"", -1, 1, false},
      // Units below 1 never pass, whatever the currency: an empty currency does not waive them.
      {"", 0, 0, false},
      {"", 0, -1, false},
      {"", 0, kMin, false},
      {"brl", 0, 1, false},
      {"XXX", 0, 1, false},
      {"XXX", 0, 0, false},
  };
  for (const SpendCase& c : cases) {
    EXPECT_EQ(ValidSpend(c.currency, c.amount, c.units), c.want)
        << "currency=\"" << c.currency << "\" amount=" << c.amount << " units=" << c.units;
  }
}

struct BudgetCase {
  std::string_view name;
  std::optional<BudgetLimit> budget;
  std::string_view want;  // "" for accepted
};

BudgetLimit Brl(std::int64_t total, std::int64_t per_run, std::int64_t total_units,
                std::int64_t per_run_units) {
  return {.Currency = "BRL",
          .TotalAmount = total,
          .PerRunAmount = per_run,
          .TotalUnits = total_units,
          .PerRunUnits = per_run_units};
}

TEST(ValidateBudgetTest, ChecksEveryBoundOfAPresentBudget) {
  auto with_currency = [](std::string currency, std::int64_t total) {
    BudgetLimit b = Brl(total, 0, 1, 1);
    b.Currency = std::move(currency);
    return b;
  };
  const BudgetCase cases[] = {
      {"no budget", std::nullopt, ""},
      {"ordinary", Brl(10000, 5000, 10, 2), ""},
      {"at the limits", Brl(kLimit, kLimit, kLimit, kLimit), ""},
      {"zero amounts", Brl(0, 0, 1, 1), ""},
      {"empty currency, no money", with_currency("", 0), ""},
      {"JPY", with_currency("JPY", 100), ""},
      {"total amount negative", Brl(-1, 0, 1, 1), "budget_invalid"},
      {"total amount over the limit", Brl(kLimit + 1, 0, 1, 1), "budget_invalid"},
      {"per-run amount negative", Brl(100, -1, 1, 1), "budget_invalid"},
      {"per-run amount over the total", Brl(100, 101, 1, 1), "budget_invalid"},
      {"total units 0", Brl(100, 100, 0, 0), "budget_invalid"},
      {"total units over the limit", Brl(100, 100, kLimit + 1, 1), "budget_invalid"},
      {"per-run units 0", Brl(100, 100, 10, 0), "budget_invalid"},
      {"per-run units negative", Brl(100, 100, 10, -1), "budget_invalid"},
      {"per-run units over the total", Brl(100, 100, 10, 11), "budget_invalid"},
      {"empty currency with money", with_currency("", 1), "budget_invalid"},
      {"unknown currency", with_currency("XXX", 0), "budget_invalid"},
      {"lower-case currency", with_currency("brl", 100), "budget_invalid"},
  };
  for (const BudgetCase& c : cases) {
    EXPECT_EQ(CodeOf(ValidateBudget(c.budget)), c.want) << c.name;
  }
}

Step Free(std::string id) {
  return {.ID = std::move(id), .Action = "click", .Timeout = 10};
}

Step Costing(std::string id, std::string currency, std::int64_t amount, std::int64_t units) {
  Step s{.Cost = Spend{.Currency = std::move(currency), .Amount = amount, .Units = units},
         .ID = std::move(id),
         .Action = "verify",
         .Verification = "payment",
         .Timeout = 60};
  return s;
}

Workflow WithSteps(std::vector<Step> steps) {
  Workflow w;
  for (Step& s : steps)
    w.Steps.push_back(std::move(s));
  return w;
}

struct PlanCase {
  std::string_view name;
  std::vector<Step> steps;
  std::string_view want;  // "" for a plan
  Spend plan;
};

TEST(PlannedSpendTest, AddsTheCostLimitsInStepOrder) {
  const PlanCase cases[] = {
      {"no steps", {}, "", {}},
      {"no cost limits", {Free("a"), Free("b")}, "", {}},
      {"one paid step", {Free("a"), Costing("pay", "BRL", 1999, 1)}, "", {"BRL", 1999, 1}},
      {"two paid steps",
       {Costing("p1", "USD", 100, 1), Costing("p2", "USD", 250, 2)},
       "",
       {"USD", 350, 3}},
      {"units-only step then BRL",
       {Costing("id", "", 0, 1), Costing("pay", "BRL", 500, 1)},
       "",
       {"BRL", 500, 2}},
      {"BRL then a units-only step",
       {Costing("pay", "BRL", 500, 1), Costing("id", "", 0, 1)},
       "",
       {"BRL", 500, 2}},
      {"units-only steps", {Costing("id1", "", 0, 1), Costing("id2", "", 0, 4)}, "", {"", 0, 5}},
      {"totals exactly at the limit",
       {Costing("p1", "BRL", kLimit - 1, kLimit - 1), Costing("p2", "BRL", 1, 1)},
       "",
       {"BRL", kLimit, kLimit}},
      {"BRL and USD",
       {Costing("p1", "BRL", 100, 1), Costing("p2", "USD", 100, 1)},
       "currency_mismatch",
       {}},
      {"BRL, units-only, USD",
       {Costing("p1", "BRL", 100, 1), Costing("id", "", 0, 1), Costing("p2", "USD", 100, 1)},
       "currency_mismatch",
       {}},
      {"amount total over the limit",
       {Costing("p1", "BRL", kLimit, 1), Costing("p2", "BRL", 1, 1)},
       "budget_invalid",
       {}},
      {"units total over the limit",
       {Costing("p1", "BRL", 1, kLimit), Costing("p2", "BRL", 1, 1)},
       "budget_invalid",
       {}},
      {"an overflowing step is refused before its currency is compared",
       {Costing("p1", "BRL", kLimit, 1), Costing("p2", "USD", 1, 1)},
       "budget_invalid",
       {}},
      {"a mismatch before an invalid step",
       {Costing("p1", "BRL", 1, 1), Costing("p2", "USD", 1, 1), Costing("p3", "BRL", -1, 1)},
       "currency_mismatch",
       {}},
      {"negative amount", {Costing("p1", "BRL", -1, 1)}, "budget_invalid", {}},
      {"zero units", {Costing("p1", "BRL", 100, 0)}, "budget_invalid", {}},
      {"empty currency with money", {Costing("p1", "", 100, 1)}, "budget_invalid", {}},
      {"unknown currency", {Costing("p1", "ARS", 100, 1)}, "budget_invalid", {}},
      // A negative-units step must not cancel the units of a paid step.
      {"negative units after a paid step",
       {Costing("pay", "BRL", 100, 1), Costing("id", "", 0, -1)},
       "budget_invalid",
       {}},
      {"negative units before a paid step",
       {Costing("id", "", 0, -1), Costing("pay", "BRL", 100, 1)},
       "budget_invalid",
       {}},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Spend> got = PlannedSpend(WithSteps(c.steps));
    EXPECT_EQ(CodeOf(got), c.want);
    if (got) {
      EXPECT_EQ(*got, c.plan);
    }
  }
}

struct AuthorizeBudgetCase {
  std::string_view name;
  std::vector<Step> steps;
  std::optional<BudgetLimit> budget;
  std::string_view want;
};

TEST(AuthorizeBudgetTest, TheBudgetMustCoverThePlanPerRun) {
  BudgetLimit units_only{.Currency = "", .TotalUnits = 5, .PerRunUnits = 2};
  const AuthorizeBudgetCase cases[] = {
      {"no cost limits and no budget", {Free("a")}, std::nullopt, ""},
      {"no steps and no budget", {}, std::nullopt, ""},
      {"no cost limits with a budget", {Free("a")}, Brl(100, 10, 5, 1), ""},
      {"an invalid budget fails even when nothing costs",
       {Free("a")},
       Brl(100, 10, 5, 0),
       "budget_invalid"},
      {"an invalid budget is reported before the plan",
       {Costing("p1", "BRL", 1, 1), Costing("p2", "USD", 1, 1)},
       Brl(100, 10, 5, 0),
       "budget_invalid"},
      {"a plan error is reported before the budget comparison",
       {Costing("p1", "BRL", 1, 1), Costing("p2", "USD", 1, 1)},
       std::nullopt,
       "currency_mismatch"},
      {"one cost limit and no budget",
       {Costing("pay", "BRL", 1999, 1)},
       std::nullopt,
       "budget_not_authorized"},
      {"covered exactly", {Costing("pay", "BRL", 1999, 1)}, Brl(5000, 1999, 5, 1), ""},
      {"covered with room", {Costing("pay", "BRL", 1999, 1)}, Brl(5000, 5000, 5, 5), ""},
      {"per-run amount one short",
       {Costing("pay", "BRL", 1999, 1)},
       Brl(5000, 1998, 5, 1),
       "budget_not_authorized"},
      {"per-run units one short",
       {Costing("p1", "BRL", 10, 1), Costing("p2", "BRL", 10, 1)},
       Brl(5000, 5000, 5, 1),
       "budget_not_authorized"},
      {"budget in another currency",
       {Costing("pay", "USD", 10, 1)},
       Brl(5000, 5000, 5, 5),
       "budget_not_authorized"},
      {"units-only plan with a units-only budget", {Costing("id", "", 0, 2)}, units_only, ""},
      {"units-only plan with a BRL budget",
       {Costing("id", "", 0, 1)},
       Brl(100, 100, 5, 5),
       "budget_not_authorized"},
      {"units-only plan and no budget",
       {Costing("id", "", 0, 1)},
       std::nullopt,
       "budget_not_authorized"},
      // A negative-units step can neither cancel a paid step's units into "no budget needed"
      // nor squeeze the plan under a small budget.
      {"negative units cannot remove the need for a budget",
       {Costing("pay", "BRL", 500, 1), Costing("id", "", 0, -1)},
       std::nullopt,
       "budget_invalid"},
      {"negative units cannot shrink the plan under the budget",
       {Costing("p1", "BRL", 500, 1), Costing("p2", "BRL", 500, 1), Costing("id", "", 0, -1)},
       Brl(5000, 1000, 5, 1),
       "budget_invalid"},
  };
  for (const AuthorizeBudgetCase& c : cases) {
    SCOPED_TRACE(c.name);
    Envelope envelope{.Budget = c.budget};
    EXPECT_EQ(CodeOf(AuthorizeBudget(envelope, WithSteps(c.steps))), c.want);
  }
}

}  // namespace
}  // namespace vantorra::operations
