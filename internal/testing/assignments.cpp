#include "internal/testing/assignments.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "internal/operations/constants.h"
#include "internal/operations/policy.h"
#include "internal/platform/time.h"
#include "internal/testing/workflows.h"

namespace vantorra::testing {
namespace {

void AddOnce(operations::json::List<std::string>& list, const std::string& value) {
  if (!value.empty() && std::ranges::find(list, value) == list.end()) list.push_back(value);
}

}  // namespace

void SignEnvelope(const TestSigner& signer, operations::Envelope& envelope) {
  // An envelope of these builders always encodes; an empty payload would fail verification.
  envelope.Signature =
      signer.Sign(operations::SignedEnvelopePayload(envelope).value_or(std::string()));
}

void Resign(const TestSigner& signer, operations::Assignment& assignment) {
  SignWorkflow(signer, assignment.Workflow);
  assignment.Envelope.WorkflowHash = assignment.Workflow.Hash;
  SignEnvelope(signer, assignment.Envelope);
}

operations::Assignment LeasedAssignment(const TestSigner& signer, operations::Workflow workflow) {
  operations::Assignment a;
  a.Workflow = std::move(workflow);
  a.Task.ID = "task-1";
  a.Task.Lease = "lease-1";
  a.Task.Account = "store-1";
  a.Task.Origin = std::string(kTaskOrigin);
  a.Task.WorkflowID = a.Workflow.ID;
  a.Task.EnvelopeID = "auth-1";
  a.Account = operations::Account{
      .NativeID = "101", .ID = "store-1", .Platform = "tiktok_shop", .Launchable = true};

  operations::Envelope& e = a.Envelope;
  e.ID = "auth-1";
  e.Account = "store-1";
  e.Capabilities = {a.Workflow.Capability};
  e.Scopes = {a.Workflow.Scope};
  e.Origins = {std::string(kTaskOrigin)};
  for (const operations::Step& step : a.Workflow.Steps) {
    AddOnce(e.Verifications, step.Verification);
    AddOnce(e.Providers, step.Provider);
  }
  e.MaxRuns = 10;
  e.MaxRecords = 500;
  e.Expires = platform::Time::Now().Add(std::chrono::hours(1));
  e.Policy = std::string(operations::kPolicyVersion);
  e.Issuer = "control-plane";
  Resign(signer, a);
  return a;
}

}  // namespace vantorra::testing
