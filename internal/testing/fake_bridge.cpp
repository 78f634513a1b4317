#include "internal/testing/fake_bridge.h"

#include <algorithm>
#include <utility>

#include "internal/testing/fake_bridge_internal.h"

namespace vantorra::testing {

using detail::InvalidRequest;
using detail::kOkResult;
using detail::NotFound;
using detail::ParseInt;

namespace {

json::List<std::string> ListOf(const std::vector<std::string>& items) {
  json::List<std::string> out = json::List<std::string>::Empty();
  out.insert(out.end(), items.begin(), items.end());
  return out;
}

// The address of the first active tab, or "" when none is active.
std::string ActiveUrl(const std::vector<BridgeTab>& tabs) {
  for (const BridgeTab& t : tabs) {
    if (t.Active) return t.URL;
  }
  return {};
}

contract::SessionDocument SessionDocumentOf(const BridgeSession& s, const std::string& status) {
  return contract::SessionDocument{.UploadDirectory = s.UploadDirectory,
                                   .ID = s.ID,
                                   .Account = s.Account,
                                   .Status = status,
                                   .CurrentURL = s.URL,
                                   .Boundary = s.Boundary,
                                   .Ready = std::nullopt,
                                   .URL = std::nullopt};
}

Reply SessionReply(const BridgeSession& s, const std::string& status) {
  return Reply::Of(SessionDocumentOf(s, status));
}

}  // namespace

SessionBoundary PassingBoundary() {
  return SessionBoundary{
      .EgressRequired = true,
      .ExpectedIP = platform::Sha256Hex("203.0.113.10"),
      .LoginAuthorized = false,
      .Profile = "profile-test",
      .Node = platform::Sha256Hex("fake-bridge-node"),
      .Proxy = true,
      .Policy = BrowserPolicy{.Version = "tiktok-shop-br.v1",
                              .AllowedHosts = {"seller-br.example.com"},
                              .BlockedFragments = json::List<std::string>::Empty()},
  };
}

std::vector<std::string> FakeBridge::HealthyCapabilities() {
  std::vector<std::string> out(contract::kRequiredBridgeCapabilities.begin(),
                               contract::kRequiredBridgeCapabilities.end());
  for (std::string_view c : {contract::kChromiumProfileCapability, contract::kTabsCapability,
                             contract::kSnapshotCapability, contract::kEvaluateHashCapability}) {
    out.emplace_back(c);
  }
  return out;
}

BridgeAccount FakeBridge::DefaultAccount() {
  return BridgeAccount{.ID = 101,
                       .Name = "operador",
                       .StoreName = "Loja Teste",
                       .Platform = "tiktok_shop",
                       .Region = "BR",
                       .Launchable = true};
}

FakeBridge::FakeBridge(std::string token)
    : ScriptedService([&] {
        Options o;
        o.token = std::move(token);
        o.not_found_code = "route_not_found";
        o.body_rule = BodyRule::kJsonOrEmpty;
        o.invalid_body_code = "invalid_request";
        return o;
      }()),
      capabilities_(HealthyCapabilities()),
      accounts_{DefaultAccount()},
      screenshot_(OnePixelPng()),
      snapshot_text_("- main \"Seller Center\" [ref=e1]\n  - table \"Orders\" [ref=e2]\n") {
  AddRoutes();
}

FakeBridge::~FakeBridge() {
  Stop();
}

void FakeBridge::AddRoutes() {
  auto route = [this](std::string_view key, Reply (FakeBridge::*fn)(const RecordedRequest&)) {
    AddRoute(key, [this, fn](const RecordedRequest& r) { return (this->*fn)(r); });
  };
  AddRoute(kManifest, [this](const RecordedRequest&) { return Manifest(); });
  route(kLaunch, &FakeBridge::Launch);
  AddRoute(kSessions, [this](const RecordedRequest&) { return SessionList(); });
  route(kSession, &FakeBridge::ReadSession);
  route(kClose, &FakeBridge::CloseSession);
  route(kAction, &FakeBridge::Action);
  route(kEvaluate, &FakeBridge::Evaluate);
  AddGuard(kEvaluate, [this](const RecordedRequest& r) { return CheckEvaluate(r); });
  route(kScreenshot, &FakeBridge::Screenshot);
  route(kSnapshot, &FakeBridge::Snapshot);
  route(kEgress, &FakeBridge::Egress);
  route(kTabs, &FakeBridge::TabList);
  AddRoute(kActivateTab, [this](const RecordedRequest& r) { return ChangeTab(r, false); });
  AddRoute(kCloseTab, [this](const RecordedRequest& r) { return ChangeTab(r, true); });
  route(kUpload, &FakeBridge::Upload);
  route(kHandoff, &FakeBridge::BeginHandoff);
  AddRoute(kResume, [this](const RecordedRequest& r) { return Ok(r, R"({"owner":"agent"})"); });
  for (std::string_view key : {kInput, kRecordingStart, kRecordingStop}) {
    AddRoute(key, [this](const RecordedRequest& r) { return Ok(r, std::string(kOkResult)); });
  }
  route(kRecordingEvents, &FakeBridge::RecordingEvents);
  AddStreamRoute(
      kEvents, [this](const Context& ctx, const RecordedRequest& r, platform::HttpResponder& res) {
        ServeStream(ctx, r, res, Feed::kEvents);
      });
  AddStreamRoute(kScreencast, [this](const Context& ctx, const RecordedRequest& r,
                                     platform::HttpResponder& res) {
    ServeStream(ctx, r, res, Feed::kScreencast);
  });
}

// --- Model -----------------------------------------------------------------------------------

void FakeBridge::SetConnected(bool connected) {
  std::lock_guard lock(state_mu_);
  connected_ = connected;
}

void FakeBridge::SetCapabilities(std::vector<std::string> capabilities) {
  std::lock_guard lock(state_mu_);
  capabilities_ = std::move(capabilities);
}

void FakeBridge::AddCapability(std::string capability) {
  std::lock_guard lock(state_mu_);
  capabilities_.push_back(std::move(capability));
}

void FakeBridge::SetAccounts(std::vector<BridgeAccount> accounts) {
  std::lock_guard lock(state_mu_);
  accounts_ = std::move(accounts);
}

void FakeBridge::SetClientVersion(std::string version) {
  std::lock_guard lock(state_mu_);
  client_version_ = std::move(version);
}

void FakeBridge::SetLaunchBoundary(SessionBoundary boundary) {
  std::lock_guard lock(state_mu_);
  launch_boundary_ = std::move(boundary);
}

void FakeBridge::SetLaunchStatuses(std::vector<std::string> statuses) {
  if (statuses.empty()) statuses.emplace_back("active");
  std::lock_guard lock(state_mu_);
  launch_statuses_ = std::move(statuses);
}

void FakeBridge::AddSession(BridgeSession session) {
  if (session.Statuses.empty()) session.Statuses.emplace_back("active");
  SessionState state{.session = std::move(session), .served = 0, .tabs = {}};
  state.tabs.push_back(BridgeTab{
      .ID = "tab-1", .URL = state.session.URL, .Title = {}, .Active = true, .Opener = {}});
  std::lock_guard lock(state_mu_);
  sessions_.push_back(std::move(state));
}

void FakeBridge::SetSessionStatuses(std::string_view session, std::vector<std::string> statuses) {
  if (statuses.empty()) statuses.emplace_back("active");
  std::lock_guard lock(state_mu_);
  if (SessionState* s = FindLocked(session)) {
    s->session.Statuses = std::move(statuses);
    s->served = 0;
  }
}

std::vector<std::string> FakeBridge::OpenSessions() const {
  std::lock_guard lock(state_mu_);
  std::vector<std::string> out;
  for (const SessionState& s : sessions_)
    out.push_back(s.session.ID);
  return out;
}

std::optional<BridgeSession> FakeBridge::Session(std::string_view session) const {
  std::lock_guard lock(state_mu_);
  const SessionState* s = FindLocked(session);
  if (!s) return std::nullopt;
  return s->session;
}

std::vector<std::string> FakeBridge::AllowedScripts(std::string_view session) const {
  std::lock_guard lock(state_mu_);
  const SessionState* s = FindLocked(session);
  return s ? s->session.AllowedScripts : std::vector<std::string>{};
}

void FakeBridge::OnEvaluate(EvaluateFn fn) {
  EvaluateFn old;  // destroyed after the lock is released
  std::lock_guard lock(state_mu_);
  old = std::exchange(evaluate_, std::move(fn));
}

void FakeBridge::SetScreenshot(std::string png) {
  std::lock_guard lock(state_mu_);
  screenshot_ = std::move(png);
}

void FakeBridge::SetSnapshotText(std::string text) {
  std::lock_guard lock(state_mu_);
  snapshot_text_ = std::move(text);
}

void FakeBridge::SetObservedExitIp(std::string sha256) {
  std::lock_guard lock(state_mu_);
  observed_ip_ = std::move(sha256);
}

void FakeBridge::SetTabs(std::string_view session, std::vector<BridgeTab> tabs) {
  std::lock_guard lock(state_mu_);
  if (SessionState* s = FindLocked(session)) {
    s->tabs = std::move(tabs);
    if (std::string url = ActiveUrl(s->tabs); !url.empty()) s->session.URL = url;
  }
}

std::vector<BridgeTab> FakeBridge::Tabs(std::string_view session) const {
  std::lock_guard lock(state_mu_);
  const SessionState* s = FindLocked(session);
  return s ? s->tabs : std::vector<BridgeTab>{};
}

void FakeBridge::AddRecordingEvent(std::string_view session, std::int64_t seq, std::string type,
                                   json::Value data) {
  std::lock_guard lock(state_mu_);
  recording_.push_back(RecordingEntry{.session = std::string(session),
                                      .seq = seq,
                                      .type = std::move(type),
                                      .data = std::move(data)});
}

std::vector<RecordedRequest> FakeBridge::Actions(std::string_view action) const {
  std::vector<RecordedRequest> out;
  for (RecordedRequest& r : Requests(kAction)) {
    if (r.Param("action") == action) out.push_back(std::move(r));
  }
  return out;
}

FakeBridge::SessionState* FakeBridge::FindLocked(std::string_view session) {
  for (SessionState& s : sessions_) {
    if (s.session.ID == session) return &s;
  }
  return nullptr;
}

const FakeBridge::SessionState* FakeBridge::FindLocked(std::string_view session) const {
  for (const SessionState& s : sessions_) {
    if (s.session.ID == session) return &s;
  }
  return nullptr;
}

std::string FakeBridge::CurrentStatusLocked(const SessionState& s) const {
  const std::vector<std::string>& statuses = s.session.Statuses;
  if (statuses.empty()) return "active";
  std::size_t last_served = s.served == 0 ? 0 : s.served - 1;
  return statuses[std::min(last_served, statuses.size() - 1)];
}

// --- Routes ----------------------------------------------------------------------------------

Reply FakeBridge::Manifest() {
  std::lock_guard lock(state_mu_);
  contract::Manifest manifest{.Connected = connected_,
                              .Capabilities = ListOf(capabilities_),
                              .Accounts = json::List<BridgeAccount>::Empty(),
                              .ClientVersion = client_version_};
  manifest.Accounts.insert(manifest.Accounts.end(), accounts_.begin(), accounts_.end());
  return Reply::Of(manifest);
}

Reply FakeBridge::Launch(const RecordedRequest& r) {
  contract::LaunchRequest launch;
  if (!json::Bind(r.json_body, launch)) return InvalidRequest();
  std::optional<std::int64_t> account = ParseInt(r.Param("account"));
  if (!account) return NotFound();

  std::lock_guard lock(state_mu_);
  auto known = std::find_if(accounts_.begin(), accounts_.end(),
                            [&](const BridgeAccount& a) { return a.ID == *account; });
  if (known == accounts_.end()) return NotFound();
  if (!known->Launchable) return Reply::Error(409, "conflict");
  for (const SessionState& s : sessions_) {
    if (s.session.Account == *account) return Reply::Error(409, "account_session_exists");
  }
  BridgeSession session{
      .ID = "session-" + std::to_string(++launches_),
      .Account = *account,
      .URL = "about:blank",
      .UploadDirectory = {},
      .Boundary = launch_boundary_,
      .AllowedScripts = {launch.AllowedScripts.begin(), launch.AllowedScripts.end()},
      .Statuses = launch_statuses_};
  session.Boundary.LoginAuthorized = launch.AllowLogin;
  SessionState state{.session = std::move(session), .served = 0, .tabs = {}};
  state.tabs.push_back(BridgeTab{
      .ID = "tab-1", .URL = state.session.URL, .Title = {}, .Active = true, .Opener = {}});
  sessions_.push_back(std::move(state));
  const SessionState& opened = sessions_.back();
  return SessionReply(opened.session, opened.session.Statuses.front());
}

Reply FakeBridge::SessionList() {
  std::lock_guard lock(state_mu_);
  contract::SessionListDocument list{.Sessions = json::List<contract::SessionDocument>::Empty()};
  for (const SessionState& s : sessions_) {
    list.Sessions.push_back(SessionDocumentOf(s.session, CurrentStatusLocked(s)));
  }
  return Reply::Of(list);
}

Reply FakeBridge::ReadSession(const RecordedRequest& r) {
  std::lock_guard lock(state_mu_);
  SessionState* s = FindLocked(r.Param("session"));
  if (!s) return NotFound();
  const std::vector<std::string>& statuses = s->session.Statuses;
  std::string status = statuses[std::min(s->served, statuses.size() - 1)];
  ++s->served;
  return SessionReply(s->session, status);
}

Reply FakeBridge::CloseSession(const RecordedRequest& r) {
  {
    std::lock_guard lock(state_mu_);
    auto it = std::find_if(sessions_.begin(), sessions_.end(), [&](const SessionState& s) {
      return s.session.ID == r.Param("session");
    });
    if (it == sessions_.end()) return NotFound();
    sessions_.erase(it);
  }
  feeds_cv_.notify_all();  // open streams of the session end
  return Reply::JsonText(std::string(kOkResult));
}

}  // namespace vantorra::testing
