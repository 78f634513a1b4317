// Test-only: the fixture of the step and observation tests. The task fixture's partners, with
// the settle and tab pauses shortened, a session launched for the task under test (so that the
// bridge evaluates exactly the programs the task lists), and a page model: the observations the
// locator programs read, served in turn with the last one repeating.
//
//   Assignment a = Task({Wait(Locator{.Role = "table"})}, "tiktok-orders.v2");
//   Session s = Launch(a);                       // one active tab at kTaskOrigin + "/order"
//   ServePage({Page("/order", false), Page()});  // not found, then found
//   StepOutcome out = engine_->executeStep(Context::Background(), a, s, a.Workflow.Steps[0]);
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "internal/operations/programs.h"
#include "internal/platform/json.h"
#include "internal/runner/scripts.h"
#include "internal/runner/task_test_support.h"

namespace vantorra::runner::testing {

using namespace std::chrono_literals;

class StepFixture : public TaskFixture {
 protected:
  using Observation = operations::Observation;
  using Step = operations::Step;
  using Locator = operations::Locator;

  void SetUp() override {
    TaskFixture::SetUp();
    if (HasFatalFailure()) return;
    engine_->Settings.settle_pause = 5ms;
    engine_->Settings.tab_reread_pause = 5ms;
    bridge_.OnEvaluate([this](const std::string& script) { return Evaluated(script); });
  }

  // An evaluation the runner gave up on (a step that timed out) may still be answered after the
  // test body: the bridge stops, waiting for its handlers, before the page model is destroyed.
  void TearDown() override {
    bridge_.Stop();
    TaskFixture::TearDown();
  }

  static std::string At(std::string_view path) {
    return std::string(vantorra::testing::kTaskOrigin) + std::string(path);
  }

  // A page of the task's origin at `path` on which the program found the element.
  static Observation Page(std::string_view path = "/order", bool found = true) {
    return Observation{.URL = At(path),
                       .Found = found,
                       .Selector = found ? "#orders" : "",
                       .Summary = "orders table"};
  }

  // A leased task whose workflow has inspection version `version` and exactly `steps` (not
  // validated: executeStep does not validate).
  Assignment Task(std::vector<Step> steps, std::string version = "") {
    operations::Workflow w = vantorra::testing::OrderReadingWorkflow();
    w.InspectionVersion = std::move(version);
    w.Steps = {steps.begin(), steps.end()};
    return Leased(std::move(w));
  }

  // Launches the task's session (its programs allowed) with one active tab at `url`, after
  // closing any session a previous launch left open (the account holds one at a time).
  Session Launch(const Assignment& a, std::string url = At("/order")) {
    for (const std::string& id : bridge_.OpenSessions()) {
      EXPECT_TRUE(engine_->Bridge.Close(Context::Background(), id));
    }
    Session s;
    Result<void> ok = engine_->launchSession(Context::Background(), &s, a);
    EXPECT_TRUE(ok) << ok.error();
    bridge_.SetTabs(s.ID,
                    {vantorra::testing::BridgeTab{.ID = "tab-1", .URL = url, .Active = true}});
    return s;
  }

  // The observations the locator programs read from now on, in turn; the last one repeats.
  void ServePage(std::vector<Observation> pages) {
    std::lock_guard lock(page_mu_);
    pages_ = std::move(pages);
    served_ = 0;
  }

  // How many locator-program evaluations the page answered.
  std::size_t Observed() {
    std::lock_guard lock(page_mu_);
    return served_;
  }

  // The script_sha256 of every evaluation the bridge received, in order.
  std::vector<std::string> EvaluatedHashes() const {
    std::vector<std::string> out;
    for (const auto& r : bridge_.Requests(FakeBridge::kEvaluate)) {
      const json::Value* hash = r.json_body.Find("script_sha256");
      out.push_back(hash && hash->IsString() ? hash->AsString() : "");
    }
    return out;
  }

  // The hash of the observation program of `version` for `locator`.
  static std::string ProgramHash(std::string_view version, const Locator& locator) {
    Result<operations::PageProgram> program = operations::ObservationProgram(version);
    if (!program) return "";
    Result<std::string> text = operations::BuildProgram(*program, locator);
    return text ? operations::ScriptSHA256(*text) : "";
  }

 private:
  json::Value Evaluated(const std::string& script) {
    if (script == kScrollProgram) return json::Value(true);
    Observation page;
    {
      std::lock_guard lock(page_mu_);
      if (!pages_.empty()) page = pages_[std::min(served_, pages_.size() - 1)];
      ++served_;
    }
    Result<std::string> text = json::Canonical(page);
    Result<json::Value> value = text ? json::Parse(*text) : Result<json::Value>(json::Value());
    return value ? *value : json::Value();
  }

  std::mutex page_mu_;
  std::vector<Observation> pages_;  // guarded by page_mu_
  std::size_t served_ = 0;          // guarded by page_mu_
};

}  // namespace vantorra::runner::testing
