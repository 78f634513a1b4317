// The workbench's page and API over real loopback HTTP, with a desktop whose snapshot is ready
// at once (so the numbers are the handler's, the server's and the page's own):
//   - GET /api/workbench/v1/status: its latency (counters p50_ms, p99_ms); with range(0) 1 the
//     workbench's own desktop serves it instead, unconfigured, its bridge an in-process fake
//     (so each status is a manifest and a sessions request to the bridge as well);
//   - the page's first render in headless Chromium: from the start of the navigation until the
//     runner card shows the snapshot (counters p50_ms, p99_ms), token fetch and first desktop
//     read included.
// Run `uptime` beside it: the machine's load colours every number here.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "internal/chromium/browser.h"
#include "internal/platform/http_client.h"
#include "internal/platform/http_server.h"
#include "internal/testing/eventually.h"
#include "internal/testing/fake_bridge.h"
#include "internal/workbench/desktop.h"
#include "internal/workbench/gui_handler.h"

namespace vantorra::workbench {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kStatus =
    R"({"workbench":{"name":"workbench","version":"0.3.0","protocol":"workbench.v2","state":"ready","connection":"local","last_seen":"2025-05-01T12:00:00Z"},)"
    R"("runner":{"name":"runner","version":"1.4.2","protocol":"workbench.v2","state":"ready","connection":"child-process/outbound","last_seen":"2025-05-01T12:00:00Z"},)"
    R"("halyra_bridge":{"name":"halyra-bridge","version":"1.5.0","protocol":"workbench.v2","state":"ready","connection":"loopback-only","last_seen":"2025-05-01T12:00:00Z"},)"
    R"("relay":{"name":"relay","version":"1.4.2","protocol":"workbench.v2","state":"ready","connection":"child-of-runner","last_seen":"2025-05-01T12:00:00Z"},)"
    R"("accounts":[{"id":"101","alias":"Loja Azul","platform":"tiktok-shop","region":"BR","status":"ready"}]})";

class ReadyDesktop final : public GUIDesktop {
 public:
  Result<std::string> SnapshotJSON(const Context&, SnapshotPart part) override {
    if (part == SnapshotPart::kStatus) return std::string(kStatus);
    return "{\"status\":" + std::string(kStatus) +
           ",\"settings\":{\"configured\":true,\"runner_path\":\"/opt/r\",\"runner_config\":"
           "\"/c.json\",\"bridge_config\":\"/b.json\"},\"observed_at\":\"2025-05-01T12:00:00Z\"}";
  }
  Result<void> Configure(std::string_view, std::string_view, std::string_view,
                         std::string_view) override {
    return {};
  }
  Result<void> Start(const Context&) override { return {}; }
  Result<void> Stop(const Context&) override { return {}; }
  Result<void> Quit(const Context&) override { return {}; }
};

class GUIBench {
 public:
  ~GUIBench() {
    server_.reset();
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }

  // With `real`, the workbench's desktop over a fake bridge; else the ready desktop.
  bool Start(bool real = false) {
    platform::HttpServerOptions options;
    options.max_body_bytes = kGUIServerBodyBytes;
    auto server = platform::HttpServer::Listen("127.0.0.1:0", options);
    if (!server) return false;
    server_ = std::move(*server);
    base_ = "http://" + server_->Address();
    if (real) {
      std::string pattern =
          (std::filesystem::temp_directory_path() / "vantorra-bench-XXXXXX").string();
      if (!bridge_.Start() || ::mkdtemp(pattern.data()) == nullptr) return false;
      dir_ = pattern;
      const std::string credentials = dir_ + "/agent-bridge.json";
      std::ofstream(credentials) << "{\"port\":" << bridge_.Port() << ",\"token\":\""
                                 << vantorra::testing::FakeBridge::kDefaultToken << "\"}";
      real_ = desktop::newDesktop({.ConfigPath = dir_ + "/workbench.json",
                                   .DefaultRunner = dir_ + "/vantorra-runner",
                                   .DefaultBridgeConfig = credentials});
      auto page = PageHandler(Context::Background(), base_, *real_);
      if (!page) return false;
      return static_cast<bool>(server_->Serve(*page));
    }
    auto handler = GUIHandler::Create(Context::Background(), base_, desktop_);
    if (!handler) return false;
    handler_ = std::move(*handler);
    return static_cast<bool>(
        server_->Serve([this](const Context& ctx, const platform::HttpRequest& req,
                              platform::HttpResponder& res) { handler_->Handle(ctx, req, res); }));
  }
  const std::string& Base() const { return base_; }

 private:
  std::string dir_;
  vantorra::testing::FakeBridge bridge_;
  std::unique_ptr<desktop> real_;
  ReadyDesktop desktop_;
  std::unique_ptr<GUIHandler> handler_;
  std::unique_ptr<platform::HttpServer> server_;  // declared last: stopped first
  std::string base_;
};

void Percentiles(benchmark::State& state, std::vector<double> millis) {
  if (millis.empty()) return;
  std::sort(millis.begin(), millis.end());
  auto at = [&](double q) {
    return millis[std::min(millis.size() - 1, static_cast<std::size_t>(q * millis.size()))];
  };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
}

void BM_WorkbenchStatus(benchmark::State& state) {
  GUIBench bench;
  if (!bench.Start(state.range(0) == 1)) {
    state.SkipWithError("the workbench handler did not start");
    return;
  }
  const platform::HttpClientRequest req{.method = "GET",
                                        .url = bench.Base() + "/api/workbench/v1/status"};
  std::vector<double> millis;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto reply = platform::HttpDo(Context::Background(), req, {.timeout = 10s}, 1 << 20);
    const auto took = std::chrono::steady_clock::now() - start;
    if (!reply || reply->status != 200) {
      state.SkipWithError("a status read failed");
      return;
    }
    millis.push_back(std::chrono::duration<double, std::milli>(took).count());
  }
  Percentiles(state, std::move(millis));
}
BENCHMARK(BM_WorkbenchStatus)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"desktop"})
    ->Iterations(1000)
    ->Unit(benchmark::kMillisecond);

void BM_WorkbenchFirstRender(benchmark::State& state) {
  GUIBench bench;
  if (!bench.Start()) {
    state.SkipWithError("the workbench handler did not start");
    return;
  }
  const Context ctx = Context::Background();
  const std::filesystem::path profiles = std::filesystem::temp_directory_path();
  auto browser = chromium::Browser::Launch(
      ctx, {.profile_parent = profiles, .loopback_origins = {bench.Base()}});
  if (!browser) {
    state.SkipWithError("no browser");
    return;
  }
  const std::string rendered =
      "document.getElementById('runner-badge').textContent === "
      "'\u8fdb\u7a0b\u5df2\u542f\u52a8'";
  std::vector<double> millis;
  for (auto _ : state) {
    if (!(*browser)->Navigate(ctx, "about:blank")) {
      state.SkipWithError("blank page failed");
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    if (!(*browser)->Navigate(ctx, bench.Base() + "/")) {
      state.SkipWithError("navigation failed");
      return;
    }
    const bool seen = vantorra::testing::Eventually(
        [&] {
          auto v = (*browser)->Evaluate(ctx, rendered);
          return v && v->IsBool() && v->AsBool();
        },
        10s);
    const auto took = std::chrono::steady_clock::now() - start;
    if (!seen) {
      state.SkipWithError("the page did not render the snapshot");
      return;
    }
    millis.push_back(std::chrono::duration<double, std::milli>(took).count());
  }
  Percentiles(state, std::move(millis));
}
BENCHMARK(BM_WorkbenchFirstRender)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantorra::workbench
