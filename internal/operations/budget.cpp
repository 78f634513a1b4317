#include "internal/operations/budget.h"

#include <algorithm>
#include <utility>

#include "internal/operations/constants.h"

namespace vantorra::operations {
namespace {

bool InRange(std::int64_t v, std::int64_t low, std::int64_t high) {
  return v >= low && v <= high;
}

}  // namespace

bool ValidSpend(std::string_view currency, std::int64_t amount, std::int64_t units) {
  return InRange(amount, 0, kMoneyLimit) && InRange(units, 1, kMoneyLimit) &&
         (IsCurrency(currency) || (currency.empty() && amount == 0));
}

platform::Result<void> ValidateBudget(const std::optional<BudgetLimit>& limit) {
  if (!limit) return {};
  const BudgetLimit& b = *limit;
  const bool valid =
      InRange(b.TotalAmount, 0, kMoneyLimit) && InRange(b.PerRunAmount, 0, b.TotalAmount) &&
      InRange(b.TotalUnits, 1, kMoneyLimit) && InRange(b.PerRunUnits, 1, b.TotalUnits) &&
      (IsCurrency(b.Currency) || (b.Currency.empty() && b.TotalAmount == 0));
  if (!valid) return platform::Fail("budget_invalid");
  return {};
}

platform::Result<Spend> PlannedSpend(const Workflow& workflow) {
  Spend plan;
  for (const Step& step : workflow.Steps) {
    if (!step.Cost) continue;
    const Spend& cost = *step.Cost;
    if (!ValidSpend(cost.Currency, cost.Amount, cost.Units)) {
      return platform::Fail("budget_invalid");
    }
    // Both sides are at most 10^12 here, so the sums cannot overflow.
    if (cost.Amount + plan.Amount > kMoneyLimit || cost.Units + plan.Units > kMoneyLimit) {
      return platform::Fail("budget_invalid");
    }
    if (!cost.Currency.empty()) {
      if (!plan.Currency.empty() && plan.Currency != cost.Currency) {
        return platform::Fail("currency_mismatch");
      }
      plan.Currency = cost.Currency;
    }
    plan.Amount += cost.Amount;
    plan.Units += cost.Units;
  }
  return plan;
}

platform::Result<void> AuthorizeBudget(const Envelope& envelope, const Workflow& workflow) {
  if (auto valid = ValidateBudget(envelope.Budget); !valid) return valid;
  platform::Result<Spend> plan = PlannedSpend(workflow);
  if (!plan) return platform::Fail(std::move(plan.error()));
  const bool costs =
      std::ranges::any_of(workflow.Steps, [](const Step& s) { return s.Cost.has_value(); });
  if (!costs) return {};
  const std::optional<BudgetLimit>& budget = envelope.Budget;
  if (!budget || budget->Currency != plan->Currency || budget->PerRunAmount < plan->Amount ||
      budget->PerRunUnits < plan->Units) {
    return platform::Fail("budget_not_authorized");
  }
  return {};
}

}  // namespace vantorra::operations
