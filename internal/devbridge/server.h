// The development browser bridge: the bridge API under "/v1/" on 127.0.0.1, backed by one
// headless Chromium (internal/chromium) per launched session, each with its own fresh profile.
// Pages come only from a local sites folder (sites.h); there is no proxy, and the egress proof
// it gives is synthetic: it is for development and tests, never for real stores.
//
//   Result<std::unique_ptr<Server>> s = Server::Start({.sites = "testdata/sites", .token = t});
//   Client bridge = *NewClient("http://127.0.0.1:" + std::to_string((*s)->Port()), t, true);
//   ...
//   (*s)->Shutdown(ctx);                 // or its destructor
//
// Every request must name the exact Host "127.0.0.1:<port>" (the bound address, else 403
// "invalid_host", before anything else is looked at), as every local service checks it, so a
// page that rebinds a name of its own to 127.0.0.1 cannot reach the bridge.
// Routes (every request needs "Authorization: Bearer <token>", else 401 "unauthorized"):
//   GET  /v1/manifest                    connected, client_version, capabilities, accounts
//   POST /v1/accounts/{a}/launch         a session (404 not_found, 409 conflict when not
//                                        launchable, 409 account_session_exists)
//   GET  /v1/sessions, /v1/sessions/{s}  the open sessions, one session
//   POST /v1/sessions/{s}/close          {"result":{"ok":true}}; the browser and profile go
//   POST /v1/sessions/{s}/navigate       url (about:blank or a sites host over https, without a
//                                        blocked fragment, else 403 navigation_blocked), new_tab
//   POST /v1/sessions/{s}/click, /type   ref or selector (type: text, clear); {"result":{"ok":
//                                        false}} when the element is missing or unusable
//   POST /v1/sessions/{s}/evaluate       script, script_sha256 (409 script_hash_mismatch, 403
//                                        script_hash_not_allowed); {"result": value}
//   GET  /v1/sessions/{s}/screenshot     content_type "image/png", data_base64
//   POST /v1/sessions/{s}/snapshot       session_id, url, title, text (outline.h)
//   GET  /v1/sessions/{s}/egress         the synthetic proof
//   GET  /v1/sessions/{s}/tabs; POST .../tabs/{t}/activate, .../tabs/{t}/close
//                                        the tab list (404 tab_not_found, 409 last_tab)
//   POST /v1/sessions/{s}/upload         selector or ref, files [{path, sha256}]
//   POST /v1/sessions/{s}/handoff        reason, mode "relay", ttl_seconds (1 to 3600):
//                                        {"owner":"agent","handoff":{...}}; 409 handoff_active
//                                        while one is open; "local_window" is refused (409
//                                        capability_unavailable: the browser has no window)
//   POST /v1/sessions/{s}/resume         handoff_id: {"owner":"agent","handoff":{...}}; 409
//                                        conflict unless that handoff is open
//   POST /v1/sessions/{s}/input          handoff_id, events (input.h): dispatched to the page
//                                        through the DevTools input domain; the first input
//                                        makes the person the owner; 409 conflict unless that
//                                        handoff is open
//   POST /v1/sessions/{s}/recording/start  capture_values, frames ("all", "main"), max_events
//                                        (1 to 5000; 0 is 5000); /recording/stop
//   GET  /v1/sessions/{s}/recording/events?after=N  {"events":[{seq, type "recording", data}]}
//                                        after N, at most 500 (handoff.h, Recorder)
//   GET  /v1/sessions/{s}/events         server-sent events (handoff.h, SessionHandoff), from
//                                        Last-Event-ID or from the current handoff's start
//   GET  /v1/sessions/{s}/screencast     server-sent "frame" events, a JPEG each (409 conflict
//                                        while another screencast of the session runs)
// While a person owns a session, the agent's own page actions (navigate, click, type, evaluate,
// upload, tab activate and close) are refused with 409 session_human_owned; reads and close are
// not. A handoff ends at its time to live: "handoff_expired", and the agent owns the session
// again.
// Refusals are {"error": code} with the bridge contract's codes; a "detail" member may name the
// internal cause (never page content). Unknown routes: 404 route_not_found; an unknown session:
// 404 not_found; a session whose browser died: 409 session_not_ready (its status is "failed");
// an operation that ran out of time: 504 timeout. Launches and closes are logged with their
// session id and account; no request, reply, page content or token ever is.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "contract/manifest.h"
#include "contract/session.h"
#include "internal/chromium/browser.h"
#include "internal/platform/context.h"
#include "internal/platform/error.h"
#include "internal/platform/http_server.h"
#include "internal/platform/json_binding.h"

namespace vantorra::devbridge {

namespace json = platform::json;
using platform::Context;
using platform::Result;

// One store account of the manifest (the bridge contract's record).
using Account = contract::ManifestAccount;

// The one account offered without --accounts: a TikTok Shop Brazil demo store (id 1).
std::vector<Account> DefaultAccounts();

// Reads an accounts file: a JSON object whose `accounts` member lists accounts in the manifest's
// shape; an account without `launchable` is launchable. Codes: "accounts_unreadable" (cannot be
// read), "accounts_invalid" (not such a document, an empty list, an id below 1 or listed twice).
Result<std::vector<Account>> ReadAccounts(const std::string& path);

// The capabilities the manifest lists (contract/manifest.h): the ones the runner requires (the
// egress capabilities are listed for it to work with development sessions, whose egress is
// synthetic), the Chromium profile, tabs, snapshots, hashed evaluation and uploads.
std::vector<std::string> Capabilities();

// The version the manifest reports: "devbridge/" and the release version.
std::string ClientVersion();

// Whether a session may navigate to `url`: "about:blank", or "https" without user information
// or a port other than 443 on one of `hosts` (compared in lower case).
bool NavigationAllowed(std::string_view url, const std::vector<std::string>& hosts);

// Whether `url` contains one of the non-empty `fragments`, compared in lower case, in the address
// as given or percent-decoded: the rule of the boundary's blocked_url_fragments.
bool NavigationBlocked(std::string_view url, const std::vector<std::string>& fragments);

struct Options {
  std::filesystem::path sites{};  // one folder per host (sites.h); at least one host
  std::string listen = "127.0.0.1:0";
  std::string token{};  // the bearer token every request must carry; not empty
  std::vector<Account> accounts = DefaultAccounts();
  // The browser of each session; `sites` above replaces its sites folder.
  chromium::LaunchOptions browser{};
  // The blocked URL fragments of every session's browser policy; a navigation to an address
  // that contains one is refused (403 navigation_blocked). None by default.
  std::vector<std::string> blocked_fragments{};
  // Limits of one launch and of one other browser operation (below the runner's 20 s).
  platform::Clock::duration launch_timeout = std::chrono::seconds(60);
  platform::Clock::duration action_timeout = std::chrono::seconds(15);
  // How long the egress proofs are valid.
  std::chrono::seconds egress_validity{25};
  // How long one second of a handoff's ttl_seconds lasts (tests shorten it).
  platform::Clock::duration handoff_second = std::chrono::seconds(1);
};

// A reply of the bridge: its status and JSON body (requests.h).
struct HttpReply;

class Server {
 public:
  // Checks the options, reads the sites' hosts, binds `listen` and starts serving. Codes:
  // "devbridge_options_invalid" (empty token, no accounts), "sites_unreadable", "sites_empty"
  // (no host folder), and the codes of HttpServer::Listen and Serve.
  static Result<std::unique_ptr<Server>> Start(Options options);

  // Shutdown with a 5-second grace period.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t Port() const;
  std::string Address() const;  // "127.0.0.1:<port>"
  const std::vector<std::string>& Hosts() const { return hosts_; }

  // Closes every session (their pending operations fail at once), refuses new launches, then
  // shuts the HTTP server down gracefully within `ctx`. Idempotent.
  Result<void> Shutdown(const Context& ctx);

 private:
  struct Session;
  using Reply = HttpReply;

  Server(Options options, std::vector<std::string> hosts, std::string node_fingerprint);

  void handle(const Context& ctx, const platform::HttpRequest& req, platform::HttpResponder& res);
  // The reply to `req`; nullopt when its handler answered on `res` itself (the streams).
  std::optional<Reply> route(const Context& ctx, const platform::HttpRequest& req,
                             platform::HttpResponder& res);
  Reply manifest();
  Reply launch(const Context& ctx, std::string_view account, const std::string& body);
  Reply sessionList(const Context& ctx);
  Reply readSession(const Context& ctx, Session& s);
  Reply closeSession(const std::string& id);
  Reply navigate(const Context& ctx, Session& s, const std::string& body);
  Reply elementAction(const Context& ctx, Session& s, std::string_view action,
                      const std::string& body);
  Reply evaluate(const Context& ctx, Session& s, const std::string& body);
  Reply screenshot(const Context& ctx, Session& s);
  Reply snapshot(const Context& ctx, Session& s);
  Reply egress(Session& s);
  Reply tabs(const Context& ctx, Session& s, std::string_view tab, std::string_view action);
  Reply upload(const Context& ctx, Session& s, const std::string& body);
  // handoff_handlers.cpp
  Reply handoff(const Context& ctx, Session& s, const std::string& body);
  Reply resume(Session& s, const std::string& body);
  Reply input(const Context& ctx, Session& s, const std::string& body);
  Reply recordingStart(const Context& ctx, Session& s, const std::string& body);
  Reply recordingStop(Session& s);
  Reply recordingEvents(Session& s, std::string_view query);
  void events(const Context& ctx, Session& s, const platform::HttpRequest& req,
              platform::HttpResponder& res);
  void screencast(const Context& ctx, Session& s, platform::HttpResponder& res);
  // Follows the session's navigations for its recording and its handoff.
  void watchNavigations(Session& s);
  // 409 session_human_owned while a person owns the session: the refusal of the agent's own
  // page actions, made with the session's browser lock held, so that none starts after the
  // person took over.
  static std::optional<Reply> refuseWhileHuman(Session& s);

  std::shared_ptr<Session> find(const std::string& id);
  // The session document of `s`; refreshes its last URL from the active tab while it is alive.
  contract::SessionDocument sessionDocument(const Context& ctx, Session& s);

  const Options options_;
  const std::vector<std::string> hosts_;
  const std::string node_fingerprint_;  // stands for this machine in boundaries and proofs
  std::unique_ptr<platform::HttpServer> http_;
  std::string host_;  // the one Host a request may name: the bound address

  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;  // guarded by mu_
  std::set<std::int64_t> launching_;  // accounts with a launch in progress; guarded by mu_
  bool stopping_ = false;             // guarded by mu_
};

}  // namespace vantorra::devbridge
