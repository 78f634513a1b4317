#include "internal/workbench/entry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "internal/platform/http_client.h"
#include "internal/platform/json.h"
#include "internal/platform/log.h"
#include "internal/platform/version.h"
#include "internal/workbench/config.h"
#include "internal/workbench/http_gate.h"
#include "internal/workbench/test_support.h"

namespace vantorra::workbench {
namespace {

using test::FakeRunnerFolder;
using test::TempDir;
using ::testing::HasSubstr;

TEST(ListenStatusTest, AnyLiteralLoopbackAddressAndNothingElse) {
  for (std::string ok : {"127.0.0.1:0", "127.0.0.2:0", "[::1]:0"}) {
    Result<std::unique_ptr<platform::HttpServer>> s = listenStatus(ok);
    EXPECT_TRUE(s) << ok << ": " << (s ? "" : s.error().ToString());
  }
  for (std::string refused :
       {"localhost:0", "0.0.0.0:0", "[::]:0", "192.0.2.1:0", "19090", "example.com:19090"}) {
    EXPECT_EQ(CodeOf(listenStatus(refused)), "workbench_loopback_address_required") << refused;
  }
  Result<std::unique_ptr<platform::HttpServer>> held = listenStatus("127.0.0.1:0");
  ASSERT_TRUE(held);
  EXPECT_EQ(CodeOf(listenStatus((*held)->Address())), "workbench_status_listen_failed");
}

TEST(ListenStatusTest, TheServersOwnRefusalsCarryTheSecurityFields) {
  Result<std::unique_ptr<platform::HttpServer>> server = listenStatus("127.0.0.1:0");
  ASSERT_TRUE(server);
  ASSERT_TRUE((*server)->Serve([](const Context&, const platform::HttpRequest&,
                                  platform::HttpResponder& res) { (void)res.Send(204, "", ""); }));
  // A body far over the server's own limit is refused before any handler sees it.
  Result<platform::HttpClientReply> reply =
      platform::HttpDo(Context::Background(),
                       {.method = "POST",
                        .url = "http://" + (*server)->Address() + "/api/workbench/v1/setup",
                        .body = std::string(std::size_t{2} << 20, 'x')},
                       {}, 1 << 16);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 413);
  EXPECT_EQ(reply->headers.Get("Content-Security-Policy"), kWorkbenchContentSecurityPolicy);
  EXPECT_EQ(reply->headers.Get("X-Frame-Options"), "DENY");
  EXPECT_EQ(reply->headers.Get("Cache-Control"), "no-store");
}

TEST(FlagsTest, ParsesTheFiveFlags) {
  using Args = std::vector<std::string>;
  Result<Flags> f = ParseFlags(Args{"-config", "/c.json", "--listen=127.0.0.2:0", "-no-open",
                                    "-headless=false", "-version"});
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(*f, (Flags{.config = "/c.json",
                       .listen = "127.0.0.2:0",
                       .no_open = true,
                       .headless = false,
                       .version = true}));
  EXPECT_EQ(ParseFlags(Args{}), Flags{});
  EXPECT_EQ(CodeOf(ParseFlags(Args{"-nope"})), "flag_unknown");
  EXPECT_EQ(CodeOf(ParseFlags(Args{"-config"})), "flag_value_missing");
  EXPECT_EQ(CodeOf(ParseFlags(Args{"-headless=maybe"})), "flag_value_invalid");
  EXPECT_EQ(CodeOf(ParseFlags(Args{"extra"})), "flag_unexpected_argument");
  EXPECT_EQ(CodeOf(ParseFlags(Args{"-h"})), "flag_help");
}

TEST(WorkbenchMainTest, VersionAndBadCommandLine) {
  std::ostringstream out, err;
  EXPECT_EQ(WorkbenchMain(std::vector<std::string>{"-version"}, {.out = &out, .err = &err}), 0);
  EXPECT_EQ(out.str(), std::string(platform::ReleaseVersion()) + "\n");
  EXPECT_EQ(WorkbenchMain(std::vector<std::string>{"-bogus"}, {.out = &out, .err = &err}), 2);
  EXPECT_THAT(err.str(), HasSubstr("-listen"));
}

// Captures the log lines of one test.
class LogCapture {
 public:
  LogCapture() {
    platform::SetLogSinkForTesting([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line.substr(20));  // without the date and time
    });
  }
  ~LogCapture() { platform::SetLogSinkForTesting(nullptr); }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

platform::HttpClientReply Get(const std::string& base, const std::string& path,
                              std::vector<std::pair<std::string, std::string>> headers = {}) {
  Result<platform::HttpClientReply> r = platform::HttpDo(
      Context::Background(), {.method = "GET", .url = base + path, .headers = std::move(headers)},
      {.timeout = std::chrono::seconds(10)}, 1 << 20);
  EXPECT_TRUE(r) << r.error();
  return r ? *r : platform::HttpClientReply{};
}

// A workbench configuration in `dir` that runs the fake runner with the pairing of `folder`.
std::string FakeRunnerConfig(TempDir& dir, const FakeRunnerFolder& folder) {
  return dir.Write("workbench.json", encodeConfig({.RunnerPath = test::FakeRunnerPath(),
                                                   .RunnerConfig = folder.Pairing()}));
}

// A mode run on its own thread: `mode` gets `options` with their on_listening set here. The
// constructor returns once the mode listens.
class ModeRun {
 public:
  ModeRun(EntryOptions options, std::function<Result<void>(const EntryOptions&)> mode) {
    options.on_listening = [this](const std::string& b) { listening_.set_value(b); };
    done_ = std::async(std::launch::async, [mode = std::move(mode), options = std::move(options)] {
      return mode(options);
    });
    base = listening_.get_future().get();
  }
  // Waits for the mode to end.
  Result<void> Wait() { return done_.get(); }

  std::string base;  // the address it listens on, "http://127.0.0.1:port"

 private:
  std::promise<std::string> listening_;
  std::future<Result<void>> done_;
};

// The log line a mode writes once it listens on `base`, `what` between the version and the
// address.
std::string ListeningLine(std::string_view what, const std::string& base) {
  return "Workbench " + std::string(platform::ReleaseVersion()) + std::string(what) + base + "\n";
}

TEST(LegacyStatusModeTest, StartsTheRunnerServesTheStatusAndStopsOnTheContext) {
  LogCapture log;
  FakeRunnerFolder folder;
  TempDir dir;
  const std::string config = FakeRunnerConfig(dir, folder);
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  ModeRun mode(
      {.default_bridge_config = dir.Path("agent-bridge.json"), .relay_url = "http://127.0.0.1:1"},
      [&](const EntryOptions& options) { return run(ctx, config, "127.0.0.1:0", options); });
  const std::string& base = mode.base;

  platform::HttpClientReply status = Get(base, "/api/workbench/v1/status");
  EXPECT_EQ(status.status, 200);
  Result<json::Value> v = json::Parse(status.body);
  ASSERT_TRUE(v) << status.body;
  EXPECT_EQ(v->Find("runner")->Find("state")->AsString(), "ready");
  EXPECT_EQ(v->Find("runner")->Find("version")->AsString(), platform::ReleaseVersion());
  EXPECT_EQ(v->Find("halyra_bridge")->Find("error_code")->AsString(), "bridge_unavailable");
  EXPECT_EQ(Get(base, "/").status, 404);
  // DNS rebinding: a page of another site reaches the port under its own host name.
  const std::string port = base.substr(base.rfind(':') + 1);
  EXPECT_EQ(Get(base, "/api/workbench/v1/status", {{"Host", "rebound.example:" + port}}).status,
            403);

  cancel();
  Result<void> result = mode.Wait();
  EXPECT_TRUE(result) << result.error();
  EXPECT_THAT(log.Lines(), ::testing::Contains(ListeningLine(" status on ", base)));
}

TEST(LegacyStatusModeTest, ConfigurationRefusals) {
  TempDir dir;
  EntryOptions options;
  EXPECT_EQ(CodeOf(run(Context::Background(), dir.Path("missing.json"), "127.0.0.1:0", options)),
            "workbench_config_unavailable");
  EXPECT_EQ(CodeOf(run(Context::Background(), dir.Write("a.json", R"({"runner_path":"/r"})"),
                       "127.0.0.1:0", options)),
            "workbench_config_invalid");
  EXPECT_EQ(CodeOf(run(Context::Background(), dir.Write("b.json", "[]"), "127.0.0.1:0", options)),
            "workbench_config_invalid");
  // A runner that cannot start ends the mode.
  const std::string config = dir.Write(
      "c.json", encodeConfig({.RunnerPath = dir.Path("nope"), .RunnerConfig = dir.Path("r.json")}));
  EXPECT_EQ(CodeOf(run(Context::Background(), config, "127.0.0.1:0", options)),
            "runner_start_failed");
}

TEST(GUIModeTest, StartsAConfiguredRunnerAndQuitEndsIt) {
  LogCapture log;
  FakeRunnerFolder folder;
  TempDir dir;
  const std::string config = FakeRunnerConfig(dir, folder);
  Desktop* seen = nullptr;
  int opened = 0;
  const EntryOptions options{
      .gui_handler = [&](const Context&, const std::string&,
                         Desktop& d) -> Result<platform::HttpHandler> {
        seen = &d;
        return [](const Context&, const platform::HttpRequest&, platform::HttpResponder& res) {
          (void)res.Send(200, "text/plain", "page\n");
        };
      },
      .default_runner = test::FakeRunnerPath(),
      .default_bridge_config = dir.Path("agent-bridge.json"),
      .relay_url = "http://127.0.0.1:1",
      .open_browser = [&](const std::string&) { ++opened; },
  };
  ModeRun mode(options, [&](const EntryOptions& o) {
    return runGUI(Context::Background(), config, "127.0.0.1:0", true, o);
  });
  const std::string& base = mode.base;
  EXPECT_EQ(Get(base, "/").body, "page\n");
  ASSERT_NE(seen, nullptr);
  Snapshot snap = seen->Snapshot(Context::Background());
  EXPECT_TRUE(snap.Settings.Configured);
  EXPECT_EQ(snap.Status.Runner.State, "ready");
  ASSERT_TRUE(seen->Quit(Context::Background()));
  Result<void> result = mode.Wait();
  EXPECT_TRUE(result) << result.error();
  EXPECT_EQ(opened, 1);
  EXPECT_THAT(log.Lines(), ::testing::Contains(ListeningLine(" \xc2\xb7 ", base)));
}

TEST(GUIModeTest, FailedAutomaticStartIsShownNotFatal) {
  FakeRunnerFolder folder;
  TempDir dir;
  // A regular file that cannot be run passes the checks and fails the start.
  const std::string config =
      dir.Write("workbench.json", encodeConfig({.RunnerPath = dir.Write("not-executable", ""),
                                                .RunnerConfig = folder.Pairing()}));
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  const EntryOptions options{
      .gui_handler = [&](const Context&, const std::string&,
                         Desktop& d) -> Result<platform::HttpHandler> {
        return [&d](const Context& c, const platform::HttpRequest&, platform::HttpResponder& res) {
          workbench::Snapshot s = d.Snapshot(c);
          (void)res.Send(200, "text/plain", s.Settings.ErrorCode + " " + s.Status.Runner.State);
        };
      },
      .default_runner = test::FakeRunnerPath(),
      .relay_url = "http://127.0.0.1:1",
  };
  ModeRun mode(options,
               [&](const EntryOptions& o) { return runGUI(ctx, config, "127.0.0.1:0", false, o); });
  EXPECT_EQ(Get(mode.base, "/").body, "runner_start_failed failed");
  cancel();
  EXPECT_TRUE(mode.Wait());
}

TEST(GUIModeTest, StartUpRefusals) {
  TempDir dir;
  EntryOptions options{.default_runner = test::FakeRunnerPath()};
  EXPECT_EQ(
      CodeOf(runGUI(Context::Background(), dir.Path("w.json"), "localhost:19090", false, options)),
      "workbench_loopback_address_required");
  options.gui_handler = [](const Context&, const std::string&,
                           Desktop&) -> Result<platform::HttpHandler> {
    return platform::Fail("workbench_session_unavailable");
  };
  EXPECT_EQ(
      CodeOf(runGUI(Context::Background(), dir.Path("w.json"), "127.0.0.1:0", false, options)),
      "workbench_session_unavailable");
}

TEST(OriginGateTest, Rules) {
  const std::string base = "http://127.0.0.1:19090";
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    bool want;
  };
  const Case cases[] = {
      {{{"Host", "127.0.0.1:19090"}}, true},
      {{{"Host", "127.0.0.1:19090"}, {"Origin", base}, {"Sec-Fetch-Site", "same-origin"}}, true},
      {{{"Host", "127.0.0.1:19090"}, {"Sec-Fetch-Site", "none"}}, true},
      {{}, false},
      {{{"Host", "localhost:19090"}}, false},
      {{{"Host", "127.0.0.1:19090"}, {"Host", "127.0.0.1:19090"}}, false},
      {{{"Host", "127.0.0.1:19090"}, {"Origin", "null"}}, false},
      {{{"Host", "127.0.0.1:19090"}, {"Origin", base + "/"}}, false},
      {{{"Host", "127.0.0.1:19090"}, {"Sec-Fetch-Site", "cross-site"}}, false},
      {{{"Host", "127.0.0.1:19090"}, {"Sec-Fetch-Site", "same-site"}}, false},
      {{{"Host", "127.0.0.1:19090"}, {"Sec-Fetch-Site", "Cross-Site"}}, false},
      {{{"Host", "127.0.0.1:19090"}, {"Origin", base}, {"Origin", base}}, false},
      {{{"Host", "127.0.0.1:19090"}, {"Sec-Fetch-Site", "none"}, {"Sec-Fetch-Site", "none"}},
       false},
  };
  for (const Case& c : cases) {
    platform::HttpRequest req;
    req.method = "GET";
    req.path = "/";
    for (const auto& [k, v] : c.headers)
      req.headers.Add(k, v);
    EXPECT_EQ(OriginGate(req, base), c.want) << ::testing::PrintToString(c.headers);
  }
}

}  // namespace
}  // namespace vantorra::workbench
