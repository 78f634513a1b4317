// A browser session of the bridge as the runner and the workbench see it, its boundary (the
// browser policy every page address is checked against), the bridge's egress proof, and the
// session's upload clean-up list.
//
//   Result<Session> s = GetSession(ctx, engine.Bridge, id);      // the reading rules below
//   if (auto ok = s->Boundary.Check(page_url); !ok) return ok;    // "policy_denied"
//   s->Uploads->Add([dir] { RemoveTree(dir); });                  // shared by every copy of *s
//
// Every decode of a session document goes through DecodeSession, so that a document that
// contradicts itself is never taken at its word. Session deliberately has no field table of its
// own: json::Read<Session> cannot bypass the rules. SessionDocument is the wire shape, for
// reading replies and for writing sessions (test doubles).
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

#include "internal/platform/context.h"
#include "internal/platform/error.h"
#include "internal/platform/json_binding.h"
#include "internal/platform/time.h"

namespace vantorra::runner {

namespace json = platform::json;
using platform::Context;
using platform::Result;

class Client;

// The browser policy inside a boundary.
struct BrowserPolicy {
  std::string Version{};
  json::List<std::string> AllowedHosts{};      // allowed_navigation_hosts, compared exactly
  json::List<std::string> BlockedFragments{};  // blocked_url_fragments, compared in lower case

  friend bool operator==(const BrowserPolicy&, const BrowserPolicy&) = default;
};

constexpr auto jsonFields(json::Tag<BrowserPolicy>) {
  using json::Field;
  using R = BrowserPolicy;
  return json::Fields(Field{"version", &R::Version},
                      Field{"allowed_navigation_hosts", &R::AllowedHosts},
                      Field{"blocked_url_fragments", &R::BlockedFragments});
}

// The boundary a session was launched in. Zero values pass none of the checks.
struct Boundary {
  bool EgressRequired = false;  // verified_egress_required
  std::string ExpectedIP{};     // expected_exit_ip_sha256
  bool LoginAuthorized = false;
  std::string Profile{};  // profile_id
  std::string Node{};     // node_fingerprint
  bool Proxy = false;     // proxy_active
  BrowserPolicy Policy{};

  // The address check every page address the runner acts on or reads passes. "policy_denied"
  // unless: the address has a canonical origin (operations::Origin); this boundary requires
  // verified egress, with an expected exit hash of 64 characters, a profile, a node fingerprint,
  // an active proxy and a policy version; the origin's host equals an allowed navigation host
  // exactly; and no non-empty blocked fragment, lower-cased, occurs in the lower-cased address
  // nor in its lower-cased percent-decoded form (so "/log%6Fut" meets a "/logout" fragment).
  // login_authorized plays no part here.
  Result<void> Check(std::string_view address) const;

  // The bridge enforces verified egress and names the 64-digit hash of the expected exit
  // address: the precondition of every egress probe and of Check.
  bool VerifiedEgress() const { return EgressRequired && ExpectedIP.size() == 64; }

  friend bool operator==(const Boundary&, const Boundary&) = default;
};

constexpr auto jsonFields(json::Tag<Boundary>) {
  using json::Field;
  using R = Boundary;
  return json::Fields(Field{"verified_egress_required", &R::EgressRequired},
                      Field{"expected_exit_ip_sha256", &R::ExpectedIP},
                      Field{"login_authorized", &R::LoginAuthorized},
                      Field{"profile_id", &R::Profile}, Field{"node_fingerprint", &R::Node},
                      Field{"proxy_active", &R::Proxy}, Field{"browser_policy", &R::Policy});
}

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
  runner::Boundary Boundary{};
};

// The session document as the bridge writes it. Besides the session's members it may carry
// `ready` and `url`, which DecodeSession reconciles with `status` and `current_url`.
struct SessionDocument {
  std::string UploadDirectory{};
  std::string ID{};
  std::int64_t Account = 0;
  std::string Status{};
  std::optional<std::string> CurrentURL{};
  runner::Boundary Boundary{};
  std::optional<bool> Ready{};
  std::optional<std::string> URL{};

  friend bool operator==(const SessionDocument&, const SessionDocument&) = default;
};

constexpr auto jsonFields(json::Tag<SessionDocument>) {
  using json::Field, json::kOmit;
  using R = SessionDocument;
  return json::Fields(Field{"upload_directory", &R::UploadDirectory, kOmit},
                      Field{"session_id", &R::ID}, Field{"account_id", &R::Account},
                      Field{"status", &R::Status}, Field{"current_url", &R::CurrentURL, kOmit},
                      Field{"boundary", &R::Boundary}, Field{"ready", &R::Ready, kOmit},
                      Field{"url", &R::URL, kOmit});
}

// The reply of "GET /v1/sessions".
struct SessionListDocument {
  json::List<SessionDocument> Sessions{};

  friend bool operator==(const SessionListDocument&, const SessionListDocument&) = default;
};

constexpr auto jsonFields(json::Tag<SessionListDocument>) {
  using json::Field;
  return json::Fields(Field{"sessions", &SessionListDocument::Sessions});
}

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

// "GET /v1/sessions/{id}" on the bridge, read by the rules above. Codes: Client::Call's
// ("response_invalid" for a conflicting document).
Result<Session> GetSession(const Context& ctx, const Client& bridge, std::string_view session_id);

// Reads `held` again from the bridge (GetSession of its id). The fresh record keeps the held
// record's upload clean-up list and closing flag, which the bridge knows nothing of. Codes of
// GetSession.
Result<Session> RereadSession(const Context& ctx, const Client& bridge, const Session& held);

// "GET /v1/sessions": every listed session read by the rules above; one that cannot be read
// fails the whole list. Codes of GetSession.
Result<std::vector<Session>> ListSessions(const Context& ctx, const Client& bridge);

// The bridge's answer to an egress probe ("GET /v1/sessions/{id}/egress").
struct EgressProof {
  std::string Session{};     // session_id
  std::string Node{};        // node_fingerprint
  std::string Profile{};     // profile_id
  std::string ExpectedIP{};  // expected_ip_sha256
  std::string ObservedIP{};  // observed_ip_sha256
  platform::Time Checked{};  // checked_at
  platform::Time Expires{};  // expires_at
  std::string Probe{};

  friend bool operator==(const EgressProof&, const EgressProof&) = default;
};

constexpr auto jsonFields(json::Tag<EgressProof>) {
  using json::Field;
  using R = EgressProof;
  return json::Fields(Field{"session_id", &R::Session}, Field{"node_fingerprint", &R::Node},
                      Field{"profile_id", &R::Profile}, Field{"expected_ip_sha256", &R::ExpectedIP},
                      Field{"observed_ip_sha256", &R::ObservedIP}, Field{"checked_at", &R::Checked},
                      Field{"expires_at", &R::Expires}, Field{"probe", &R::Probe});
}

}  // namespace vantorra::runner
