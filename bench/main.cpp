// The benchmark program: Google Benchmark's console report, then the trust path's figures as
// ratios to their floors measured in the same run (trust_path.h).
#include <benchmark/benchmark.h>

#include "bench/trust_path.h"

int main(int argc, char** argv) {
  // The peak-memory measurement runs the work once in a fresh copy of this program.
  if (int status = 0; vantorra::bench::RunMemoryChild(argc, argv, status)) return status;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  vantorra::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
