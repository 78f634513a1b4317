// Test-only: the fixture of the task execution tests. Both partners are in-process fakes, the
// Engine is paired with them as the entry pairs it (the workflow key is the test signer's), and
// the timings are short, except the lease heartbeat, which a test turns on when it wants one.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/runner/engine.h"
#include "internal/testing/assignments.h"
#include "internal/testing/fake_bridge.h"
#include "internal/testing/fake_control_plane.h"
#include "internal/testing/test_signer.h"
#include "internal/testing/workflows.h"

namespace vantorra::runner::testing {

using namespace std::chrono_literals;

// An Engine paired with the two started fakes as the entry pairs it with the real partners
// (their tokens, plain HTTP on 127.0.0.1); null when a client cannot be built.
inline std::unique_ptr<Engine> PairedEngine(const vantorra::testing::FakeControlPlane& cp,
                                            const vantorra::testing::FakeBridge& bridge,
                                            EngineSettings settings) {
  Result<Client> control = NewClient(
      cp.BaseUrl(), std::string(vantorra::testing::FakeControlPlane::kDefaultToken), false);
  Result<Client> bridge_client =
      NewClient(bridge.BaseUrl(), std::string(vantorra::testing::FakeBridge::kDefaultToken), true);
  if (!control || !bridge_client) return nullptr;
  return std::make_unique<Engine>(ControlPlaneClient(std::move(*control)),
                                  BridgeClient(std::move(*bridge_client)), std::move(settings));
}

class TaskFixture : public ::testing::Test {
 protected:
  using FakeBridge = vantorra::testing::FakeBridge;
  using FakeControlPlane = vantorra::testing::FakeControlPlane;

  // The real timings shortened: no lease heartbeat within a test unless it asks for one.
  static EngineSettings FastSettings() {
    return EngineSettings{.idle_pause = 20ms,
                          .task_limit = 30s,
                          .launch_limit = 10s,
                          .lease_interval = 1h,
                          .active_wait = 2s,
                          .active_poll = 5ms,
                          .close_limit = 2s,
                          .close_poll = 5ms};
  }

  void SetUp() override {
    ASSERT_TRUE(cp_.Start());
    ASSERT_TRUE(bridge_.Start());
    engine_ = PairedEngine(cp_, bridge_, FastSettings());
    ASSERT_TRUE(engine_);
    engine_->TrustedKey = signer_.PublicKeyBase64();
  }

  // A leased task of `workflow`, signed by the fixture's key.
  Assignment Leased(operations::Workflow workflow = vantorra::testing::OrderReadingWorkflow()) {
    return vantorra::testing::LeasedAssignment(signer_, std::move(workflow));
  }

  // Every step succeeds with an observation of the task's origin; the hook counts the steps.
  void StepsSucceed() {
    engine_->Hooks.executeStep = [this](const Context&, Assignment&, const Session&,
                                        const operations::Step&) {
      ++steps_run_;
      return StepOutcome{
          .Observation = {.URL = std::string(vantorra::testing::kTaskOrigin) + "/order",
                          .Found = true,
                          .Digest = "digest",
                          .ScreenshotHash = "shot"}};
    };
  }

  // The kinds of the task's reports, in arrival order.
  std::vector<std::string> Kinds() const { return cp_.ReportKinds("task-1"); }

  vantorra::testing::TestSigner signer_;
  FakeControlPlane cp_;
  FakeBridge bridge_;
  std::unique_ptr<Engine> engine_;
  std::atomic<int> steps_run_ = 0;
};

}  // namespace vantorra::runner::testing
