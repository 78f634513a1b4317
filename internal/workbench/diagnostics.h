// The redacted diagnostic report ("workbench-diagnostics.v1") the merchant may download and
// share: check time, configured, each component's version, state and error code, and the
// numbers of accounts and sessions. No path, address, account name, session id, capability or
// connection text ever goes into it.
//
//   Result<std::string> body = json::Canonical(redactedDiagnostics(desktop.Snapshot(ctx)));
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/workbench/desktop.h"

namespace vantorra::workbench {

inline constexpr std::string_view kDiagnosticsFormat = "workbench-diagnostics.v1";

struct DiagnosticComponent {
  std::string Component{};  // "workbench", "runner", "halyra_bridge" or "relay"
  std::string Version{};
  std::string State{};
  std::string ErrorCode{};  // always written, "" when none

  friend bool operator==(const DiagnosticComponent&, const DiagnosticComponent&) = default;
};
constexpr auto jsonFields(json::Tag<DiagnosticComponent>) {
  using json::Field;
  using R = DiagnosticComponent;
  return json::Fields(Field{"component", &R::Component}, Field{"version", &R::Version},
                      Field{"state", &R::State}, Field{"error_code", &R::ErrorCode});
}

struct DiagnosticReport {
  std::string Format = std::string(kDiagnosticsFormat);
  Time ObservedAt{};
  bool Configured = false;
  json::List<DiagnosticComponent> Components = json::List<DiagnosticComponent>::Empty();
  std::int64_t AccountsCount = 0;
  std::int64_t SessionsCount = 0;

  friend bool operator==(const DiagnosticReport&, const DiagnosticReport&) = default;
};
constexpr auto jsonFields(json::Tag<DiagnosticReport>) {
  using json::Field;
  using R = DiagnosticReport;
  return json::Fields(Field{"format", &R::Format}, Field{"observed_at", &R::ObservedAt},
                      Field{"configured", &R::Configured}, Field{"components", &R::Components},
                      Field{"accounts_count", &R::AccountsCount},
                      Field{"sessions_count", &R::SessionsCount});
}

// The report of `snapshot`: its observed_at and configured, the four components in the order
// workbench, runner, halyra_bridge, relay, and the counts.
DiagnosticReport redactedDiagnostics(const Snapshot& snapshot);

}  // namespace vantorra::workbench
