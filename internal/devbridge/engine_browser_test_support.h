// The fixture of the tests that run whole tasks through Engine::Execute against the development
// bridge with real headless Chromium on the demo store: a loopback control plane double, the
// engine reaching the bridge through a recording relay (so that every bridge request of the task
// can be examined), tasks signed by the engine's trusted key, and readers of what the task
// reported and sent.
//
//   class StepExecutionBrowserTest : public EngineBrowserTest {
//    protected:
//     StepExecutionBrowserTest() : EngineBrowserTest("devbridge-step-") {}
//   };
//   TEST_F(StepExecutionBrowserTest, Runs) { ASSERT_TRUE(engine_->Execute(ctx_, Task({...}))); }
//
// Header-only and test-only, like browser_test_support.h. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/devbridge/browser_test_support.h"
#include "internal/operations/programs.h"
#include "internal/operations/validation.h"
#include "internal/runner/engine.h"
#include "internal/testing/assignments.h"
#include "internal/testing/fake_control_plane.h"
#include "internal/testing/recording_proxy.h"
#include "internal/testing/test_signer.h"
#include "internal/testing/workflows.h"

namespace vantorra::devbridge {

// The demo store's origin, served from the sites folder and allowed by every session boundary.
inline constexpr std::string_view kStoreOrigin = "https://seller-br.tiktok.com";
// The browser policy of every session of these tests blocks this fragment.
inline constexpr std::string_view kBlockedFragment = "/logout";
// The demo order list's table.
inline const operations::Locator kTable{.Role = "table"};

class EngineBrowserTest : public BridgeBrowserTest {
 protected:
  using Assignment = operations::Assignment;
  using Locator = operations::Locator;
  using Step = operations::Step;
  using FakeControlPlane = vantorra::testing::FakeControlPlane;
  using RecordingProxy = vantorra::testing::RecordingProxy;
  using Report = FakeControlPlane::Report;

  explicit EngineBrowserTest(std::string prefix) : BridgeBrowserTest(std::move(prefix)) {
    blocked_fragments_ = {std::string(kBlockedFragment)};
  }

  // The real timings shortened; no lease heartbeat is needed within a task of a few seconds but
  // the lease still beats.
  static runner::EngineSettings Settings() {
    using namespace std::chrono_literals;
    return runner::EngineSettings{.task_limit = 120s,
                                  .launch_limit = 90s,
                                  .lease_interval = 1s,
                                  .active_wait = 30s,
                                  .active_poll = 20ms,
                                  .close_limit = 5s,
                                  .close_poll = 20ms,
                                  .settle_pause = 50ms};
  }

  void SetUp() override {
    BridgeBrowserTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(cp_.Start());
    auto proxy = RecordingProxy::Start("http://127.0.0.1:" + std::to_string(server_->Port()));
    ASSERT_TRUE(proxy) << proxy.error();
    proxy_ = std::move(*proxy);
    Result<runner::Client> control =
        runner::NewClient(cp_.BaseUrl(), std::string(FakeControlPlane::kDefaultToken), false);
    ASSERT_TRUE(control) << control.error();
    Result<runner::Client> bridge = runner::NewClient(proxy_->BaseUrl(), std::string(kToken), true);
    ASSERT_TRUE(bridge) << bridge.error();
    engine_ =
        std::make_unique<runner::Engine>(runner::ControlPlaneClient(std::move(*control)),
                                         runner::BridgeClient(std::move(*bridge)), Settings());
    engine_->TrustedKey = signer_.PublicKeyBase64();
  }

  void TearDown() override {
    engine_.reset();
    proxy_.reset();
    cp_.Stop();
    BridgeBrowserTest::TearDown();
  }

  // A task of `steps` (in the order reading workflow) for the bridge's demo account at the demo
  // store, signed by the engine's trusted key; the workflow passes validation.
  Assignment Task(std::vector<Step> steps) {
    operations::Workflow w = vantorra::testing::OrderReadingWorkflow();
    w.ID = "tiktok-shop.orders.browse";
    w.Steps = operations::json::List<Step>(steps.begin(), steps.end());
    return Task(std::move(w));
  }
  // A task of workflow `w` for the bridge's demo account at the demo store, as above.
  Assignment Task(operations::Workflow w) {
    Assignment a = vantorra::testing::LeasedAssignment(signer_, std::move(w));
    a.Task.Origin = std::string(kStoreOrigin);
    a.Envelope.Origins = {a.Task.Origin};
    a.Account.NativeID = "1";
    vantorra::testing::Resign(signer_, a);
    Result<void> valid = operations::ValidateWorkflow(a.Workflow);
    EXPECT_TRUE(valid) << valid.error();
    return a;
  }

  static Step Navigate(std::string id, std::string path, std::int64_t timeout = 15) {
    return Step{
        .ID = std::move(id), .Action = "navigate", .Path = std::move(path), .Timeout = timeout};
  }
  static Step OnTable(std::string id, std::string action, std::string expect = "",
                      std::int64_t timeout = 15) {
    return Step{.ID = std::move(id),
                .Action = std::move(action),
                .Locator = kTable,
                .Expect = std::move(expect),
                .Timeout = timeout};
  }
  static Step Close() { return Step{.ID = "close", .Action = "close", .Timeout = 10}; }

  // The task's reports other than heartbeats, each as its kind and, for begin, receipt and
  // repair, its step index ("begin 0", "exception"); checks that every report decoded and
  // carries the lease.
  std::vector<std::string> Sequence() const {
    std::vector<std::string> out;
    for (const Report& r : cp_.Reports()) {
      if (r.task_id != "task-1" || r.kind == "heartbeat") continue;
      EXPECT_EQ(r.decode_error, "");
      EXPECT_EQ(r.request.Lease, "lease-1");
      const bool indexed = r.kind == "begin" || r.kind == "receipt" || r.kind == "repair";
      out.push_back(indexed ? r.kind + " " + std::to_string(r.request.Index) : r.kind);
    }
    return out;
  }
  std::vector<Report> TaskReports(std::string_view kind) const {
    std::vector<Report> out;
    for (Report& r : cp_.Reports(kind)) {
      if (r.task_id == "task-1") out.push_back(std::move(r));
    }
    return out;
  }

  // The bridge requests of the task whose target ends with "/" + `action`.
  std::vector<RecordingProxy::Request> Sent(std::string_view action) const {
    std::vector<RecordingProxy::Request> out;
    const std::string suffix = "/" + std::string(action);
    for (RecordingProxy::Request& r : proxy_->Requests()) {
      if (r.method == "POST" && r.target.ends_with(suffix)) out.push_back(std::move(r));
    }
    return out;
  }

  // The session is gone from the bridge, and no task is active.
  void CheckSessionGone(const std::string& session) {
    Result<std::vector<std::string>> listed = bridge_.SessionIDs(ctx_);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(std::ranges::find(*listed, session), listed->end());
    EXPECT_FALSE(engine_->activeSnapshot());
  }

  // The general page program's summary of the page of `session` for `locator`, evaluated
  // directly on the bridge.
  std::string Summary(const std::string& session, const Locator& locator) {
    Result<std::string> program =
        operations::BuildProgram(operations::PageProgram::kGeneral, locator);
    EXPECT_TRUE(program) << program.error();
    if (!program) return {};
    Result<json::Value> value = bridge_.Evaluate(ctx_, session, *program);
    EXPECT_TRUE(value) << value.error();
    const json::Value* summary = value ? value->Find("summary") : nullptr;
    EXPECT_TRUE(summary && summary->IsString());
    return summary && summary->IsString() ? summary->AsString() : std::string();
  }

  vantorra::testing::TestSigner signer_;
  FakeControlPlane cp_;
  std::unique_ptr<RecordingProxy> proxy_;
  std::unique_ptr<runner::Engine> engine_;
};

}  // namespace vantorra::devbridge
