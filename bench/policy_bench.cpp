// Cost of checking one leased assignment's signatures: a signed 40-step workflow and its
// envelope, from the JSON text the control plane sends to a verified signature.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <utility>

#include "bench/workloads.h"
#include "internal/operations/constants.h"
#include "internal/operations/digest.h"
#include "internal/operations/model.h"
#include "internal/operations/policy.h"
#include "internal/platform/json_binding.h"
#include "internal/platform/time.h"
#include "internal/testing/test_signer.h"

namespace vantorra::operations {
namespace {

namespace json = platform::json;

// The JSON text of a signed 40-step workflow and of its signed envelope.
struct SignedTexts {
  std::string key;
  std::string workflow;
  std::string envelope;
};

SignedTexts SignedFortyStepAssignment() {
  testing::TestSigner signer;
  Workflow w = bench::FortyStepWorkflow();
  w.InspectionVersion = "tiktok-orders.v2";
  w.Assets = {{"orderpage/observe.js", std::string(64, 'a')},
              {"orderpage/checksums.txt", std::string(64, 'b')}};
  w.Status = "active";
  w.Rollout = 100;
  w.PublicKey = signer.PublicKeyBase64();
  std::string payload = SignedWorkflowPayload(w).value();
  w.Hash = Hash(payload);
  w.Signature = signer.Sign(payload);

  Envelope e{.ID = "env-1",
             .Account = "acct-1",
             .Capabilities = {"orders.read"},
             .Origins = {std::string(kTikTokShopBrazilOrigin)},
             .Scopes = {"orders"},
             .Verifications = json::List<std::string>::Empty(),
             .MaxRuns = 10,
             .Used = 2,
             .MaxRecords = 500,
             .Expires = platform::Time::FromUnix(1765003600).value(),
             .Policy = std::string(kPolicyVersion),
             .WorkflowHash = w.Hash,
             .Issuer = "control-plane"};
  e.Signature = signer.Sign(SignedEnvelopePayload(e).value());
  return {signer.PublicKeyBase64(), json::Canonical(w).value(), json::Canonical(e).value()};
}

void BM_VerifyWorkflowAndEnvelope(benchmark::State& state) {
  const SignedTexts texts = SignedFortyStepAssignment();
  for (auto _ : state) {
    platform::Result<Workflow> w = json::Read<Workflow>(texts.workflow);
    platform::Result<Envelope> e = json::Read<Envelope>(texts.envelope);
    bool ok = w && e && VerifyWorkflowSignature(texts.key, *w) && VerifyEnvelope(texts.key, *e);
    if (!ok) state.SkipWithError("signature did not verify");
    benchmark::DoNotOptimize(ok);
  }
  const std::size_t bytes = texts.workflow.size() + texts.envelope.size();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_VerifyWorkflowAndEnvelope)->Unit(benchmark::kMicrosecond);

// The same check on already decoded records: canonical payloads and the two Ed25519 checks.
void BM_VerifyDecodedWorkflowAndEnvelope(benchmark::State& state) {
  const SignedTexts texts = SignedFortyStepAssignment();
  const Workflow w = json::Read<Workflow>(texts.workflow).value();
  const Envelope e = json::Read<Envelope>(texts.envelope).value();
  for (auto _ : state) {
    bool ok = VerifyWorkflowSignature(texts.key, w) && VerifyEnvelope(texts.key, e);
    if (!ok) state.SkipWithError("signature did not verify");
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_VerifyDecodedWorkflowAndEnvelope)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vantorra::operations
