// Workflow validation: the signature and the shape of a workflow before anything is done with
// it. Task execution and the fixture worker call VerifyWorkflow on every assignment before a
// browser session is opened; the native login steps and the list-view restore call
// ValidateWorkflow again, as a guard, just before they act.
//
//   if (auto ok = VerifyWorkflow(pairing.workflow_public_key, a.Workflow); !ok)
//     return ok;   // "workflow_signature_invalid" or the first failing shape rule's code
//
// The rules stop at the first failure, so the same invalid workflow always yields the same
// code. Every function is pure: it reads its arguments and the compiled-in page assets only,
// and may be called from any thread. Nothing is cached between calls.
#pragma once

#include <string_view>

#include "internal/operations/policy.h"
#include "internal/operations/task_records.h"
#include "internal/operations/workflow_records.h"
#include "internal/platform/error.h"

namespace vantorra::operations {

// VerifyWorkflowSignature (policy.h) and then ValidateWorkflow; returns
// "workflow_signature_invalid" or the shape error.
platform::Result<void> VerifyWorkflow(std::string_view trusted_key, const Workflow& workflow);
platform::Result<void> VerifyWorkflow(const TrustedKey& trusted_key, const Workflow& workflow);

// The shape check. In order, the first failure returning its code:
//   1. "channel_workflow_invalid": a "channel-form.v1" workflow (its contract check is not
//      built here, so such workflows fail closed), a channel account or a step with `channel`;
//   2. the inspection check (inspection.h);
//   3. "reasoning_mode_invalid": reasoning other than "" or "codex";
//   4. "plugin_asset_mismatch": a required plug-in file missing or different in
//      `assets_sha256`, or a "plugins/tiktok-shop/" entry that differs from the compiled-in file;
//   5. "workflow_invalid": no id or version, a platform the catalog does not support, a
//      capability whose scope is not `data_scope`, fewer than 3 or more than 40 steps;
//   6. "video_spec_invalid" for a step with `video_collection` (fails closed until the video
//      contract's check is built);
//   7. "report_spec_invalid" for a step with `report` (fails closed until the report check is
//      built);
//   8. the step rules, step by step: "step_invalid", "collection_spec_invalid",
//      "collection_requires_readonly_workflow", "collection_asset_mismatch", "action_denied",
//      "navigation_invalid", "tabs_capability_required", "effect_declaration_required",
//      "native_login_steps_invalid", "verification_invalid",
//      "verification_postcondition_required", "verification_action_required",
//      "locator_required", "sensitive_verification_invalid", "identity_must_not_charge",
//      "payment_cost_guard_required", "unexpected_cost", "currency_precision_invalid",
//      "cost_guard_invalid", "verification_asset_mismatch", "locator_too_large",
//      "locator_alternatives_invalid", "close_must_be_last";
//   9. "postcondition_required" without an "assert" step or a last "close" step; then the
//      errors of PlannedSpend (budget.h): "budget_invalid", "currency_mismatch".
platform::Result<void> ValidateWorkflow(const Workflow& workflow);

// The well-formedness rule of every locator: selector at most 256 bytes, name 160, role 32,
// label 160, text 160, at most 8 candidates, each well formed for its kind ("css" selector 1 to
// 256 bytes, "text" text 1 to 160, "label" label 1 to 160, "role_name" role 1 to 32 and name at
// most 160; any other kind is invalid); and a non-empty selector or role, or a candidate.
bool validLocator(const Locator& locator);

// The all-tab click of the list versions: a "click" on the tab named "全部" (role "tab", no
// selector, no candidates) whose id is "all-orders" under "tiktok-orders.v4-br" and
// "tiktok-orders.v4-br-codex", or "all-products" under "tiktok-products.v2-br". The one click
// a collection workflow may contain.
bool IsAllTabClick(const Step& step, std::string_view inspection_version);

}  // namespace vantorra::operations
