#include "internal/testing/fake_bridge.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <utility>

#include "contract/evaluate.h"
#include "contract/upload.h"
#include "internal/platform/encoding.h"
#include "internal/platform/time.h"

namespace vantorra::testing {

namespace {

constexpr std::string_view kOkResult = R"({"result":{"ok":true}})";

Reply NotFound() {
  return Reply::Error(404, "not_found");
}
Reply InvalidRequest() {
  return Reply::Error(400, "invalid_request");
}

Reply Encoded(const Result<std::string>& text) {
  if (!text) return Reply::Error(500, "fake_encoding_failed");
  return Reply::JsonText(*text);
}

// The text member `key` of an object body; nullptr when absent or not text.
const std::string* TextMember(const json::Value& body, std::string_view key) {
  const json::Value* v = body.Find(key);
  return v && v->IsString() ? &v->AsString() : nullptr;
}

std::optional<std::int64_t> ParseInt(std::string_view text) {
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return out;
}

json::List<std::string> ListOf(const std::vector<std::string>& items) {
  json::List<std::string> out = json::List<std::string>::Empty();
  out.insert(out.end(), items.begin(), items.end());
  return out;
}

Reply TabReply(const std::vector<BridgeTab>& tabs, std::string closed) {
  contract::TabList body{
      .ActiveTabID = {}, .ClosedTabID = std::move(closed), .Tabs = json::List<BridgeTab>::Empty()};
  for (const BridgeTab& t : tabs) {
    if (t.Active && body.ActiveTabID.empty()) body.ActiveTabID = t.ID;
    body.Tabs.push_back(t);
  }
  return Reply::Of(body);
}

// The address of the first active tab, or "" when none is active.
std::string ActiveUrl(const std::vector<BridgeTab>& tabs) {
  for (const BridgeTab& t : tabs) {
    if (t.Active) return t.URL;
  }
  return {};
}

std::string EventText(const SessionEvent& e) {
  std::string out;
  if (!e.ID.empty()) out += "id: " + e.ID + "\n";
  if (!e.Event.empty()) out += "event: " + e.Event + "\n";
  std::string_view data = e.Data;
  for (;;) {
    std::size_t lf = data.find('\n');
    out += "data: ";
    out += data.substr(0, lf);
    out += '\n';
    if (lf == std::string_view::npos) break;
    data.remove_prefix(lf + 1);
  }
  out += '\n';
  return out;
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
  route(kActivateTab, &FakeBridge::ActivateTab);
  route(kCloseTab, &FakeBridge::CloseTab);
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

namespace {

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

Reply FakeBridge::Action(const RecordedRequest& r) {
  std::lock_guard lock(state_mu_);
  SessionState* s = FindLocked(r.Param("session"));
  if (!s) return NotFound();
  if (r.Param("action") == "navigate") {
    const std::string* url = TextMember(r.json_body, "url");
    if (!url) return InvalidRequest();
    s->session.URL = *url;
    for (BridgeTab& t : s->tabs) {
      if (t.Active) t.URL = *url;
    }
  }
  return Reply::JsonText(std::string(kOkResult));
}

std::optional<Reply> FakeBridge::CheckEvaluate(const RecordedRequest& r) {
  contract::EvaluateRequest request;
  if (!json::Bind(r.json_body, request) || !request.Script || !request.SHA256) {
    return InvalidRequest();
  }
  std::lock_guard lock(state_mu_);
  const SessionState* s = FindLocked(r.Param("session"));
  if (!s) return NotFound();
  if (Result<void> ok = contract::CheckEvaluate(request, s->session.AllowedScripts); !ok) {
    return Reply::Error(contract::EvaluateRefusalStatus(ok.error()), ok.error().code());
  }
  return std::nullopt;
}

// Runs after CheckEvaluate passed.
Reply FakeBridge::Evaluate(const RecordedRequest& r) {
  const std::string* script = TextMember(r.json_body, "script");
  if (!script) return InvalidRequest();
  EvaluateFn fn;
  {
    std::lock_guard lock(state_mu_);
    if (!FindLocked(r.Param("session"))) return NotFound();
    fn = evaluate_;
  }
  json::Value result = fn ? fn(*script) : json::Value();
  std::string out = "{\"result\":";
  json::AppendValue(out, result);
  out += '}';
  return Reply::JsonText(std::move(out));
}

Reply FakeBridge::Screenshot(const RecordedRequest& r) {
  std::lock_guard lock(state_mu_);
  if (!FindLocked(r.Param("session"))) return NotFound();
  json::OrderedObject o;
  o.Add("content_type", std::string("image/png"))
      .Add("data_base64", platform::Base64Encode(screenshot_));
  return Encoded(o.Encode());
}

Reply FakeBridge::Snapshot(const RecordedRequest& r) {
  std::lock_guard lock(state_mu_);
  const SessionState* s = FindLocked(r.Param("session"));
  if (!s) return NotFound();
  json::OrderedObject o;
  o.Add("session_id", s->session.ID)
      .Add("url", s->session.URL)
      .Add("title", std::string())
      .Add("text", snapshot_text_);
  return Encoded(o.Encode());
}

Reply FakeBridge::Egress(const RecordedRequest& r) {
  std::lock_guard lock(state_mu_);
  const SessionState* s = FindLocked(r.Param("session"));
  if (!s) return NotFound();
  const SessionBoundary& b = s->session.Boundary;
  platform::Time now = platform::Time::Now();
  return Reply::Of(contract::EgressProof{
      .Session = s->session.ID,
      .Node = b.Node,
      .Profile = b.Profile,
      .ExpectedIP = b.ExpectedIP,
      .ObservedIP = observed_ip_.empty() ? b.ExpectedIP : observed_ip_,
      .Checked = now,
      .Expires = now.Add(std::chrono::seconds(20)),
      .Probe = std::string(contract::kEgressProbe),
  });
}

Reply FakeBridge::TabList(const RecordedRequest& r) {
  std::lock_guard lock(state_mu_);
  const SessionState* s = FindLocked(r.Param("session"));
  if (!s) return NotFound();
  return TabReply(s->tabs, {});
}

Reply FakeBridge::ActivateTab(const RecordedRequest& r) {
  std::lock_guard lock(state_mu_);
  SessionState* s = FindLocked(r.Param("session"));
  if (!s) return NotFound();
  std::string tab = r.Param("tab");
  auto it =
      std::find_if(s->tabs.begin(), s->tabs.end(), [&](const BridgeTab& t) { return t.ID == tab; });
  if (it == s->tabs.end()) return Reply::Error(404, "tab_not_found");
  for (BridgeTab& t : s->tabs)
    t.Active = t.ID == tab;
  s->session.URL = it->URL;
  return TabReply(s->tabs, {});
}

Reply FakeBridge::CloseTab(const RecordedRequest& r) {
  std::lock_guard lock(state_mu_);
  SessionState* s = FindLocked(r.Param("session"));
  if (!s) return NotFound();
  std::string tab = r.Param("tab");
  auto it =
      std::find_if(s->tabs.begin(), s->tabs.end(), [&](const BridgeTab& t) { return t.ID == tab; });
  if (it == s->tabs.end()) return Reply::Error(404, "tab_not_found");
  if (s->tabs.size() == 1) return Reply::Error(409, "last_tab");
  bool was_active = it->Active;
  std::string opener = it->Opener.value_or(std::string());
  s->tabs.erase(it);
  if (was_active) {
    auto next = std::find_if(s->tabs.begin(), s->tabs.end(),
                             [&](const BridgeTab& t) { return t.ID == opener; });
    if (next == s->tabs.end()) next = s->tabs.begin();
    next->Active = true;
    s->session.URL = next->URL;
  }
  return TabReply(s->tabs, tab);
}

Reply FakeBridge::Upload(const RecordedRequest& r) {
  contract::UploadRequest request;
  if (!json::Bind(r.json_body, request) || request.Files.IsNull()) return InvalidRequest();
  contract::UploadReceipt receipt{
      .Session = r.Param("session"),
      .Received = {.Selected = static_cast<std::int64_t>(request.Files.size()),
                   .SHA256 = json::List<std::string>::Empty()}};
  for (const contract::UploadFile& f : request.Files) {
    if (f.SHA256.empty()) return InvalidRequest();
    receipt.Received.SHA256.push_back(f.SHA256);
  }
  std::lock_guard lock(state_mu_);
  if (!FindLocked(r.Param("session"))) return NotFound();
  return Reply::Of(receipt);
}

Reply FakeBridge::BeginHandoff(const RecordedRequest& r) {
  const std::string* reason = TextMember(r.json_body, "reason");
  const std::string* mode = TextMember(r.json_body, "mode");
  std::int64_t ttl = 300;
  if (const json::Value* v = r.json_body.Find("ttl_seconds");
      v && v->kind() == json::Value::Kind::kInt) {
    ttl = v->AsInt();
  }
  std::lock_guard lock(state_mu_);
  if (!FindLocked(r.Param("session"))) return NotFound();
  platform::Time now = platform::Time::Now();
  json::OrderedObject handoff;
  handoff.Add("id", "handoff-" + std::to_string(++handoffs_))
      .Add("reason", reason ? *reason : std::string())
      .Add("mode", mode ? *mode : std::string())
      .Add("since", now)
      .Add("expires_at", now.Add(std::chrono::seconds(ttl)));
  Result<std::string> inner = handoff.Encode();
  if (!inner) return Reply::Error(500, "fake_encoding_failed");
  return Reply::JsonText(R"({"owner":"human","handoff":)" + *inner + "}");
}

Reply FakeBridge::Ok(const RecordedRequest& r, std::string body) {
  std::lock_guard lock(state_mu_);
  if (!FindLocked(r.Param("session"))) return NotFound();
  return Reply::JsonText(std::move(body));
}

Reply FakeBridge::RecordingEvents(const RecordedRequest& r) {
  std::int64_t after = 0;
  if (std::optional<std::string> q = r.Query("after")) {
    std::optional<std::int64_t> parsed = ParseInt(*q);
    if (!parsed) return InvalidRequest();
    after = *parsed;
  }
  std::lock_guard lock(state_mu_);
  std::string session = r.Param("session");
  if (!FindLocked(session)) return NotFound();
  json::Array events;
  for (const RecordingEntry& e : recording_) {
    if (e.session != session || e.seq <= after) continue;
    if (events.size() == 100) break;
    events.emplace_back(
        json::Object{{"seq", json::Value(e.seq)}, {"type", json::Value(e.type)}, {"data", e.data}});
  }
  return Reply::Json(json::Value(json::Object{{"events", json::Value(std::move(events))}}));
}

// --- Streams ---------------------------------------------------------------------------------

void FakeBridge::PushLocked(std::string_view session, Feed feed, std::optional<std::string> item) {
  feeds_[{std::string(session), feed}].push_back(std::move(item));
}

void FakeBridge::Push(std::string_view session, Feed feed, std::optional<std::string> item) {
  {
    std::lock_guard lock(state_mu_);
    PushLocked(session, feed, std::move(item));
  }
  feeds_cv_.notify_all();
}

void FakeBridge::PushEvent(std::string_view session, const SessionEvent& event) {
  Push(session, Feed::kEvents, EventText(event));
}

void FakeBridge::PushEventText(std::string_view session, std::string text) {
  Push(session, Feed::kEvents, std::move(text));
}

void FakeBridge::EndEvents(std::string_view session) {
  Push(session, Feed::kEvents, std::nullopt);
}

void FakeBridge::PushFrame(std::string_view session, std::string_view image) {
  Push(session, Feed::kScreencast, "data: " + platform::Base64Encode(image) + "\n\n");
}

void FakeBridge::PushScreencastText(std::string_view session, std::string text) {
  Push(session, Feed::kScreencast, std::move(text));
}

void FakeBridge::EndScreencast(std::string_view session) {
  Push(session, Feed::kScreencast, std::nullopt);
}

void FakeBridge::ServeStream(const Context& ctx, const RecordedRequest& r,
                             platform::HttpResponder& res, Feed feed) {
  std::string session = r.Param("session");
  {
    std::lock_guard lock(state_mu_);
    if (!FindLocked(session)) {
      Reply refusal = NotFound();
      (void)res.Send(refusal.status, refusal.content_type, refusal.body);
      return;
    }
  }
  res.Header().Set("Cache-Control", "no-cache");
  if (!res.StartStream(200, "text/event-stream")) return;

  // Declared before the lock, so destroyed after it is released: the callback takes state_mu_.
  platform::DoneHook wake = ctx.OnDone([this] {
    { std::lock_guard lock(state_mu_); }
    feeds_cv_.notify_all();
  });
  std::unique_lock lock(state_mu_);
  std::deque<std::optional<std::string>>& items = feeds_[{session, feed}];
  for (;;) {
    feeds_cv_.wait(lock, [&] { return ctx.Done() || !items.empty() || !FindLocked(session); });
    if (ctx.Done() || items.empty()) return;  // stopped, client gone, or session closed
    std::optional<std::string> item = std::move(items.front());
    items.pop_front();
    if (!item) return;
    lock.unlock();
    bool written = res.Write(*item).has_value();
    lock.lock();
    if (!written) return;
  }
}

}  // namespace vantorra::testing
