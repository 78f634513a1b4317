// The bridge's session records: the launch request, the session document it answers a launch,
// "GET /v1/sessions" and "GET /v1/sessions/{id}" with, the boundary the session was launched in
// (with its browser policy and the address check every page address passes), and its egress proof.
//
//   contract::SessionDocument doc{.ID = id, .Status = "active", .Boundary = boundary};
//   reply = json::Canonical(doc);                                  // the bridge writes
//   if (auto ok = session.Boundary.Check(page_url); !ok) return ok;  // "policy_denied"
//
// The bridge and its test double write these records; the runner reads them (runner/session.h
// holds its reading rules and its own view of a session). Plain values; Check is pure and safe
// from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/error.h"
#include "internal/platform/json_binding.h"
#include "internal/platform/time.h"

namespace vantorra::contract {

namespace json = platform::json;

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
  // unless: the address has a canonical origin (platform::CanonicalOrigin, the rule of
  // operations::Origin); this boundary requires verified egress, with an expected exit hash of
  // 64 characters, a profile, a node fingerprint, an active proxy and a policy version; the
  // origin's host equals an allowed navigation host exactly; and no non-empty blocked fragment,
  // lower-cased, occurs in the lower-cased address nor in its lower-cased percent-decoded form
  // (so "/log%6Fut" meets a "/logout" fragment). login_authorized plays no part here.
  platform::Result<void> Check(std::string_view address) const;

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

// A session document as the bridge writes it. Besides the session's members it may carry
// `ready` and `url`, which a reader reconciles with `status` and `current_url`
// (runner::DecodeSession).
struct SessionDocument {
  std::string UploadDirectory{};  // upload_directory: where files for upload may be staged
  std::string ID{};               // session_id
  std::int64_t Account = 0;       // account_id: the bridge's account number
  std::string Status{};           // "starting", "active", "closing", "closed", "failed", ...
  std::optional<std::string> CurrentURL{};
  contract::Boundary Boundary{};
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

// The body of "POST /v1/accounts/{account}/launch": only scripts whose SHA-256 is listed may be
// evaluated in the launched session.
struct LaunchRequest {
  bool AllowLogin = false;
  bool RequireVerifiedEgress = false;
  json::List<std::string> AllowedScripts{};  // allowed_script_sha256

  friend bool operator==(const LaunchRequest&, const LaunchRequest&) = default;
};

constexpr auto jsonFields(json::Tag<LaunchRequest>) {
  using json::Field;
  using R = LaunchRequest;
  return json::Fields(Field{"allow_login", &R::AllowLogin},
                      Field{"require_verified_egress", &R::RequireVerifiedEgress},
                      Field{"allowed_script_sha256", &R::AllowedScripts});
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

// The one probe kind of an egress proof.
inline constexpr std::string_view kEgressProbe = "cloudflare-trace-v1";

// The bridge's answer to an egress probe ("GET /v1/sessions/{id}/egress").
struct EgressProof {
  std::string Session{};     // session_id
  std::string Node{};        // node_fingerprint
  std::string Profile{};     // profile_id
  std::string ExpectedIP{};  // expected_ip_sha256
  std::string ObservedIP{};  // observed_ip_sha256
  platform::Time Checked{};  // checked_at
  platform::Time Expires{};  // expires_at
  std::string Probe{};       // kEgressProbe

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

}  // namespace vantorra::contract
