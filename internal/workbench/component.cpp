#include "internal/workbench/component.h"

namespace vantorra::workbench {

Result<void> joinResults(Result<void> first, Result<void> second) {
  if (first && second) return {};
  if (!first && !second) {
    std::string detail = first.error().detail();
    if (!detail.empty()) detail += "; ";
    detail += "then " + second.error().code();
    return platform::Fail(first.error().code(), std::move(detail));
  }
  return first ? second : first;
}

std::vector<std::string> runnerCapabilities() {
  return {"signed-workflows", "authorization-envelope", "egress-check", "postconditions",
          "cloud-super-codex"};
}

Component workbenchComponent() {
  return Component{.Name = "workbench",
                   .Version = std::string(kWorkbenchComponentVersion),
                   .Connection = "local"};
}

Component runnerComponent() {
  Component c{.Name = "runner",
              .Version = std::string(kUnknownVersion),
              .Connection = "child-process/outbound"};
  for (std::string& capability : runnerCapabilities())
    c.Capabilities.push_back(std::move(capability));
  return c;
}

Component bridgeComponent() {
  return Component{.Name = "halyra-bridge",
                   .Version = std::string(kUnknownVersion),
                   .Connection = "loopback-only"};
}

Component relayComponent() {
  return Component{
      .Name = "relay", .Version = std::string(kUnknownVersion), .Connection = "child-of-runner"};
}

}  // namespace vantorra::workbench
