// The money records of workflows, envelopes and tasks: a `Spend` (an amount in minor units and
// charged units), an envelope's `BudgetLimit` and the control plane's `BudgetReservation` of one
// step. Plain values; budget.h holds the checks over them.
//
//   operations::Spend s{.Currency = "BRL", .Amount = 1990, .Units = 1};
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/platform/json_binding.h"
#include "internal/platform/time.h"

namespace vantorra::operations {

namespace json = platform::json;

// An amount of money (minor units) and charged units.
struct Spend {
  std::string Currency{};   // ISO 4217
  std::int64_t Amount = 0;  // amount_minor
  std::int64_t Units = 0;

  friend bool operator==(const Spend&, const Spend&) = default;
};

constexpr auto jsonFields(json::Tag<Spend>) {
  using json::Field;
  return json::Fields(Field{"currency", &Spend::Currency}, Field{"amount_minor", &Spend::Amount},
                      Field{"units", &Spend::Units});
}

// The spending allowance of an envelope.
struct BudgetLimit {
  std::string Currency{};
  std::int64_t TotalAmount = 0;
  std::int64_t PerRunAmount = 0;
  std::int64_t TotalUnits = 0;
  std::int64_t PerRunUnits = 0;

  friend bool operator==(const BudgetLimit&, const BudgetLimit&) = default;
};

constexpr auto jsonFields(json::Tag<BudgetLimit>) {
  using json::Field;
  using R = BudgetLimit;
  return json::Fields(Field{"currency", &R::Currency}, Field{"total_amount_minor", &R::TotalAmount},
                      Field{"per_run_amount_minor", &R::PerRunAmount},
                      Field{"total_units", &R::TotalUnits},
                      Field{"per_run_units", &R::PerRunUnits});
}

// A spend reservation the control plane holds for one step.
struct BudgetReservation {
  std::int64_t Index = 0;  // step_index
  Spend Limit{};
  std::optional<Spend> Actual{};
  std::string Status{};

  friend bool operator==(const BudgetReservation&, const BudgetReservation&) = default;
};

constexpr auto jsonFields(json::Tag<BudgetReservation>) {
  using json::Field, json::kOmit;
  using R = BudgetReservation;
  return json::Fields(Field{"step_index", &R::Index}, Field{"limit", &R::Limit},
                      Field{"actual", &R::Actual, kOmit}, Field{"status", &R::Status});
}

}  // namespace vantorra::operations
