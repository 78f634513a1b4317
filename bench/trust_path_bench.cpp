// The trust path on the fixed inputs of bench/inputs, each figure beside its floor
// (trust_path.h): a signed 40-step workflow, its envelope and the trusted key; a collected data
// page just under the 8 MiB reply cap.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench/trust_path.h"
#include "internal/operations/digest.h"
#include "internal/operations/model.h"
#include "internal/operations/policy.h"
#include "internal/platform/crypto.h"
#include "internal/platform/encoding.h"
#include "internal/platform/json_binding.h"

namespace vantorra::operations {
namespace {

namespace json = platform::json;
using bench::TrustInput;

// This is 8 * 1,048,576 = 8,388,608 bytes, passed as max_bytes to the data page reads below.
// RunMemoryChild writes the same limit out by itself, so a change here has to be made there too.
constexpr std::size_t kReplyCap = 8u << 20;

// Call this after the timed loop, when iterations() holds the number of passes made.
// SetBytesProcessed wants the total, so 1,000 passes over 20,000 bytes give 20,000,000, while the
// "bytes" counter keeps the 20,000 of a single pass.
void Bytes(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["bytes"] = static_cast<double>(bytes);
}

// --- the workflow: canonical encode + Hash against SHA-256 of the same bytes ---

void BM_TrustWorkflowEncodeHash(benchmark::State& state) {
  // Decoding happens before the loop, so the time covers the canonical encoding and the hash but
  // no JSON reading.
  const Workflow w = json::Read<Workflow>(TrustInput("workflow40.json")).value();
  for (auto _ : state)
    benchmark::DoNotOptimize(digest(w));
  // The workflow is encoded once more just for its size. That happens after the loop and is not
  // timed, and it gives the same byte count as the floor below.
  Bytes(state, json::Canonical(w).value().size());
}
BENCHMARK(BM_TrustWorkflowEncodeHash)->Unit(benchmark::kMicrosecond);

void BM_TrustWorkflowSha256(benchmark::State& state) {
  // The floor hashes the re-encoded canonical form and not the file's own text, whose layout may
  // differ, so both sides of the ratio cover the same bytes.
  const std::string bytes =
      json::Canonical(json::Read<Workflow>(TrustInput("workflow40.json")).value()).value();
  for (auto _ : state)
    benchmark::DoNotOptimize(Hash(bytes));
  Bytes(state, bytes.size());
}
BENCHMARK(BM_TrustWorkflowSha256)->Unit(benchmark::kMicrosecond);

// --- the assignment: JSON text to both signatures checked, against the two Ed25519 checks ---

void BM_TrustVerifyAssignment(benchmark::State& state) {
  const std::string key = TrustInput("key.txt");
  const std::string workflow = TrustInput("workflow40.json");
  const std::string envelope = TrustInput("envelope.json");
  // Both texts are decoded and the TrustedKey is built on each pass, so their cost belongs to the
  // figure.
  for (auto _ : state) {
    platform::Result<Workflow> w = json::Read<Workflow>(workflow);
    platform::Result<Envelope> e = json::Read<Envelope>(envelope);
    const TrustedKey trusted(key);
    // The tests of w and e come first because *w and *e may be used only once both reads have
    // succeeded.
    const bool ok = w && e && VerifyWorkflowSignature(trusted, *w) && VerifyEnvelope(trusted, *e);
    if (!ok) state.SkipWithError("the assignment did not verify");
    benchmark::DoNotOptimize(ok);
  }
  Bytes(state, workflow.size() + envelope.size());
}
BENCHMARK(BM_TrustVerifyAssignment)->Unit(benchmark::kMicrosecond);

// The records are decoded before the loop, so the gap between this figure and
// BM_TrustVerifyAssignment is roughly the cost of reading the JSON. Building the key is still
// timed.
void BM_TrustVerifyDecoded(benchmark::State& state) {
  const std::string key = TrustInput("key.txt");
  const Workflow w = json::Read<Workflow>(TrustInput("workflow40.json")).value();
  const Envelope e = json::Read<Envelope>(TrustInput("envelope.json")).value();
  for (auto _ : state) {
    const TrustedKey trusted(key);
    const bool ok = VerifyWorkflowSignature(trusted, w) && VerifyEnvelope(trusted, e);
    if (!ok) state.SkipWithError("the assignment did not verify");
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_TrustVerifyDecoded)->Unit(benchmark::kMicrosecond);

// Key, payloads and signatures are all prepared before the loop, which leaves just the two Ed25519
// checks to be timed. Two rows of the ratio table divide by this floor.
void BM_TrustEd25519Two(benchmark::State& state) {
  const std::string key = platform::Base64Decode(TrustInput("key.txt")).value();
  const Workflow w = json::Read<Workflow>(TrustInput("workflow40.json")).value();
  const Envelope e = json::Read<Envelope>(TrustInput("envelope.json")).value();
  const std::string workflow_payload = SignedWorkflowPayload(w).value();
  const std::string envelope_payload = SignedEnvelopePayload(e).value();
  const std::string workflow_signature = platform::Base64Decode(w.Signature).value();
  const std::string envelope_signature = platform::Base64Decode(e.Signature).value();
  for (auto _ : state) {
    const bool ok = platform::Ed25519Verify(key, workflow_payload, workflow_signature) &&
                    platform::Ed25519Verify(key, envelope_payload, envelope_signature);
    // The && stops at the first failure, so a bad workflow signature would time one check instead
    // of two. Marking the run as failed keeps such a floor out of the table, since ReportRuns
    // passes over failed runs.
    if (!ok) state.SkipWithError("a signature did not verify");
    benchmark::DoNotOptimize(ok);
  }
  Bytes(state, workflow_payload.size() + envelope_payload.size());
}
BENCHMARK(BM_TrustEd25519Two)->Unit(benchmark::kMicrosecond);

// --- the data page: read and canonical write against SHA-256 of its canonical bytes ---

void BM_TrustDataPageReadWrite(benchmark::State& state) {
  const std::string text = TrustInput("datapage8m.json");
  // The page and its canonical text are destroyed within each pass, so freeing them is part of the
  // time.
  for (auto _ : state) {
    platform::Result<DataPage> page = json::Read<DataPage>(text, {.max_bytes = kReplyCap});
    benchmark::DoNotOptimize(json::Canonical(page.value()));
  }
  // This counts the input text, while the floor counts canonical bytes. The ratio table divides
  // times, so the difference does not reach it.
  Bytes(state, text.size());
}
BENCHMARK(BM_TrustDataPageReadWrite)->Unit(benchmark::kMillisecond);

// Reading alone, without the canonical write. Set against BM_TrustDataPageReadWrite, it shows how
// the time splits between the two halves.
void BM_TrustDataPageRead(benchmark::State& state) {
  const std::string text = TrustInput("datapage8m.json");
  for (auto _ : state) {
    benchmark::DoNotOptimize(json::Read<DataPage>(text, {.max_bytes = kReplyCap}));
  }
  Bytes(state, text.size());
}
BENCHMARK(BM_TrustDataPageRead)->Unit(benchmark::kMillisecond);

void BM_TrustDataPageDigest(benchmark::State& state) {
  const DataPage page =
      json::Read<DataPage>(TrustInput("datapage8m.json"), {.max_bytes = kReplyCap}).value();
  for (auto _ : state)
    benchmark::DoNotOptimize(digest(page));
}
BENCHMARK(BM_TrustDataPageDigest)->Unit(benchmark::kMillisecond);

// The shared floor of the three data page rows: read + write, read, and digest.
void BM_TrustDataPageSha256(benchmark::State& state) {
  const std::string bytes =
      json::Canonical(
          json::Read<DataPage>(TrustInput("datapage8m.json"), {.max_bytes = kReplyCap}).value())
          .value();
  for (auto _ : state)
    benchmark::DoNotOptimize(Hash(bytes));
  Bytes(state, bytes.size());
}
BENCHMARK(BM_TrustDataPageSha256)->Unit(benchmark::kMillisecond);

// Peak resident memory of one read + write (or read + digest) in a fresh process.
void BM_TrustDataPagePeakMemory(benchmark::State& state, const char* mode) {
  bench::PeakMemory m;
  for (auto _ : state)
    m = bench::MeasurePeakMemory(mode);
  // MeasurePeakMemory leaves the sizes at 0 when the child gives no figures, and a real body is
  // never empty, so 0 marks the failure.
  if (m.body_bytes == 0) state.SkipWithError("the measuring process failed");
  // MB here means 1,000,000 bytes. With a body of 8 MB, a baseline of 10 MB and a peak of 34 MB,
  // added_MB is 24 and added_per_body is 3. PrintRatios looks these counters up by name and prints
  // 0 for one it cannot find.
  state.counters["body_MB"] = m.body_bytes / 1e6;
  state.counters["peak_MB"] = m.peak_bytes / 1e6;
  state.counters["added_MB"] = (m.peak_bytes - m.baseline_bytes) / 1e6;
  state.counters["added_per_body"] = (m.peak_bytes - m.baseline_bytes) / m.body_bytes;
}
// The two spellings serve different readers: read_write becomes part of the run's name, which
// PrintRatios searches for, and "read-write" is the mode RunMemoryChild compares. One iteration is
// enough, as each one starts a whole process.
BENCHMARK_CAPTURE(BM_TrustDataPagePeakMemory, read_write, "read-write")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TrustDataPagePeakMemory, read_digest, "read-digest")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantorra::operations
