/*
 * Builds the shareable report by copying chosen fields out of a snapshot, so anything added to
 * Snapshot later stays out until it is copied here.
 */
#include "internal/workbench/diagnostics.h"

namespace vantorra::workbench {

DiagnosticReport redactedDiagnostics(const Snapshot& snapshot) {
  DiagnosticReport report;
  report.ObservedAt = snapshot.ObservedAt;
  report.Configured = snapshot.Settings.Configured;
  // The array order is the order in the report. The pointers refer into `snapshot`, so no
  // Component is copied.
  const std::pair<std::string_view, const Component*> components[] = {
      {"workbench", &snapshot.Status.Workbench},
      {"runner", &snapshot.Status.Runner},
      {"halyra_bridge", &snapshot.Status.HalyraBridge},
      {"relay", &snapshot.Status.Relay},
  };
  for (const auto& [key, c] : components) {
    report.Components.push_back(DiagnosticComponent{.Component = std::string(key),
                                                    .Version = c->Version,
                                                    .State = c->State,
                                                    .ErrorCode = c->ErrorCode});
  }
  // Only the list sizes leave this function, not the entries.
  report.AccountsCount = static_cast<std::int64_t>(snapshot.Status.Accounts.size());
  report.SessionsCount = static_cast<std::int64_t>(snapshot.Status.Sessions.size());
  return report;
}

}  // namespace vantorra::workbench
