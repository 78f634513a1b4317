// The request paths of the control plane and the browser bridge, with every variable segment
// escaped as one path segment, so that no id can lead a request (and the bearer token on it)
// to another route.
//
//   client.Call(ctx, "POST", TaskReportPath(task.ID, "receipt"), &request, nullptr);
//   bridge.Call(ctx, "GET", SessionPath(session_id), nullptr, &session);
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantorra::runner {

// Escapes `id` as one path segment (PathEscape), and writes the dot segments "." and ".." as
// "%2E" and "%2E%2E" so that they do not climb the path. Ordinary ids keep their bytes.
std::string EscapeSegment(std::string_view id);

// --- Control plane ("/api/runner/v1/", every operation a POST) -------------------------------

std::string HeartbeatPath();
std::string AcquirePath();
// "/api/runner/v1/tasks/{task}/{kind}" for the report kinds ("begin", "receipt", "page", ...).
std::string TaskReportPath(std::string_view task_id, std::string_view kind);
// The lease heartbeat while a session launches; only `lease_id` in its body.
std::string TaskHeartbeatPath(std::string_view task_id);
std::string CodexDecisionPath(std::string_view task_id);
std::string ChannelBlobPath(std::string_view task_id);
std::string OperatorSessionConfirmPath(std::string_view operator_session_id);

// --- Browser bridge ("/v1/") ----------------------------------------------------------------

std::string ManifestPath();                                  // GET
std::string AccountLaunchPath(std::string_view account_id);  // POST
std::string SessionsPath();                                  // GET
std::string SessionPath(std::string_view session_id);        // GET
std::string SessionClosePath(std::string_view session_id);   // POST
// POST "/v1/sessions/{session}/{action}": "navigate", "click", "type", ...
std::string SessionActionPath(std::string_view session_id, std::string_view action);
std::string EvaluatePath(std::string_view session_id);                              // POST
std::string ScreenshotPath(std::string_view session_id);                            // GET
std::string SnapshotPath(std::string_view session_id);                              // POST
std::string EgressPath(std::string_view session_id);                                // GET
std::string TabsPath(std::string_view session_id);                                  // GET
std::string TabActivatePath(std::string_view session_id, std::string_view tab_id);  // POST
std::string TabClosePath(std::string_view session_id, std::string_view tab_id);     // POST
std::string UploadPath(std::string_view session_id);                                // POST
std::string HandoffPath(std::string_view session_id);                               // POST
std::string ResumePath(std::string_view session_id);                                // POST
std::string InputPath(std::string_view session_id);                                 // POST
std::string RecordingStartPath(std::string_view session_id);                        // POST
std::string RecordingStopPath(std::string_view session_id);                         // POST
// GET ".../recording/events?after=" plus `after` in decimal.
std::string RecordingEventsPath(std::string_view session_id, std::int64_t after);
std::string EventsPath(std::string_view session_id);      // GET, server-sent events
std::string ScreencastPath(std::string_view session_id);  // GET, server-sent events

}  // namespace vantorra::runner
