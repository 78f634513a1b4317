// Throughput of the canonical form: signing-sized workflows and reply-cap-sized data pages.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench/workloads.h"
#include "internal/operations/digest.h"
#include "internal/operations/model.h"
#include "internal/platform/json_binding.h"

namespace vantorra::operations {
namespace {

namespace json = platform::json;
using bench::FortyStepWorkflow;

void BM_WorkflowCanonicalDigest(benchmark::State& state) {
  Workflow w = FortyStepWorkflow();
  std::size_t bytes = json::Canonical(w).value().size();
  for (auto _ : state) {
    benchmark::DoNotOptimize(digest(w));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WorkflowCanonicalDigest);

// A data page of about 8 MiB, the client's reply cap.
std::string EightMiBDataPage() {
  DataPage page;
  page.Number = 1;
  page.Terminal = true;
  page.Digest = std::string(64, 'c');
  page.Screenshot = std::string(64, 'd');
  page.Origin = "https://seller-br.tiktok.com";
  page.At = platform::Time::FromUnix(1765000000).value();
  page.Records = json::List<Record>::Empty();
  std::size_t size = json::Canonical(page).value().size() + 8;  // room for the count's digits
  for (std::int64_t i = 0;; ++i) {
    Record r{.ID = std::to_string(576400000000000000 + i), .Status = "awaiting_shipment"};
    std::size_t more = json::Canonical(r).value().size() + 1;
    if (size + more > (8u << 20)) break;
    size += more;
    page.Records.push_back(std::move(r));
  }
  page.Count = static_cast<std::int64_t>(page.Records.size());
  return json::Canonical(page).value();
}

void BM_DataPageReadWrite(benchmark::State& state) {
  const std::string text = EightMiBDataPage();
  for (auto _ : state) {
    platform::Result<DataPage> page = json::Read<DataPage>(text, {.max_bytes = 8u << 20});
    benchmark::DoNotOptimize(json::Canonical(page.value()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_DataPageReadWrite)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantorra::operations
