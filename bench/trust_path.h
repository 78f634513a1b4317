// The trust path's benchmarks over the fixed inputs of bench/inputs: every figure is reported
// beside its floor, measured in the same run of this program, and as the ratio between them.
//
//   figure                               floor                                   target
//   workflow canonical encode + Hash     SHA-256 of the same canonical bytes     2.5
//   verify assignment (text to both      the two Ed25519 verifications of the    1.5
//     signatures checked)                  same payloads alone
//   data page read + canonical write     SHA-256 of its canonical bytes          6
//
// The data page's peak resident memory is measured in a fresh copy of this program
// (RunMemoryChild) so that nothing else this program did counts.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vantorra::bench {

// The text of one of the fixed inputs: "workflow40.json", "envelope.json", "key.txt" (without
// its line end) or "datapage8m.json" (unpacked into the build folder at build time). Aborts
// when the file cannot be read: a benchmark without its input measures nothing.
std::string TrustInput(std::string_view name);

// What one work unit costs in resident memory, measured in a fresh process.
struct PeakMemory {
  double body_bytes = 0;      // the input text
  double baseline_bytes = 0;  // resident before the input was read
  double peak_bytes = 0;      // the process's peak resident set after the work
};

// Runs this program again as `--peak-memory=<mode>` and reads what it measured. Modes:
// "read-write" (read the data page, write it canonically), "read-digest" (read it, digest it).
PeakMemory MeasurePeakMemory(std::string_view mode);

// When argv asks for a peak-memory child run, does it, prints its figures, sets `status` and
// returns true.
bool RunMemoryChild(int argc, char** argv, int& status);

// The console report, then a table of each figure against its floor.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter();
  void ReportRuns(const std::vector<Run>& runs) override;
  void PrintRatios() const;

 private:
  struct Timing {
    double real_ns = 0;
    double cpu_ns = 0;
    bool median = false;  // from --benchmark_repetitions: the median wins over single runs
  };
  std::map<std::string, Timing> timings_;
  std::map<std::string, benchmark::UserCounters> counters_;
};

}  // namespace vantorra::bench
