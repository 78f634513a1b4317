// The local relay over real loopback HTTP, against the in-process fakes of the bridge and the
// control plane (whose answers take no time), with a task waiting for a human:
//   - POST /view: its latency (counters p50_ms, p99_ms) in controls mode (the pre-action guard
//     with its session reads, egress probe and heartbeat, the screenshot and three relay-checks)
//     and in screencast mode (two relay-checks);
//   - the picture stream: 100 KB frames from the bridge's screencast through the relay to a
//     reader, their rate (frames_per_s, MB_per_s) and the CPU time of the whole process (relay,
//     fakes and reader together) per frame and per second of wall time.
// Run `uptime` beside it: the machine's load colours every number here.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/latency.h"
#include "internal/platform/encoding.h"
#include "internal/platform/http_client.h"
#include "internal/runner/client.h"
#include "internal/runner/engine.h"
#include "internal/runner/relay.h"
#include "internal/testing/assignments.h"
#include "internal/testing/fake_bridge.h"
#include "internal/testing/fake_control_plane.h"
#include "internal/testing/test_signer.h"
#include "internal/testing/workflows.h"

namespace vantorra::runner {
namespace {

using namespace std::chrono_literals;
using vantorra::testing::FakeBridge;
using vantorra::testing::FakeControlPlane;

constexpr std::string_view kSession = "session-1";
constexpr std::string_view kToken = "bench-relay-session-000000000001";

// The CPU time of the whole process so far (user and system, every thread).
std::chrono::microseconds ProcessCpu() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto micros = [](const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

// A relay over the two fakes for a task waiting for a human at a click step, its relay session
// redeemed.
class RelayBench {
 public:
  bool Start() {
    if (!cp_.Start() || !bridge_.Start()) return false;
    bridge_.AddSession(vantorra::testing::BridgeSession{
        .ID = std::string(kSession),
        .Account = 101,
        .URL = std::string(vantorra::testing::kTaskOrigin) + "/order"});
    bridge_.SetScreenshot(vantorra::testing::OnePixelPng());
    Result<Client> control =
        NewClient(cp_.BaseUrl(), std::string(FakeControlPlane::kDefaultToken), false);
    Result<Client> bridge =
        NewClient(bridge_.BaseUrl(), std::string(FakeBridge::kDefaultToken), true);
    if (!control || !bridge) return false;
    engine_ = std::make_unique<Engine>(ControlPlaneClient(std::move(*control)),
                                       BridgeClient(std::move(*bridge)));
    operations::Workflow w = vantorra::testing::OrderReadingWorkflow();
    w.Steps = {operations::Step{.ID = "go",
                                .Action = "click",
                                .Locator = operations::Locator{.Selector = "#go"},
                                .Timeout = 30}};
    operations::Assignment a = vantorra::testing::LeasedAssignment(signer_, std::move(w));
    Result<Session> session = engine_->Bridge.Session(Context::Background(), kSession);
    if (!session) return false;
    platform::CancelFunc replaced = engine_->publishActive(
        Live{.Assignment = std::move(a), .Session = *session, .Human = true});
    replaced();

    cp_.Script(
        FakeControlPlane::ReportRoute("redeem"),
        vantorra::testing::Reply::Json(json::Value(json::Object{
            {"session_id", json::Value(kSession)},
            {"relay_session", json::Value(kToken)},
            {"relay_session_expires_at", json::Value(*platform::Time::Now().Add(1h).Format())}})));
    Result<std::unique_ptr<RelayServer>> relay = startRelay(*engine_, {.address = "127.0.0.1:0"});
    if (!relay) return false;
    relay_ = std::move(*relay);
    Result<platform::HttpClientReply> redeemed = Post("/redeem", R"({"token":"t"})");
    return redeemed && redeemed->status == 200;
  }

  ~RelayBench() {
    relay_.reset();
    engine_.reset();
  }

  void OpenRelayHandoff(std::string id) {
    engine_->updateActive([&](Live& live) {
      live.Handoff = Handoff{.ID = std::move(id), .Reason = "captcha", .Mode = "relay"};
      live.HandoffMode = "relay";
    });
  }

  Result<platform::HttpClientReply> Post(std::string_view path, std::string body) const {
    platform::HttpClientRequest req{.method = "POST",
                                    .url = "http://" + relay_->Address() + std::string(path),
                                    .headers = Headers(),
                                    .body = std::move(body)};
    req.headers.emplace_back("Origin", "http://" + relay_->Address());
    req.headers.emplace_back("Content-Type", "application/json");
    return platform::HttpDo(Context::Background(), req, {.timeout = 20s}, 1 << 20);
  }

  std::vector<std::pair<std::string, std::string>> Headers() const {
    return {{"Cookie", "relay_session=" + std::string(kToken)}};
  }

  std::string Address() const { return relay_->Address(); }
  FakeBridge& Bridge() { return bridge_; }

 private:
  vantorra::testing::TestSigner signer_;
  FakeControlPlane cp_;
  FakeBridge bridge_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<RelayServer> relay_;
};

// The latency of POST /view; range(0) is 1 for screencast mode, 0 for controls mode.
void BM_RelayView(benchmark::State& state) {
  RelayBench bench;
  if (!bench.Start()) {
    state.SkipWithError("the relay did not start");
    return;
  }
  if (state.range(0) == 1) bench.OpenRelayHandoff("handoff-1");
  std::vector<double> millis;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Result<platform::HttpClientReply> view = bench.Post("/view", "{}");
    const auto took = std::chrono::steady_clock::now() - start;
    if (!view || view->status != 200) {
      state.SkipWithError("a view failed");
      return;
    }
    millis.push_back(std::chrono::duration<double, std::milli>(took).count());
  }
  bench::Percentiles(state, std::move(millis));
}
BENCHMARK(BM_RelayView)->Arg(0)->Arg(1)->ArgNames({"screencast"})->Iterations(400);

// 100 KB frames through the relay's picture stream; range(0) frames per stream.
void BM_RelayScreencast(benchmark::State& state) {
  constexpr std::size_t kFrameBytes = 100 * 1024;
  const auto frames = static_cast<std::size_t>(state.range(0));
  RelayBench bench;
  if (!bench.Start()) {
    state.SkipWithError("the relay did not start");
    return;
  }
  bench.OpenRelayHandoff("handoff-1");
  std::string frame(kFrameBytes, '\0');
  for (std::size_t i = 0; i < frame.size(); ++i)
    frame[i] = static_cast<char>(i * 7919 % 251);

  const std::size_t event_bytes =
      std::string_view("event: frame\ndata: \n\n").size() + platform::Base64Encode(frame).size();
  std::chrono::microseconds cpu{};
  std::chrono::duration<double> wall{};
  std::size_t delivered = 0;
  for (auto _ : state) {
    std::atomic<std::size_t> seen = 0;
    platform::WithCancelResult reading = platform::WithCancel(Context::Background());
    const auto cpu_start = ProcessCpu();
    const auto start = std::chrono::steady_clock::now();
    std::thread pusher([&] {
      for (std::size_t i = 0; i < frames; ++i)
        bench.Bridge().PushFrame(kSession, frame);
    });
    platform::HttpClientRequest req{.method = "GET",
                                    .url = "http://" + bench.Address() + "/stream",
                                    .headers = bench.Headers()};
    // Every event of a frame has the same size, so the bytes tell the frames.
    std::size_t received = 0;
    (void)platform::HttpStream(
        reading.ctx, req, {.timeout = 60s}, [](int status, const auto&) { return status == 200; },
        [&](std::string_view chunk) {
          received += chunk.size();
          seen = received / event_bytes;
          return seen.load() < frames;
        });
    wall += std::chrono::steady_clock::now() - start;
    cpu += ProcessCpu() - cpu_start;
    delivered += seen.load();
    pusher.join();
    reading.cancel();
    if (seen.load() < frames) {
      state.SkipWithError("the stream ended early");
      return;
    }
  }
  const double seconds = wall.count();
  state.counters["frames_per_s"] = static_cast<double>(delivered) / seconds;
  state.counters["MB_per_s"] = static_cast<double>(delivered * kFrameBytes) / 1e6 / seconds;
  state.counters["cpu_ms_per_frame"] =
      std::chrono::duration<double, std::milli>(cpu).count() / static_cast<double>(delivered);
  state.counters["cpu_per_wall"] = std::chrono::duration<double>(cpu).count() / seconds;
}
BENCHMARK(BM_RelayScreencast)->Arg(100)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantorra::runner
