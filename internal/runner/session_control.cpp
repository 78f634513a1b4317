// The checks around a task's browser session: re-reading it before every step and action
// (Engine::readSession), the guard before every action on a page (Engine::preAction), and the
// close that proves the session gone (Engine::closeControlledSession).
#include <algorithm>
#include <string>
#include <utility>

#include "internal/operations/origin.h"
#include "internal/platform/json.h"
#include "internal/runner/engine.h"

namespace vantorra::runner {
namespace {

using platform::Fail;

constexpr std::string_view kPolicyDenied = "policy_denied";
constexpr std::string_view kCloseUnconfirmed = "close_unconfirmed";
constexpr std::string_view kClosedMethod = "bridge.sessions.absent";

// The most sessions a plausible session list holds, and the longest plausible session id.
constexpr std::size_t kMaxListedSessions = 1000;
constexpr std::size_t kMaxSessionIDBytes = 128;

bool SameBoundary(const Boundary& a, const Boundary& b) {
  Result<std::string> left = json::Canonical(a);
  Result<std::string> right = json::Canonical(b);
  return left && right && *left == *right;
}

// Whether the envelope has an expiry that is not after `now`.
bool Expired(const operations::Envelope& envelope, const platform::Time& now) {
  return !envelope.Expires.IsZero() && !envelope.Expires.After(now);
}

// Whether the engine's evidence agrees with the evidence the task was pinned to.
bool SameEvidence(const RuntimeEvidence& pinned, const RuntimeEvidence& current) {
  return pinned.Profile == current.Profile && pinned.Node == current.Node &&
         pinned.ExpectedIP == current.ExpectedIP && pinned.Policy == current.Policy;
}

// Whether a session list is plausible: at most 1000 entries, each id 1 to 128 bytes.
bool PlausibleList(const std::vector<std::string>& ids) {
  return ids.size() <= kMaxListedSessions && std::ranges::all_of(ids, [](const std::string& id) {
           return !id.empty() && id.size() <= kMaxSessionIDBytes;
         });
}

}  // namespace

Result<void> Engine::readSession(const Context& ctx, const Session& expected, Session* dest) {
  Result<Session> read = RereadSession(ctx, Bridge, expected);
  if (!read) return Fail("session_lost", read.error().code());
  *dest = std::move(*read);
  if (dest->ID != expected.ID || dest->Account != expected.Account ||
      !SameBoundary(dest->Boundary, expected.Boundary)) {
    return Fail(std::string(kPolicyDenied), "session changed");
  }
  if (dest->Status != "active") return Fail(std::string(kPolicyDenied), "status " + dest->Status);
  if (expected.Closing) return {};
  return verifyEgress(ctx, /*force=*/false, *dest);
}

Result<void> Engine::preAction(const Context& ctx, bool allow_blank, const Assignment& assignment,
                               const Session& session) {
  if (ctx.Done()) return Fail("step_timeout");
  const operations::Envelope& envelope = assignment.Envelope;
  if (Expired(envelope, Settings.now())) return Fail(std::string(kPolicyDenied), "expired");

  Session current;
  if (Result<void> ok = readSession(ctx, session, &current); !ok) return ok;
  if (!session.Closing) {
    if (Result<void> ok = verifyEgress(ctx, /*force=*/true, current); !ok) return ok;
  }
  if (const std::optional<RuntimeEvidence>& pinned = assignment.Task.Runtime; pinned) {
    std::optional<RuntimeEvidence> now = runtimeSnapshot();
    if (!now || !SameEvidence(*pinned, *now)) {
      return Fail(std::string(kPolicyDenied), "runtime evidence");
    }
  }
  if (Result<void> ok = readSession(ctx, session, &current); !ok) return ok;
  Result<void> beat = report(ctx, assignment, "heartbeat", RunnerRequest{.Session = session.ID});
  if (!beat || ctx.Done()) {
    return Fail(std::string(kPolicyDenied), "heartbeat: " + platform::CodeOf(beat));
  }
  if (Expired(envelope, Settings.now())) return Fail(std::string(kPolicyDenied), "expired");

  if (allow_blank && current.URL == "about:blank") return {};
  if (!operations::AllowedOrigin(current.URL, envelope.Origins) ||
      !current.Boundary.Check(current.URL)) {
    return Fail(std::string(kPolicyDenied), "page outside the allowed origins");
  }
  return {};
}

Result<void> Engine::closeControlledSession(const Context& ctx, const Assignment& assignment,
                                            const Session& session,
                                            operations::Observation* observation) {
  if (Result<void> ok = preAction(ctx, /*allow_blank=*/false, assignment, session); !ok) return ok;
  const bool close_failed = !Bridge.Close(ctx, session.ID);
  for (;;) {
    Result<std::vector<std::string>> listed = Bridge.SessionIDs(ctx);
    if (!listed || !PlausibleList(*listed)) {
      return Fail(std::string(kCloseUnconfirmed), "session list");
    }
    if (std::ranges::find(*listed, session.ID) == listed->end()) {
      observation->Closed = operations::SessionClose{.Session = session.ID,
                                                     .Confirmed = Settings.now().UTC(),
                                                     .Method = std::string(kClosedMethod)};
      return {};
    }
    if (close_failed) return Fail(std::string(kCloseUnconfirmed), "close refused");
    if (!platform::pause(ctx, Settings.close_poll)) {
      return Fail(std::string(kCloseUnconfirmed), "still listed");
    }
  }
}

}  // namespace vantorra::runner
