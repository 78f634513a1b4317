#include "internal/runner/paths.h"

#include "internal/platform/url.h"

namespace vantorra::runner {
namespace {

constexpr std::string_view kRunnerApi = "/api/runner/v1";

std::string Task(std::string_view task_id, std::string_view suffix) {
  return std::string(kRunnerApi) + "/tasks/" + EscapeSegment(task_id) + "/" + std::string(suffix);
}

std::string Session(std::string_view session_id, std::string_view suffix = {}) {
  return "/v1/sessions/" + EscapeSegment(session_id) + std::string(suffix);
}

}  // namespace

std::string EscapeSegment(std::string_view id) {
  if (id == ".") return "%2E";
  if (id == "..") return "%2E%2E";
  return platform::PathEscape(id);
}

std::string HeartbeatPath() {
  return std::string(kRunnerApi) + "/heartbeat";
}
std::string AcquirePath() {
  return std::string(kRunnerApi) + "/acquire";
}
std::string TaskReportPath(std::string_view task_id, std::string_view kind) {
  return Task(task_id, EscapeSegment(kind));
}
std::string TaskHeartbeatPath(std::string_view task_id) {
  return Task(task_id, "heartbeat");
}
std::string CodexDecisionPath(std::string_view task_id) {
  return Task(task_id, "codex-decision");
}
std::string ChannelBlobPath(std::string_view task_id) {
  return Task(task_id, "channel-blob");
}
std::string OperatorSessionConfirmPath(std::string_view operator_session_id) {
  return std::string(kRunnerApi) + "/operator-sessions/" + EscapeSegment(operator_session_id) +
         "/confirm";
}

std::string ManifestPath() {
  return "/v1/manifest";
}
std::string AccountLaunchPath(std::string_view account_id) {
  return "/v1/accounts/" + EscapeSegment(account_id) + "/launch";
}
std::string SessionsPath() {
  return "/v1/sessions";
}
std::string SessionPath(std::string_view session_id) {
  return Session(session_id);
}
std::string SessionClosePath(std::string_view session_id) {
  return Session(session_id, "/close");
}
std::string SessionActionPath(std::string_view session_id, std::string_view action) {
  return Session(session_id, "/" + EscapeSegment(action));
}
std::string EvaluatePath(std::string_view session_id) {
  return Session(session_id, "/evaluate");
}
std::string ScreenshotPath(std::string_view session_id) {
  return Session(session_id, "/screenshot");
}
std::string SnapshotPath(std::string_view session_id) {
  return Session(session_id, "/snapshot");
}
std::string EgressPath(std::string_view session_id) {
  return Session(session_id, "/egress");
}
std::string TabsPath(std::string_view session_id) {
  return Session(session_id, "/tabs");
}
std::string TabActivatePath(std::string_view session_id, std::string_view tab_id) {
  return Session(session_id, "/tabs/" + EscapeSegment(tab_id) + "/activate");
}
std::string TabClosePath(std::string_view session_id, std::string_view tab_id) {
  return Session(session_id, "/tabs/" + EscapeSegment(tab_id) + "/close");
}
std::string UploadPath(std::string_view session_id) {
  return Session(session_id, "/upload");
}
std::string HandoffPath(std::string_view session_id) {
  return Session(session_id, "/handoff");
}
std::string ResumePath(std::string_view session_id) {
  return Session(session_id, "/resume");
}
std::string InputPath(std::string_view session_id) {
  return Session(session_id, "/input");
}
std::string RecordingStartPath(std::string_view session_id) {
  return Session(session_id, "/recording/start");
}
std::string RecordingStopPath(std::string_view session_id) {
  return Session(session_id, "/recording/stop");
}
std::string RecordingEventsPath(std::string_view session_id, std::int64_t after) {
  return Session(session_id, "/recording/events?after=" + std::to_string(after));
}
std::string EventsPath(std::string_view session_id) {
  return Session(session_id, "/events");
}
std::string ScreencastPath(std::string_view session_id) {
  return Session(session_id, "/screencast");
}

}  // namespace vantorra::runner
