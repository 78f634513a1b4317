// Valid workflows for tests, built from the page assets compiled into the runner, so that a
// test starts from a workflow that passes validation and changes one thing.
//
//   Workflow w = OrderReadingWorkflow();              // passes ValidateWorkflow
//   w.Steps[1].Timeout = 61;                          // ... now "step_invalid"
//   TestSigner signer; SignWorkflow(signer, w);       // passes VerifyWorkflow with the key
//
// Every builder reads the current checksum maps, so a changed asset file changes the listed
// checksums with it. Pure functions; any thread.
#pragma once

#include <initializer_list>
#include <string>

#include "internal/catalog/asset_table.h"
#include "internal/operations/workflow_records.h"
#include "internal/testing/test_signer.h"

namespace vantorra::testing {

// The union of the packages' checksum maps, as a workflow's `assets_sha256`.
operations::json::Map<std::string> AssetsOf(std::initializer_list<catalog::ChecksumMap> packages);

// Signs the workflow as the control plane does: `public_key` is the signer's key, `sha256` the
// hash of the signed payload and `signature` the Ed25519 signature over the payload.
void SignWorkflow(const TestSigner& signer, operations::Workflow& workflow);

// The same workflow, signed.
operations::Workflow Signed(const TestSigner& signer, operations::Workflow workflow);

// Appends what every workflow ends with: an assert of the orders table ("check") and the close
// ("close").
void EndWithAssertAndClose(operations::Workflow& workflow);

// TikTok Shop order reading without an inspection version: open "/order", wait for the table,
// assert the orders page, close. Lists the plug-in's files (2.6.0 editions included).
operations::Workflow OrderReadingWorkflow();

// The same with paged collection: the assert step ("collect") carries a collection of
// `max_pages` 20 and 500 records a page; also lists the collection package.
operations::Workflow OrderCollectionWorkflow();

// A payment verification workflow (capability "payment.submit"): open, a "verify" payment step
// ("pay") with a BRL cost limit of 1990 minor units and a cost guard, assert, close. Lists the
// plug-in and the cost-reading program.
operations::Workflow PaymentWorkflow();

// An identity verification workflow (capability "identity.verify"): the "verify" identity step
// ("identity") has a cost limit of amount 0, no currency, 1 unit, and no cost guard.
operations::Workflow IdentityWorkflow();

// The pinned templates of the login-bearing versions, with every package they must match:
// "tiktok-orders.v3-login" (login template), "tiktok-orders.v4-br" (order-list template),
// "tiktok-orders.v4-br-codex" (the same, adjusted, reasoning "codex") and
// "tiktok-products.v2-br" (product-list template).
operations::Workflow LoginWorkflow();
operations::Workflow OrderListWorkflow();
operations::Workflow OrderListCodexWorkflow();
operations::Workflow ProductListWorkflow();

}  // namespace vantorra::testing
