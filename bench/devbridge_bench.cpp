// The development bridge as the runner sees it: the round trip of one `evaluate` through the
// bridge's HTTP API into headless Chromium and back, and the launch of a session (a fresh
// browser process and profile; its close is not timed).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "internal/chromium/process.h"
#include "internal/devbridge/server.h"
#include "internal/platform/crypto.h"
#include "internal/runner/client.h"
#include "internal/runner/paths.h"

namespace vantorra::devbridge {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kToken = "devbridge-bench-token";
constexpr std::string_view kProgram =
    "(() => ({rows: document.querySelectorAll('tbody tr').length, title: document.title}))()";

// A bridge on 127.0.0.1:0 serving one small page from a private sites folder.
class Bench {
 public:
  Bench() {
    auto dir = chromium::MakePrivateDirectory({}, "devbridge-bench-");
    if (!dir) return;
    base_ = *dir;
    fs::create_directories(base_ / "sites" / "seller-br.tiktok.com");
    std::ofstream(base_ / "sites" / "seller-br.tiktok.com" / "index.html")
        << "<title>Pedidos</title><table><tbody><tr><td>1</td></tr><tr><td>2</td></tr>"
           "</tbody></table>";
    Options o;
    o.sites = base_ / "sites";
    o.token = std::string(kToken);
    auto started = Server::Start(std::move(o));
    if (!started) return;
    server_ = std::move(*started);
    auto client = runner::NewClient("http://127.0.0.1:" + std::to_string(server_->Port()),
                                    std::string(kToken), /*bridge=*/true);
    if (client) bridge_ = std::make_unique<runner::Client>(std::move(*client));
  }
  ~Bench() {
    server_.reset();
    std::error_code ec;
    if (!base_.empty()) fs::remove_all(base_, ec);
  }
  bool ready() const { return bridge_ != nullptr; }

  // Launches a session allowed to evaluate kProgram; "" on failure.
  std::string Launch() {
    json::Value body(
        json::Object{{"allowed_script_sha256",
                      json::Value(json::Array{json::Value(platform::Sha256Hex(kProgram))})}});
    json::Value session;
    if (!bridge_->Call(ctx_, "POST", runner::AccountLaunchPath("1"), &body, &session,
                       runner::CallOptions{.timeout = runner::kLaunchRequestTimeout})) {
      return {};
    }
    const json::Value* id = session.Find("session_id");
    return id && id->IsString() ? id->AsString() : std::string();
  }
  bool Navigate(const std::string& session) {
    json::Value body(json::Object{{"url", json::Value("https://seller-br.tiktok.com/")}});
    return bridge_
        ->Call(ctx_, "POST", runner::SessionActionPath(session, "navigate"), &body, nullptr)
        .has_value();
  }
  bool Evaluate(const std::string& session, json::Value& reply) {
    json::Value body(json::Object{{"script", json::Value(kProgram)},
                                  {"script_sha256", json::Value(platform::Sha256Hex(kProgram))}});
    return bridge_->Call(ctx_, "POST", runner::EvaluatePath(session), &body, &reply).has_value();
  }
  bool Close(const std::string& session) {
    json::Value body(json::Object{});
    return bridge_->Call(ctx_, "POST", runner::SessionClosePath(session), &body, nullptr)
        .has_value();
  }

 private:
  fs::path base_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<runner::Client> bridge_;
  Context ctx_ = Context::Background();
};

void BM_DevbridgeEvaluateRoundTrip(benchmark::State& state) {
  Bench bench;
  std::string session = bench.ready() ? bench.Launch() : std::string();
  if (session.empty() || !bench.Navigate(session)) {
    state.SkipWithError("no development bridge session (is chromium installed?)");
    return;
  }
  json::Value reply;
  for (auto _ : state) {
    if (!bench.Evaluate(session, reply)) {
      state.SkipWithError("evaluate failed");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
  bench.Close(session);
}
BENCHMARK(BM_DevbridgeEvaluateRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DevbridgeLaunch(benchmark::State& state) {
  Bench bench;
  if (!bench.ready()) {
    state.SkipWithError("the development bridge did not start");
    return;
  }
  for (auto _ : state) {
    std::string session = bench.Launch();
    if (session.empty()) {
      state.SkipWithError("launch failed (is chromium installed?)");
      break;
    }
    state.PauseTiming();
    bench.Close(session);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DevbridgeLaunch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace vantorra::devbridge
