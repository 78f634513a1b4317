// Budget arithmetic for steps that may cost money: the check of one spend, of an envelope's
// allowance, the plan of a workflow and the authorisation of that plan by the envelope.
//
//   if (!ValidSpend(read.Currency, read.Amount, read.Units)) return Fail("cost_invalid");
//   Result<Spend> plan = PlannedSpend(workflow);            // totals over the cost limits
//   if (auto ok = AuthorizeBudget(envelope, workflow); !ok) return ok;
//
// Amounts are minor units of the currency (constants.h gives the currencies and 10^12 limit).
// Every function is pure and may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "internal/operations/budget_records.h"
#include "internal/operations/envelope_records.h"
#include "internal/operations/workflow_records.h"
#include "internal/platform/error.h"

namespace vantorra::operations {

// True when all of these hold: the amount is from 0 to 10^12; the units are from 1 to 10^12;
// and the currency is one of the eight, or it is empty and the amount is 0. Units below 1 never
// pass, whatever the currency.
bool ValidSpend(std::string_view currency, std::int64_t amount, std::int64_t units);

// No budget passes. A present one fails with "budget_invalid" unless its total amount is from 0
// to 10^12, its per-run amount from 0 to the total amount, its total units from 1 to 10^12, its
// per-run units from 1 to the total units, and its currency one of the eight or empty with a
// total amount of 0.
platform::Result<void> ValidateBudget(const std::optional<BudgetLimit>& limit);

// The spend the workflow's cost limits add up to: the currency of the steps that name one and
// the totals of amounts and units (all zero when no step has a cost limit). Steps are walked in
// order; a step with an empty currency neither sets nor is compared with the plan's currency.
// Returns "budget_invalid" for a cost limit that is not a valid spend or that would take a
// total above 10^12, and "currency_mismatch" for a step whose currency differs from an earlier
// one's.
platform::Result<Spend> PlannedSpend(const Workflow& workflow);

// Whether the envelope's budget covers the workflow's plan. Returns the errors of
// ValidateBudget(envelope.Budget), then of PlannedSpend(workflow); then, unless no step has a
// cost limit, "budget_not_authorized" when there is no budget, or its currency differs from
// the plan's, or its per-run amount or per-run units are below the plan's totals. The budget's
// own totals are not compared with the plan.
platform::Result<void> AuthorizeBudget(const Envelope& envelope, const Workflow& workflow);

}  // namespace vantorra::operations
