// An in-process browser bridge for tests of the runner and the workbench: the bridge API under
// /v1/ on 127.0.0.1 with bearer-token checking, scripted per route (scripted_service.h) and
// recording every request. It keeps a small model of a bridge (accounts, launched sessions with
// their allowed scripts, tabs, event and screencast feeds) so that unscripted answers have
// plausible shapes and follow each other consistently.
//
//   FakeBridge bridge;                                      // token "bridge-test-token"
//   ASSERT_TRUE(bridge.Start());
//   bridge.SetLaunchStatuses({"starting", "active"});
//   bridge.OnEvaluate(
//       [](const std::string&) { return json::Value(json::Object{{"found", true}}); });
//   bridge.Script(FakeBridge::kLaunch, Reply::Error(409, "account_session_exists"));
//   bridge.PushEvent("session-1", {.ID = "1", .Event = "handoff", .Data = "{}"});
//
// Unscripted answers (every /v1/sessions/{session}/... route answers 404 {"error":"not_found"}
// for a session that is not open):
//   GET  manifest          connected, capabilities, accounts and client_version of the model.
//   POST accounts/{a}/launch
//                          opens session "session-<n>" for account a (404 not_found for an
//                          unknown account, 409 conflict when not launchable, 409
//                          account_session_exists when a session of it is open), remembering
//                          `allowed_script_sha256`; login_authorized follows `allow_login`.
//                          Answers the session with the first of its statuses.
//   GET  sessions          {"sessions":[...]} of the open sessions, each at its current status.
//   GET  sessions/{s}      the session, serving its statuses in turn (the last one repeats).
//   POST sessions/{s}/close  removes the session, ends its streams; {"result":{"ok":true}}.
//   POST sessions/{s}/{action}  {"result":{"ok":true}}; "navigate" also moves the session's and
//                          its active tab's address to `url`.
//   POST sessions/{s}/evaluate  {"result": <OnEvaluate(script)>} (null without a callback),
//                          once the bridge's checks (below) passed.
//   GET  sessions/{s}/screenshot  content_type "image/png", data_base64 of SetScreenshot's bytes.
//   POST sessions/{s}/snapshot    session_id, url, title "", text (SetSnapshotText).
//   GET  sessions/{s}/egress      a fresh proof for the session's boundary, probe
//                          "cloudflare-trace-v1", checked now, expiring in 20 s.
//   GET  sessions/{s}/tabs, POST tabs/{t}/activate, tabs/{t}/close
//                          the session's tab list (one active tab after launch); 404
//                          tab_not_found, 409 last_tab.
//   POST sessions/{s}/upload      session_id and result {selected, sha256} echoing the files.
//   POST sessions/{s}/handoff     {"owner":"agent","handoff":{id "handoff-<n>", reason, mode,
//                          since now, expires_at ttl_seconds later}}.
//   POST sessions/{s}/resume      {"owner":"agent"}.
//   POST sessions/{s}/input, recording/start, recording/stop  {"result":{"ok":true}}.
//   GET  sessions/{s}/recording/events?after=N  {"events":[...]} added by AddRecordingEvent with
//                          seq > N, in the order added, at most SetRecordingPageSize's number
//                          (500 unless set; 400 invalid_request for an `after` that is not an
//                          integer).
//   GET  sessions/{s}/events, sessions/{s}/screencast  server-sent events fed by PushEvent and
//                          PushFrame; a stream stays open until EndEvents/EndScreencast, the
//                          session's close, the client leaving, or Stop.
// A scripted reply replaces the built-in answer together with its effect on the model (a
// scripted launch opens no session). Evaluate requests are checked as the real bridge checks
// them before any script or built-in answer (contract::CheckEvaluate): 400 invalid_request
// without script or script_sha256, 404 not_found for a session that is not open, 409
// script_hash_mismatch when script_sha256 is not the SHA-256 of the script, 403
// script_hash_not_allowed when it is not in the session's launch list. So a scripted evaluate
// answers only scripts the session was launched to allow.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contract/manifest.h"
#include "contract/session.h"
#include "contract/tabs.h"
#include "internal/platform/crypto.h"
#include "internal/testing/scripted_service.h"

namespace vantorra::testing {

// The manifest's account, the session boundary with its browser policy, and the tab are the
// bridge contract's records (contract/), so that the fake writes exactly what the runner reads.
using BridgeAccount = contract::ManifestAccount;
using BrowserPolicy = contract::BrowserPolicy;
using SessionBoundary = contract::Boundary;
using BridgeTab = contract::Tab;

// A boundary that passes the runner's boundary and egress checks: verified egress to the SHA-256
// of "203.0.113.10", profile "profile-test", node SHA-256("fake-bridge-node"), proxy active,
// policy "tiktok-shop-br.v1" allowing "seller-br.example.com" and blocking nothing. The default
// of sessions and launches.
SessionBoundary PassingBoundary();

// A session as the fake holds it.
struct BridgeSession {
  std::string ID{};
  std::int64_t Account = 0;
  std::string URL = "about:blank";  // current_url
  std::string UploadDirectory{};    // left out of the JSON when empty
  SessionBoundary Boundary = PassingBoundary();
  std::vector<std::string> AllowedScripts{};  // script_sha256 values evaluate accepts
  // Served in turn by GET /v1/sessions/{session}; the last one repeats.
  std::vector<std::string> Statuses{"active"};
};

// One server-sent event; empty ID or Event lines are left out, Data may hold line feeds.
struct SessionEvent {
  std::string ID{};
  std::string Event{};
  std::string Data{};
};

class FakeBridge : public ScriptedService {
 public:
  static constexpr std::string_view kDefaultToken = "bridge-test-token";

  static constexpr std::string_view kManifest = "GET /v1/manifest";
  static constexpr std::string_view kLaunch = "POST /v1/accounts/{account}/launch";
  static constexpr std::string_view kSessions = "GET /v1/sessions";
  static constexpr std::string_view kSession = "GET /v1/sessions/{session}";
  static constexpr std::string_view kClose = "POST /v1/sessions/{session}/close";
  static constexpr std::string_view kAction = "POST /v1/sessions/{session}/{action}";
  static constexpr std::string_view kEvaluate = "POST /v1/sessions/{session}/evaluate";
  static constexpr std::string_view kScreenshot = "GET /v1/sessions/{session}/screenshot";
  static constexpr std::string_view kSnapshot = "POST /v1/sessions/{session}/snapshot";
  static constexpr std::string_view kEgress = "GET /v1/sessions/{session}/egress";
  static constexpr std::string_view kTabs = "GET /v1/sessions/{session}/tabs";
  static constexpr std::string_view kActivateTab =
      "POST /v1/sessions/{session}/tabs/{tab}/activate";
  static constexpr std::string_view kCloseTab = "POST /v1/sessions/{session}/tabs/{tab}/close";
  static constexpr std::string_view kUpload = "POST /v1/sessions/{session}/upload";
  static constexpr std::string_view kHandoff = "POST /v1/sessions/{session}/handoff";
  static constexpr std::string_view kResume = "POST /v1/sessions/{session}/resume";
  static constexpr std::string_view kInput = "POST /v1/sessions/{session}/input";
  static constexpr std::string_view kRecordingStart = "POST /v1/sessions/{session}/recording/start";
  static constexpr std::string_view kRecordingStop = "POST /v1/sessions/{session}/recording/stop";
  static constexpr std::string_view kRecordingEvents =
      "GET /v1/sessions/{session}/recording/events";
  static constexpr std::string_view kEvents = "GET /v1/sessions/{session}/events";
  static constexpr std::string_view kScreencast = "GET /v1/sessions/{session}/screencast";

  // The required capabilities, "isolated_chromium_profile", "tabs_v1", "snapshot_v1" and
  // "evaluate_hash" (contract/manifest.h); not "upload_v1".
  static std::vector<std::string> HealthyCapabilities();
  // Account 101, "operador" of store "Loja Teste", platform "tiktok_shop", region "BR",
  // launchable.
  static BridgeAccount DefaultAccount();

  explicit FakeBridge(std::string token = std::string(kDefaultToken));
  ~FakeBridge() override;

  // --- Manifest ------------------------------------------------------------------------------
  void SetConnected(bool connected);
  void SetCapabilities(std::vector<std::string> capabilities);
  void AddCapability(std::string capability);
  void SetAccounts(std::vector<BridgeAccount> accounts);
  void SetClientVersion(std::string version);

  // --- Sessions ------------------------------------------------------------------------------
  // The boundary given to sessions launched from now on (login_authorized still follows each
  // launch's allow_login).
  void SetLaunchBoundary(SessionBoundary boundary);
  // The statuses given to sessions launched from now on (at least one; default {"active"}).
  void SetLaunchStatuses(std::vector<std::string> statuses);
  // Opens a session as if it had been launched (one active tab at its URL).
  void AddSession(BridgeSession session);
  // Replaces the statuses an open session serves from its next read on.
  void SetSessionStatuses(std::string_view session, std::vector<std::string> statuses);
  // The open sessions' ids, in launch order.
  std::vector<std::string> OpenSessions() const;
  // The open session, as it is now; nullopt when it is not open.
  std::optional<BridgeSession> Session(std::string_view session) const;
  // The allowed-script list the session was launched with ({} when it is not open).
  std::vector<std::string> AllowedScripts(std::string_view session) const;

  // --- Page ----------------------------------------------------------------------------------
  // Computes the `result` of an evaluation that passed the checks. Runs on the request's thread,
  // without any lock of the fake held, so it may call back into the fake.
  using EvaluateFn = std::function<json::Value(const std::string& script)>;
  void OnEvaluate(EvaluateFn fn);
  void SetScreenshot(std::string png);
  void SetSnapshotText(std::string text);
  // Egress proofs report this observed address hash instead of the expected one ("" restores).
  void SetObservedExitIp(std::string sha256);
  // Replaces the tab list of an open session; its address follows the active tab.
  void SetTabs(std::string_view session, std::vector<BridgeTab> tabs);
  std::vector<BridgeTab> Tabs(std::string_view session) const;
  // Adds one entry to the session's recording ({"seq", "type", "data"}; the runner keeps the
  // data of entries of type "recording").
  void AddRecordingEvent(std::string_view session, std::int64_t seq, std::string type,
                         json::Value data);
  // The most entries one recording events page holds (at least 1).
  void SetRecordingPageSize(std::size_t entries);

  // The recorded requests of the action route for one action ("click", "navigate", ...).
  std::vector<RecordedRequest> Actions(std::string_view action) const;

  // --- Streams (queued per session until a stream takes them; each item is delivered once) --
  void PushEvent(std::string_view session, const SessionEvent& event);
  // Raw bytes for the event stream, for malformed-stream tests.
  void PushEventText(std::string_view session, std::string text);
  // Ends the event stream open now, or the next one, after the items queued before.
  void EndEvents(std::string_view session);
  // One "data: <base64>" frame.
  void PushFrame(std::string_view session, std::string_view image);
  void PushScreencastText(std::string_view session, std::string text);
  void EndScreencast(std::string_view session);

 private:
  struct SessionState {
    BridgeSession session;
    std::size_t served = 0;  // statuses served by GET /v1/sessions/{session}
    std::vector<BridgeTab> tabs;
  };
  enum class Feed { kEvents, kScreencast };
  struct RecordingEntry {
    std::string session;
    std::int64_t seq = 0;
    std::string type;
    json::Value data;
  };

  void AddRoutes();
  SessionState* FindLocked(std::string_view session);
  const SessionState* FindLocked(std::string_view session) const;
  std::string CurrentStatusLocked(const SessionState& s) const;
  void PushLocked(std::string_view session, Feed feed, std::optional<std::string> item);
  void Push(std::string_view session, Feed feed, std::optional<std::string> item);
  void ServeStream(const Context& ctx, const RecordedRequest& r, platform::HttpResponder& res,
                   Feed feed);

  Reply Manifest();
  Reply Launch(const RecordedRequest& r);
  Reply SessionList();
  Reply ReadSession(const RecordedRequest& r);
  Reply CloseSession(const RecordedRequest& r);
  Reply Action(const RecordedRequest& r);
  // The bridge's checks of an evaluate request; nullopt when it may be answered.
  std::optional<Reply> CheckEvaluate(const RecordedRequest& r);
  Reply Evaluate(const RecordedRequest& r);
  Reply Screenshot(const RecordedRequest& r);
  Reply Snapshot(const RecordedRequest& r);
  Reply Egress(const RecordedRequest& r);
  Reply TabList(const RecordedRequest& r);
  Reply ChangeTab(const RecordedRequest& r, bool close);
  Reply Upload(const RecordedRequest& r);
  Reply BeginHandoff(const RecordedRequest& r);
  Reply Ok(const RecordedRequest& r, std::string body);
  Reply RecordingEvents(const RecordedRequest& r);

  mutable std::mutex state_mu_;
  std::condition_variable feeds_cv_;  // notified on every push and when a stream's ctx ends
  // Everything below is guarded by state_mu_.
  bool connected_ = true;
  std::vector<std::string> capabilities_;
  std::vector<BridgeAccount> accounts_;
  std::string client_version_ = "fake-bridge-1.0";
  SessionBoundary launch_boundary_ = PassingBoundary();
  std::vector<std::string> launch_statuses_{"active"};
  std::vector<SessionState> sessions_;  // open sessions, in launch order
  std::uint64_t launches_ = 0;
  std::uint64_t handoffs_ = 0;
  EvaluateFn evaluate_;
  std::string screenshot_;
  std::string snapshot_text_;
  std::string observed_ip_;
  std::vector<RecordingEntry> recording_;
  std::size_t recording_page_size_ = 500;
  std::map<std::pair<std::string, Feed>, std::deque<std::optional<std::string>>>
      feeds_;  // nullopt ends the stream
};

}  // namespace vantorra::testing
