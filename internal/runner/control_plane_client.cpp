/*
 * Turns each runner operation into one POST through `transport_`, on a path built from the ids it
 * is given. Operations that need an answer decode it into a local record and hand it out only when
 * the call succeeded; the others pass a null reply and return the call's result as it is. The two
 * records below only give small JSON bodies their shape.
 */
#include "internal/runner/control_plane_client.h"

namespace vantorra::runner {
namespace {

using json::Field;
using platform::Fail;

// The body of the launch-time task heartbeat.
struct TaskHeartbeatRequest {
  std::string Lease{};
};
constexpr auto jsonFields(json::Tag<TaskHeartbeatRequest>) {
  return json::Fields(Field{"lease_id", &TaskHeartbeatRequest::Lease});
}

// The reply of a confirmation.
struct ConfirmReply {
  // The session arrives nested under "operator_session", so it needs this wrapper to be decoded.
  OperatorSession Session{};
};
constexpr auto jsonFields(json::Tag<ConfirmReply>) {
  return json::Fields(Field{"operator_session", &ConfirmReply::Session});
}

}  // namespace

Result<void> ControlPlaneClient::Heartbeat(const Context& ctx, const runner::Heartbeat& doc) const {
  return transport_.Call(ctx, "POST", HeartbeatPath(), &doc, nullptr);
}

Result<Assignment> ControlPlaneClient::Acquire(const Context& ctx) const {
  EmptyRequest none;
  Assignment assignment;
  if (Result<void> r = transport_.Call(ctx, "POST", AcquirePath(), &none, &assignment); !r) {
    return Fail(std::move(r.error()));
  }
  return assignment;
}

Result<void> ControlPlaneClient::Report(const Context& ctx, std::string_view task_id,
                                        std::string_view kind, const RunnerRequest& request) const {
  return transport_.Call(ctx, "POST", TaskReportPath(task_id, kind), &request, nullptr);
}

Result<void> ControlPlaneClient::TaskHeartbeat(const Context& ctx, std::string_view task_id,
                                               std::string_view lease_id) const {
  // The record owns its string, so the view is copied.
  TaskHeartbeatRequest request{.Lease = std::string(lease_id)};
  return transport_.Call(ctx, "POST", TaskHeartbeatPath(task_id), &request, nullptr);
}

Result<OperatorSession> ControlPlaneClient::ConfirmOperatorSession(
    const Context& ctx, std::string_view operator_session_id) const {
  EmptyRequest none;
  ConfirmReply reply;
  if (Result<void> r = transport_.Call(ctx, "POST", OperatorSessionConfirmPath(operator_session_id),
                                       &none, &reply);
      !r) {
    return Fail(std::move(r.error()));
  }
  // A member of a local is not moved implicitly on return; without std::move the session would be
  // copied.
  return std::move(reply.Session);
}

}  // namespace vantorra::runner
