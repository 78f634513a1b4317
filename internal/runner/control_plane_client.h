// The control plane's typed client: the runner's operations under "/api/runner/v1/", each one
// POST with a JSON body on the one transport (client.h).
//
//   ControlPlaneClient control(*NewClient(pairing.ControlPlane, pairing.Token, false));
//   Result<Assignment> a = control.Acquire(ctx);           // an empty task id: no work
//   Result<void> r = control.Report(ctx, a->Task.ID, "begin", request);
//
// Every operation blocks the calling thread on its one request, bounded by its Context and the
// transport's 20 s, and returns the codes of Client::Call: the control plane's own code (for
// example "runner_manifest_invalid") or "remote_status_" plus the status for a refusal,
// "bridge_unavailable" without a reply. Immutable; any number of threads at once.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "internal/operations/report_records.h"
#include "internal/operations/task_records.h"
#include "internal/platform/context.h"
#include "internal/platform/error.h"
#include "internal/platform/json_binding.h"
#include "internal/runner/client.h"
#include "internal/runner/heartbeat.h"
#include "internal/runner/paths.h"

namespace vantorra::runner {

using operations::Assignment;
using operations::OperatorSession;
using operations::RunnerRequest;

class ControlPlaneClient {
 public:
  ControlPlaneClient() = default;
  // Takes the transport: a control-plane client of NewClient (bridge false).
  explicit ControlPlaneClient(Client transport) : transport_(std::move(transport)) {}

  // The transport, for the rare request no operation here covers.
  const Client& Transport() const { return transport_; }
  Client& Transport() { return transport_; }

  // "heartbeat" with the heartbeat document; nothing of the reply is read.
  Result<void> Heartbeat(const Context& ctx, const runner::Heartbeat& doc) const;

  // "acquire" with "{}": the leased task, or an assignment with an empty task id for no work.
  Result<Assignment> Acquire(const Context& ctx) const;

  // The task report "tasks/{task}/{kind}" with `request` as it is (Engine::report adds the
  // lease, the co-drive command and the egress evidence). Success means the lease still holds.
  // Fills `reply` from the answer when given ("response_invalid" when it does not fit).
  Result<void> Report(const Context& ctx, std::string_view task_id, std::string_view kind,
                      const RunnerRequest& request) const;
  template <json::Record Rep>
  Result<void> Report(const Context& ctx, std::string_view task_id, std::string_view kind,
                      const RunnerRequest& request, Rep* reply) const {
    return transport_.Call(ctx, "POST", TaskReportPath(task_id, kind), &request, reply);
  }

  // The lease heartbeat while a session launches ("tasks/{task}/heartbeat" with only
  // `lease_id`).
  Result<void> TaskHeartbeat(const Context& ctx, std::string_view task_id,
                             std::string_view lease_id) const;

  // "operator-sessions/{id}/confirm" with "{}": the confirmed operator session.
  Result<OperatorSession> ConfirmOperatorSession(const Context& ctx,
                                                 std::string_view operator_session_id) const;

 private:
  Client transport_;
};

}  // namespace vantorra::runner
