// A browser session of the bridge as the runner and the workbench see it, the reading rules of
// the bridge's session documents, and the session's upload clean-up list.
//
//   Result<Session> s = GetSession(ctx, engine.Bridge, id);      // the reading rules below
//   if (auto ok = s->Boundary.Check(page_url); !ok) return ok;    // "policy_denied"
//   s->Uploads->Add([dir] { RemoveTree(dir); });                  // shared by every copy of *s
//
// Every decode of a session document goes through DecodeSession, so that a document that
// contradicts itself is never taken at its word. Session deliberately has no field table of its
// own: json::Read<Session> cannot bypass the rules. The wire shapes (SessionDocument, Boundary,
// EgressProof) are the bridge contract's (contract/session.h), which the bridges write.
//
// Records are plain values; only the upload clean-up list is shared between the copies of one
// session (see UploadCleanups). The functions are pure except the three bridge reads, which block
// on one bridge GET each; all are safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/session.h"
#include "internal/platform/context.h"
#include "internal/platform/error.h"
#include "internal/platform/json_binding.h"
#include "internal/platform/time.h"

namespace vantorra::runner {

namespace json = platform::json;
using platform::Context;
using platform::Result;

class BridgeClient;

// The bridge contract's session records (contract/session.h), by the names the runner uses.
using contract::Boundary;
using contract::BrowserPolicy;
using contract::EgressProof;
using contract::SessionDocument;
using contract::SessionListDocument;

// The clean-ups of the files staged for one session (typically the removal of a staging
// directory), run once, in order, when the task ends. One list is shared by every copy of a
// session record (Session::Uploads), so a clean-up added while one step works on its copy is run
// at the end of the task. Thread-safe: Add and Run may be called from any thread.
class UploadCleanups {
 public:
  using Cleanup = std::function<void()>;

  UploadCleanups() = default;
  UploadCleanups(const UploadCleanups&) = delete;
  UploadCleanups& operator=(const UploadCleanups&) = delete;

  // Appends a clean-up; an empty function is ignored.
  void Add(Cleanup cleanup);
  // Takes every clean-up added so far off the list and runs them, in the order they were added,
  // on the calling thread without the list's lock held (a clean-up may Add). A clean-up added
  // later is run by a later Run only.
  void Run();
  // The number of clean-ups waiting.
  std::size_t Size() const;

 private:
  mutable std::mutex mu_;
  std::vector<Cleanup> cleanups_;  // guarded by mu_
};

// A bridge session. Copies share Uploads; Closing belongs to each copy.
struct Session {
  // Never null for a record made here; copies of one session share it.
  std::shared_ptr<UploadCleanups> Uploads = std::make_shared<UploadCleanups>();
  // The current step closes the session (set on the step's copy only).
  bool Closing = false;
  std::string UploadDirectory{};  // upload_directory: where files for upload may be staged
  std::string ID{};               // session_id
  std::int64_t Account = 0;       // account_id: the bridge's account number, never negative
  std::string Status{};           // "starting", "active", "closing", "closed", "failed", ...
  std::string URL{};              // current_url
  contract::Boundary Boundary{};
};

// The reading rules of a session document, giving a new session with its own clean-up list:
//   1. With `ready` present, an empty status becomes "active" when ready is true, else
//      "starting"; a status of "starting", "active", "closing", "closed" or "failed" must then
//      be "active" exactly when ready is true. Any other status, or a disagreement, is a
//      conflict. Without `ready`, the status is taken as it is.
//   2. The URL is current_url when present; a `url` that differs from it is a conflict; with
//      only `url`, the URL is that.
// Codes: "session_contract_conflict", "response_invalid" (a negative account_id).
Result<Session> DecodeSession(const SessionDocument& doc);

// Parses `text` as a session document and decodes it. Codes: json::Read's, DecodeSession's.
Result<Session> ReadSession(std::string_view text);

// The document that DecodeSession reads back as `session` (without ready and url).
SessionDocument EncodeSession(const Session& session);

// As DecodeSession, for a document that came as a reply through Client::Call: a conflict is
// "response_invalid" (detail "session_contract_conflict"), as any other reply Call could not
// read. For the callers that read a session with a request of their own (the launch).
Result<Session> SessionFromReply(const SessionDocument& doc);

// "GET /v1/sessions/{id}" on the bridge (BridgeClient::Session), read by the rules above.
// Codes: Client::Call's ("response_invalid" for a conflicting document).
Result<Session> GetSession(const Context& ctx, const BridgeClient& bridge,
                           std::string_view session_id);

// Reads `held` again from the bridge (GetSession of its id). The fresh record keeps the held
// record's upload clean-up list and closing flag, which the bridge knows nothing of. Codes of
// GetSession.
Result<Session> RereadSession(const Context& ctx, const BridgeClient& bridge, const Session& held);

// "GET /v1/sessions" (BridgeClient::Sessions): every listed session read by the rules above; one
// that cannot be read fails the whole list. Codes of GetSession.
Result<std::vector<Session>> ListSessions(const Context& ctx, const BridgeClient& bridge);

}  // namespace vantorra::runner
