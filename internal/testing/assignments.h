// Leased assignments for tests of task execution: a signed workflow with an envelope, signed by
// the same key, that authorises exactly this task, so that a test starts from a task the runner
// executes and changes one thing.
//
//   TestSigner signer;
//   Assignment a = LeasedAssignment(signer, OrderReadingWorkflow());   // passes Authorize
//   a.Workflow.Steps.pop_back();
//   Resign(signer, a);                                 // workflow and envelope signed again
//
// Pure functions; any thread.
#pragma once

#include <string_view>

#include "internal/operations/task_records.h"
#include "internal/operations/workflow_records.h"
#include "internal/testing/test_signer.h"

namespace vantorra::testing {

// The task's origin: a host the fake bridge's passing boundary allows.
inline constexpr std::string_view kTaskOrigin = "https://seller-br.example.com";

// Signs the envelope as the control plane does (over its signed payload).
void SignEnvelope(const TestSigner& signer, operations::Envelope& envelope);

// Signs the workflow, points the envelope at its new hash and signs the envelope.
void Resign(const TestSigner& signer, operations::Assignment& assignment);

// Task "task-1" (lease "lease-1", store account "store-1", origin kTaskOrigin, step 0) of
// `workflow` for bridge account 101 (the fake bridge's default), with an envelope of policy
// "agent-first.v1" that allows the workflow's capability, scope and every verification and
// provider its steps name, at most 500 records and 10 runs, expiring an hour from now; both
// signed by `signer`.
operations::Assignment LeasedAssignment(const TestSigner& signer, operations::Workflow workflow);

}  // namespace vantorra::testing
