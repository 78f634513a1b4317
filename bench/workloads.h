// Workloads shared by the benchmarks: a signing-sized workflow.
#pragma once

#include <string>
#include <utility>

#include "internal/operations/model.h"
#include "internal/platform/time.h"

namespace vantorra::operations::bench {

// A locator with three candidates, the shape learned workflows carry.
inline Locator CandidateLocator(int i) {
  Locator l;
  l.Candidates = {
      LocatorCandidate{.Kind = "role_name", .Role = "button", .Name = "Next " + std::to_string(i)},
      LocatorCandidate{.Kind = "css", .Selector = "[data-e2e=\"next-" + std::to_string(i) + "\"]"},
      LocatorCandidate{.Kind = "text", .Text = "Próxima página <" + std::to_string(i) + ">"}};
  return l;
}

// A 40-step order workflow whose steps carry a locator and two alternatives.
inline Workflow FortyStepWorkflow() {
  Workflow w;
  w.InspectionVersion = "tiktok-orders.v4-br";
  w.Assets = {{"orderlist/observe.js", std::string(64, 'a')},
              {"collection/page.js", std::string(64, 'b')}};
  w.ID = "wf-1";
  w.Name = "Orders";
  w.Platform = "tiktok-shop";
  w.Capability = "orders.read";
  w.Scope = "orders";
  w.Version = "2026.12.1";
  w.Created = platform::Time::FromUnix(1765000000, 123000000, -3 * 3600).value();
  for (int i = 0; i < 40; ++i) {
    Step s;
    s.ID = "step-" + std::to_string(i);
    s.Action = i % 2 ? "click" : "wait";
    s.Locator = CandidateLocator(i);
    s.Alternatives = {CandidateLocator(i + 100), CandidateLocator(i + 200)};
    s.Expect = "orders";
    s.Timeout = 30;
    w.Steps.push_back(std::move(s));
  }
  return w;
}

}  // namespace vantorra::operations::bench
