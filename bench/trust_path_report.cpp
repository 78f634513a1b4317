/*
 * Loads the fixed inputs, measures peak memory in a child process and prints each figure against
 * its floor. MeasurePeakMemory starts the running executable again with a single flag;
 * RunMemoryChild recognises the flag, does the work and prints three numbers, which the parent
 * reads back through a pipe. The child's figures cover its whole process, so RunMemoryChild has to
 * be called before anything else uses much memory. RatioReporter collects timings and counters as
 * runs finish, and PrintRatios only reads what was collected, so it belongs after the benchmarks.
 */
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/trust_path.h"
#include "internal/operations/digest.h"
#include "internal/operations/model.h"
#include "internal/platform/json_binding.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child gets
// the parent's environment.
extern char** environ;

namespace vantorra::bench {
namespace {

constexpr std::string_view kMemoryFlag = "--peak-memory=";

// A "Vm...:" line of /proc/self/status in bytes, or 0.
double StatusBytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon must follow the name directly, so a field that is merely the start of a longer
    // name does not match.
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      // The kernel's kB here are units of 1,024 bytes. For "VmRSS:   2048 kB", strtod skips the
      // blanks, stops at " kB" and yields 2048, which becomes 2,097,152 bytes.
      return std::strtod(line.c_str() + field.size() + 1, nullptr) * 1024;
    }
  }
  return 0;
}

// One figure of the table: a benchmark against its floor.
struct Ratio {
  const char* figure;
  const char* floor;
  const char* what;
  double target;  // 0: reported without a target
};

// The first two names must equal the full run names exactly. An option that adds a suffix to the
// name, such as UseRealTime with "/real_time", would make the row disappear without an error.
constexpr Ratio kRatios[] = {
    {"BM_TrustWorkflowEncodeHash", "BM_TrustWorkflowSha256", "workflow encode + Hash", 2.5},
    {"BM_TrustVerifyAssignment", "BM_TrustEd25519Two", "verify assignment", 1.5},
    {"BM_TrustVerifyDecoded", "BM_TrustEd25519Two", "verify decoded records", 0},
    {"BM_TrustDataPageReadWrite", "BM_TrustDataPageSha256", "data page read + write", 6},
    {"BM_TrustDataPageRead", "BM_TrustDataPageSha256", "data page read", 0},
    {"BM_TrustDataPageDigest", "BM_TrustDataPageSha256", "data page digest", 0},
};

}  // namespace

std::string TrustInput(std::string_view name) {
  std::string path = name == "datapage8m.json"
                         ? std::string(VANTORRA_BENCH_DATAPAGE)
                         : std::string(VANTORRA_BENCH_INPUTS) + "/" + std::string(name);
  // Opening at the end lets tellg give the file's size, so the text is allocated once; seekg then
  // goes back to the start.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    std::fprintf(stderr, "bench: cannot read %s\n", path.c_str());
    std::abort();
  }
  std::string text(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Only the key is trimmed, so "abc\r\n" becomes "abc". The other inputs keep their exact bytes.
  while (name == "key.txt" && !text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

// A failed pipe or spawn returns the zeroed struct, which the caller recognises by body_bytes
// being 0.
PeakMemory MeasurePeakMemory(std::string_view mode) {
  PeakMemory m;
  int out[2];
  if (pipe(out) != 0) return m;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string self = "/proc/self/exe";
  std::string flag = std::string(kMemoryFlag) + std::string(mode);
  char* args[] = {self.data(), flag.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its own write end before reading. While it stays open the pipe never
  // reaches end of file, and the loop below would wait forever.
  close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
    text.append(buf, n);
  close(out[0]);
  // posix_spawn returns its error directly. After a failure there is no child to wait for, and
  // both pipe ends are closed by now.
  if (spawned != 0) return m;
  int status = 0;
  waitpid(pid, &status, 0);
  // The order must match the printf in RunMemoryChild: body, baseline, peak.
  std::istringstream(text) >> m.body_bytes >> m.baseline_bytes >> m.peak_bytes;
  return m;
}

bool RunMemoryChild(int argc, char** argv, int& status) {
  namespace json = platform::json;
  // Any other command line returns false and leaves status untouched, so the caller can go on with
  // an ordinary run.
  if (argc != 2 || !std::string_view(argv[1]).starts_with(kMemoryFlag)) return false;
  const std::string_view mode = std::string_view(argv[1]).substr(kMemoryFlag.size());
  // Taken before the input is read, so the body's own memory counts as part of the growth.
  const double baseline = StatusBytes("VmRSS");
  const std::string body = TrustInput("datapage8m.json");
  // Failure is assumed until the figures are printed, so each early return below reports 1.
  status = 1;
  platform::Result<operations::DataPage> page =
      json::Read<operations::DataPage>(body, {.max_bytes = 8u << 20});
  if (!page) return true;
  if (mode == "read-write") {
    platform::Result<std::string> bytes = json::Canonical(*page);
    if (!bytes) return true;
    benchmark::DoNotOptimize(bytes->data());
  } else if (mode == "read-digest") {
    platform::Result<std::string> d = operations::digest(*page);
    if (!d) return true;
    benchmark::DoNotOptimize(d->data());
  } else {
    return true;
  }
  // VmHWM is the highest resident size so far, so it still includes memory that was freed before
  // this point.
  std::printf("%.0f %.0f %.0f\n", static_cast<double>(body.size()), baseline, StatusBytes("VmHWM"));
  status = 0;
  return true;
}

RatioReporter::RatioReporter()
    : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    if (run.error_occurred) continue;
    const bool median = run.run_type == Run::RT_Aggregate;
    // Repetitions also yield aggregates such as the mean and the standard deviation; only the
    // median is kept.
    if (median && run.aggregate_name != "median") continue;
    const std::string name = run.run_name.str();
    Timing& t = timings_[name];
    // A single run never replaces a median that is already stored. Among single runs, the last one
    // stands.
    if (t.median && !median) continue;
    // Adjusted times are in the run's own unit. For milliseconds the multiplier is 1,000, so to_ns
    // is 1,000,000 and 12.5 ms is stored as 12,500,000 ns.
    const double to_ns = 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
    t = {run.GetAdjustedRealTime() * to_ns, run.GetAdjustedCPUTime() * to_ns, median};
    counters_[name] = run.counters;
  }
  ConsoleReporter::ReportRuns(runs);
}

void RatioReporter::PrintRatios() const {
  bool header = false;
  for (const Ratio& r : kRatios) {
    auto figure = timings_.find(r.figure);
    auto floor = timings_.find(r.floor);
    // A filtered or failed run leaves no timing, so its row is left out. The header waits for the
    // first complete row.
    if (figure == timings_.end() || floor == timings_.end()) continue;
    if (!header) {
      std::printf("\n%-24s %12s %12s %8s %8s %7s\n", "trust path (wall)", "figure us", "floor us",
                  "ratio", "cpu", "target");
      header = true;
    }
    const Timing& f = figure->second;
    const Timing& g = floor->second;
    std::printf("%-24s %12.1f %12.1f %8.2f %8.2f", r.what, f.real_ns / 1e3, g.real_ns / 1e3,
                f.real_ns / g.real_ns, f.cpu_ns / g.cpu_ns);
    if (r.target > 0) {
      // The verdict uses wall time, not the cpu column. A figure of 50,000 ns over a floor of
      // 20,000 ns is 2.50, which still meets a target of 2.5.
      std::printf(" %7.1f %s\n", r.target, f.real_ns / g.real_ns <= r.target ? "met" : "missed");
    } else {
      std::printf(" %7s\n", "-");
    }
  }
  for (const char* mode : {"read_write", "read_digest"}) {
    // The run's name carries its iteration count ("/iterations:1").
    const std::string prefix = std::string("BM_TrustDataPagePeakMemory/") + mode;
    // lower_bound finds the first name not below the prefix, which is the suffixed run name if it
    // exists. The starts_with test rejects an unrelated name that sorts after it.
    auto it = counters_.lower_bound(prefix);
    if (it == counters_.end() || !std::string_view(it->first).starts_with(prefix)) continue;
    const benchmark::UserCounters& c = it->second;
    auto value = [&](const char* key) {
      auto found = c.find(key);
      return found == c.end() ? 0.0 : found->second.value;
    };
    std::printf(
        "data page %s: peak %.1f MB resident, %.1f MB above the process start, body "
        "%.1f MB: %.2f x the body (target 3)\n",
        mode, value("peak_MB"), value("added_MB"), value("body_MB"), value("added_per_body"));
  }
}

}  // namespace vantorra::bench
