// The workbench's status refresh and its idle footprint:
//   - Manager::Refresh (counters p50_ms, p99_ms): the relay probe against a stand-in runner that
//     answers with the right proof, and the manifest and session reads of the in-process fake
//     bridge over real loopback HTTP, the credential file read each time;
//   - the resident memory (rss_kib) of the real workbench program idle in GUI mode, unconfigured,
//     one second after its start.
// Run `uptime` beside it: the machine's load colours every number here.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/process.h"
#include "internal/testing/fake_bridge.h"
#include "internal/workbench/bridge_adapter.h"
#include "internal/workbench/manager.h"
#include "internal/workbench/relay_probe.h"
#include "internal/workbench/runner_process.h"

namespace vantorra::workbench {
namespace {

using namespace std::chrono_literals;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A private folder removed at the end.
struct BenchDir {
  BenchDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vantorra-bench-XXXXXX").string();
    path = ::mkdtemp(pattern.data()) ? pattern : "";
  }
  ~BenchDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(path + "/" + name, std::ios::binary) << text;
    return path + "/" + name;
  }
  std::string path;
};

void BM_WorkbenchRefresh(benchmark::State& state) {
  BenchDir dir;
  testing::FakeBridge bridge;
  if (dir.path.empty() || !bridge.Start()) {
    state.SkipWithError("no folder or no bridge");
    return;
  }
  bridge.AddSession({.ID = "session-1", .Account = 101});
  const std::string credentials = dir.Write(
      "agent-bridge.json", "{\"port\":" + std::to_string(bridge.Port()) + ",\"token\":\"" +
                               std::string(testing::FakeBridge::kDefaultToken) + "\"}");
  const std::string pairing = dir.Write("runner.json", "{}");
  dir.Write("runner.json.behave", "probe=right\nport_file=" + dir.path + "/port\n");
  auto runner = std::make_shared<RunnerProcess>(
      RunnerSettings{.Path = FAKE_RUNNER_BINARY, .Config = pairing, .BridgeConfig = credentials});
  if (!runner->Start(platform::Context::Background())) {
    state.SkipWithError("the stand-in runner did not start");
    return;
  }
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(dir.path + "/port") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(2ms);
  auto relay =
      std::make_shared<RelayProbe>(*runner, "http://127.0.0.1:" + ReadWhole(dir.path + "/port"));
  Manager manager(runner, relay, std::make_shared<HTTPBridgeAdapter>(credentials));

  std::vector<double> millis;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Status s = manager.Refresh(platform::Context::Background());
    const auto took = std::chrono::steady_clock::now() - start;
    if (s.Relay.State != kStateReady || s.HalyraBridge.State != kStateReady) {
      state.SkipWithError(("not ready: " + s.Relay.ErrorCode + s.HalyraBridge.ErrorCode).c_str());
      return;
    }
    millis.push_back(std::chrono::duration<double, std::milli>(took).count());
  }
  std::sort(millis.begin(), millis.end());
  auto at = [&](double q) {
    return millis[std::min(millis.size() - 1, static_cast<std::size_t>(q * millis.size()))];
  };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
  (void)runner->Stop(platform::Context::Background());
}
BENCHMARK(BM_WorkbenchRefresh)->Iterations(500)->Unit(benchmark::kMillisecond);

// VmRSS of a process in KiB, or -1.
double ResidentKiB(int pid) {
  std::istringstream status(ReadWhole("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6));
  }
  return -1;
}

void BM_WorkbenchIdleMemory(benchmark::State& state) {
  BenchDir dir;
  double rss = -1;
  for (auto _ : state) {
    Result<std::unique_ptr<platform::ChildProcess>> child = platform::ChildProcess::Spawn(
        {.path = WORKBENCH_BINARY,
         .args = {"-no-open", "-listen", "127.0.0.1:0", "-config", dir.path + "/workbench.json"},
         .environment = platform::CurrentEnvironment()});
    if (!child) {
      state.SkipWithError("the workbench did not start");
      return;
    }
    std::this_thread::sleep_for(1s);
    rss = ResidentKiB((*child)->Id());
    (void)(*child)->Kill();
    (void)(*child)->Wait();
  }
  state.counters["rss_kib"] = rss;
}
BENCHMARK(BM_WorkbenchIdleMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantorra::workbench
