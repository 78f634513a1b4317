#include "internal/devbridge/server.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>

#include "contract/evaluate.h"
#include "contract/tabs.h"
#include "contract/upload.h"
#include "internal/chromium/sites.h"
#include "internal/devbridge/outline.h"
#include "internal/platform/crypto.h"
#include "internal/platform/encoding.h"
#include "internal/platform/local_service.h"
#include "internal/platform/log.h"
#include "internal/platform/time.h"
#include "internal/platform/url.h"
#include "internal/platform/version.h"

namespace vantorra::devbridge {

namespace fs = std::filesystem;
using platform::Error;
using platform::Fail;

namespace {

// The policy version of development sessions, and the exit address their synthetic proofs
// name: nothing leaves the machine, so the loopback address stands for it.
constexpr std::string_view kPolicyVersion = "devbridge.v1";
constexpr std::string_view kSyntheticExitAddress = "127.0.0.1";
constexpr std::string_view kNotice =
    "development bridge for development and tests only: no proxy and no egress guarantee; its "
    "egress proofs are synthetic";

constexpr std::uintmax_t kMaxUploadBytes = std::uintmax_t{64} << 20;
constexpr std::size_t kMaxBodyBytes = std::size_t{8} << 20;

// --- Request records -------------------------------------------------------------------------
// The bodies only this bridge reads. The launch, evaluate and upload requests and every reply the
// runner reads are the bridge contract's records (contract/), so both sides share one wire shape.

struct NavigateBody {
  std::string URL{};
  bool NewTab = false;
};
constexpr auto jsonFields(json::Tag<NavigateBody>) {
  using json::Field;
  using R = NavigateBody;
  return json::Fields(Field{"url", &R::URL}, Field{"new_tab", &R::NewTab});
}

struct ElementBody {
  std::string Ref{};
  std::string Selector{};
  std::string Text{};
  bool Clear = false;
};
constexpr auto jsonFields(json::Tag<ElementBody>) {
  using json::Field;
  using R = ElementBody;
  return json::Fields(Field{"ref", &R::Ref}, Field{"selector", &R::Selector},
                      Field{"text", &R::Text}, Field{"clear", &R::Clear});
}

struct AccountsFile {
  json::List<json::Value> Accounts{};  // each in the manifest's shape (Account)
};
constexpr auto jsonFields(json::Tag<AccountsFile>) {
  return json::Fields(json::Field{"accounts", &AccountsFile::Accounts});
}

// Whether an entry of the accounts file names `launchable` at all: one absent is true here,
// where the manifest's reading takes it as false.
struct LaunchableMember {
  std::optional<bool> Launchable{};
};
constexpr auto jsonFields(json::Tag<LaunchableMember>) {
  return json::Fields(json::Field{"launchable", &LaunchableMember::Launchable});
}

json::List<std::string> ListOf(const std::vector<std::string>& items) {
  json::List<std::string> out = json::List<std::string>::Empty();
  out.insert(out.end(), items.begin(), items.end());
  return out;
}

template <class T>
Result<T> Decode(const std::string& body) {
  return json::Read<T>(body.empty() ? std::string_view("{}") : std::string_view(body));
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Result<std::string> RandomId(std::string_view prefix) {
  Result<std::string> bytes = platform::RandomBytes(8);
  if (!bytes) return Fail(bytes.error());
  return std::string(prefix) + platform::HexEncode(*bytes);
}

// A child context limited to `timeout`, released when the scope ends.
class ScopedTimeout {
 public:
  ScopedTimeout(const Context& parent, platform::Clock::duration timeout)
      : limited_(platform::WithTimeout(parent, timeout)) {}
  ~ScopedTimeout() { limited_.cancel(); }
  ScopedTimeout(const ScopedTimeout&) = delete;
  ScopedTimeout& operator=(const ScopedTimeout&) = delete;
  const Context& ctx() const { return limited_.ctx; }

 private:
  platform::WithCancelResult limited_;
};

Result<chromium::Element> ElementOf(const std::string& ref, const std::string& selector) {
  if (ref.empty() == selector.empty()) return Fail("invalid_request", "ref_or_selector");
  if (!selector.empty()) return chromium::Element::BySelector(selector);
  std::optional<std::int64_t> node = ParseRef(ref);
  if (!node) return Fail("invalid_request", "ref_invalid");
  return chromium::Element::ByNode(*node);
}

bool Authorized(const platform::HttpRequest& req, std::string_view token) {
  if (req.headers.Count("Authorization") != 1) return false;
  std::string_view value = *req.headers.Get("Authorization");
  constexpr std::string_view kScheme = "Bearer ";
  if (value.substr(0, kScheme.size()) != kScheme) return false;
  return platform::ConstantTimeEqual(value.substr(kScheme.size()), token);
}

std::optional<std::int64_t> ParseAccountId(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size() || id < 0) return std::nullopt;
  return id;
}

Result<std::string> ReadSmallFile(const fs::path& path, std::uintmax_t limit) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return Fail("file_unreadable");
  std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size > limit) return Fail("file_unreadable");
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("file_unreadable");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Fail("file_unreadable");
  return text;
}

}  // namespace

// --- Public helpers ----------------------------------------------------------------------------

std::vector<Account> DefaultAccounts() {
  return {Account{.ID = 1,
                  .Name = "demo",
                  .StoreName = "Loja Demo",
                  .Platform = "tiktok_shop",
                  .Region = "BR",
                  .Launchable = true}};
}

Result<std::vector<Account>> ReadAccounts(const std::string& path) {
  Result<std::string> text = ReadSmallFile(path, std::uintmax_t{1} << 20);
  if (!text) return Fail("accounts_unreadable");
  Result<AccountsFile> file = json::Read<AccountsFile>(*text);
  if (!file) return Fail("accounts_invalid", file.error().ToString());
  if (file->Accounts.empty()) return Fail("accounts_invalid", "no accounts");
  std::vector<Account> accounts;
  std::set<std::int64_t> ids;
  for (const json::Value& entry : file->Accounts) {
    Account a;
    LaunchableMember launchable;
    if (Result<void> r = json::Bind(entry, a); !r)
      return Fail("accounts_invalid", r.error().ToString());
    if (Result<void> r = json::Bind(entry, launchable); !r) {
      return Fail("accounts_invalid", r.error().ToString());
    }
    a.Launchable = launchable.Launchable.value_or(true);
    if (a.ID < 1 || !ids.insert(a.ID).second) {
      return Fail("accounts_invalid", "account ids must be positive and unique");
    }
    accounts.push_back(std::move(a));
  }
  return accounts;
}

std::vector<std::string> Capabilities() {
  std::vector<std::string> out(contract::kRequiredBridgeCapabilities.begin(),
                               contract::kRequiredBridgeCapabilities.end());
  for (std::string_view c : {contract::kChromiumProfileCapability, contract::kTabsCapability,
                             contract::kSnapshotCapability, contract::kEvaluateHashCapability,
                             contract::kUploadCapability}) {
    out.emplace_back(c);
  }
  return out;
}

std::string ClientVersion() {
  return "devbridge/" + std::string(platform::ReleaseVersion());
}

bool NavigationAllowed(std::string_view url, const std::vector<std::string>& hosts) {
  if (url == "about:blank") return true;
  Result<platform::Url> parsed = platform::ParseUrl(url);
  if (!parsed || parsed->scheme != "https" || parsed->has_user_info) return false;
  if (!parsed->port.empty() && parsed->port != "443") return false;
  return std::find(hosts.begin(), hosts.end(), Lower(parsed->host)) != hosts.end();
}

// --- Server ------------------------------------------------------------------------------------

struct HttpReply {
  int status = 200;
  std::string body{};
};

struct Server::Session {
  std::string id{};
  std::int64_t account = 0;
  bool login_authorized = false;
  std::vector<std::string> allowed_scripts{};  // the launch's allowed_script_sha256
  std::string profile_id{};
  std::unique_ptr<chromium::Browser> browser{};
  // Serialises the operations that drive the browser, so that each one sees the page the
  // previous one left. Reads (session, tab list, egress) do not take it.
  std::mutex mu;
  std::mutex url_mu;
  std::string last_url = "about:blank";  // guarded by url_mu
};

namespace {

HttpReply Encoded(int status, const Result<std::string>& body) {
  if (!body) return HttpReply{500, R"({"error":"internal_error"})"};
  return HttpReply{status, *body};
}

HttpReply Refusal(int status, std::string_view code, std::string_view detail = {}) {
  json::OrderedObject o;
  o.Add("error", std::string(code));
  if (!detail.empty()) o.Add("detail", std::string(detail));
  return Encoded(status, o.Encode());
}

HttpReply Ok() {
  return HttpReply{200, R"({"result":{"ok":true}})"};
}

// click and type answer ok false, not an error, when the element cannot take the action.
HttpReply NotOk(std::string_view reason) {
  json::OrderedObject o;
  o.Add("result",
        json::Value(json::Object{{"ok", json::Value(false)}, {"reason", json::Value(reason)}}));
  return Encoded(200, o.Encode());
}

// The reply for a failed browser operation. Only the code of the failure travels (as the
// detail), never the browser's message, which may quote the page.
HttpReply Failure(const Error& e) {
  if (e == platform::kContextDeadlineExceeded || e == platform::kContextCanceled) {
    return Refusal(504, "timeout");
  }
  if (e == chromium::kBrowserClosed) return Refusal(409, "session_not_ready", e.code());
  if (e == chromium::kTabNotFound) return Refusal(404, "tab_not_found");
  if (e == chromium::kSelectorInvalid || e == chromium::kScriptFailed) {
    return Refusal(400, "invalid_request", e.code());
  }
  return Refusal(500, "internal_error", e.code());
}

HttpReply TabReply(const std::vector<chromium::Tab>& tabs, std::string closed) {
  contract::TabList body{.ClosedTabID = std::move(closed),
                         .Tabs = json::List<contract::Tab>::Empty()};
  for (const chromium::Tab& t : tabs) {
    if (t.active) body.ActiveTabID = t.id;
    // A tab nothing opened has no opener_id member.
    std::optional<std::string> opener;
    if (!t.opener_id.empty()) opener = t.opener_id;
    body.Tabs.push_back(contract::Tab{
        .ID = t.id, .URL = t.url, .Title = t.title, .Active = t.active, .Opener = opener});
  }
  return Encoded(200, json::Canonical(body));
}

const chromium::Tab* ActiveOf(const std::vector<chromium::Tab>& tabs) {
  for (const chromium::Tab& t : tabs) {
    if (t.active) return &t;
  }
  return nullptr;
}

}  // namespace

Server::Server(Options options, std::vector<std::string> hosts, std::string node_fingerprint)
    : options_(std::move(options)),
      hosts_(std::move(hosts)),
      node_fingerprint_(std::move(node_fingerprint)) {}

Server::~Server() {
  auto [ctx, cancel] = platform::WithTimeout(Context::Background(), std::chrono::seconds(5));
  (void)Shutdown(ctx);
  cancel();
}

Result<std::unique_ptr<Server>> Server::Start(Options options) {
  if (options.token.empty() || options.accounts.empty()) {
    return Fail("devbridge_options_invalid", "a token and at least one account are needed");
  }
  Result<std::vector<std::string>> hosts = chromium::SiteHosts(options.sites);
  if (!hosts) return Fail(hosts.error());
  if (hosts->empty()) return Fail("sites_empty", "the sites folder has no host folder");
  Result<std::string> node = platform::RandomBytes(16);
  if (!node) return Fail(node.error());

  platform::HttpServerOptions http;
  http.write_timeout = options.launch_timeout + std::chrono::seconds(30);
  http.max_body_bytes = kMaxBodyBytes;
  platform::SetSecurityHeaders(http.default_headers);
  Result<std::unique_ptr<platform::HttpServer>> listening =
      platform::HttpServer::Listen(options.listen, std::move(http));
  if (!listening) return Fail(listening.error());

  std::unique_ptr<Server> server(
      new Server(std::move(options), std::move(*hosts),
                 platform::Sha256Hex("devbridge-node:" + platform::HexEncode(*node))));
  server->http_ = std::move(*listening);
  Server* self = server.get();
  if (Result<void> serving = server->http_->Serve(
          [self](const Context& ctx, const platform::HttpRequest& req,
                 platform::HttpResponder& res) { self->handle(ctx, req, res); });
      !serving) {
    return Fail(serving.error());
  }
  return server;
}

std::uint16_t Server::Port() const {
  return http_->Port();
}

std::string Server::Address() const {
  return http_->Address();
}

Result<void> Server::Shutdown(const Context& ctx) {
  std::vector<std::shared_ptr<Session>> closing;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (auto& [id, s] : sessions_)
      closing.push_back(std::move(s));
    sessions_.clear();
  }
  for (const std::shared_ptr<Session>& s : closing) {
    s->browser->Close();
    platform::LogLine("devbridge: session ", s->id, " closed at shutdown");
  }
  return http_->Shutdown(ctx);
}

std::shared_ptr<Server::Session> Server::find(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

void Server::handle(const Context& ctx, const platform::HttpRequest& req,
                    platform::HttpResponder& res) {
  Reply reply = Authorized(req, options_.token) ? route(ctx, req) : Refusal(401, "unauthorized");
  (void)res.Send(reply.status, "application/json", reply.body);
}

Server::Reply Server::route(const Context& ctx, const platform::HttpRequest& req) {
  std::vector<std::string> seg;
  std::string_view rest = req.path;
  if (rest.empty() || rest.front() != '/') return Refusal(404, "route_not_found");
  rest.remove_prefix(1);
  for (;;) {
    std::size_t slash = rest.find('/');
    Result<std::string> segment = platform::PathUnescape(rest.substr(0, slash));
    if (!segment) return Refusal(404, "route_not_found");
    seg.push_back(std::move(*segment));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  const std::string& method = req.method;
  bool get = method == "GET";
  bool post = method == "POST";
  if (seg.size() < 2 || seg[0] != "v1") return Refusal(404, "route_not_found");
  if (seg[1] == "manifest" && seg.size() == 2 && get) return manifest();
  if (seg[1] == "accounts" && seg.size() == 4 && seg[3] == "launch" && post) {
    return launch(ctx, seg[2], req.body);
  }
  if (seg[1] != "sessions") return Refusal(404, "route_not_found");
  if (seg.size() == 2) return get ? sessionList(ctx) : Refusal(404, "route_not_found");

  std::string op = seg.size() >= 4 ? seg[3] : std::string();
  static const std::set<std::string> kPosts = {"close",    "navigate", "click", "type",
                                               "evaluate", "snapshot", "upload"};
  static const std::set<std::string> kGets = {"screenshot", "egress", "tabs"};
  bool known =
      (seg.size() == 3 && get) ||
      (seg.size() == 4 && ((post && kPosts.contains(op)) || (get && kGets.contains(op)))) ||
      (seg.size() == 6 && op == "tabs" && post && (seg[5] == "activate" || seg[5] == "close"));
  if (!known) return Refusal(404, "route_not_found");
  if (op == "close" && seg.size() == 4) return closeSession(seg[2]);

  std::shared_ptr<Session> s = find(seg[2]);
  if (!s) return Refusal(404, "not_found");
  if (seg.size() == 3) return readSession(ctx, *s);
  if (op == "navigate") return navigate(ctx, *s, req.body);
  if (op == "click" || op == "type") return elementAction(ctx, *s, op, req.body);
  if (op == "evaluate") return evaluate(ctx, *s, req.body);
  if (op == "snapshot") return snapshot(ctx, *s);
  if (op == "upload") return upload(ctx, *s, req.body);
  if (op == "screenshot") return screenshot(ctx, *s);
  if (op == "egress") return egress(*s);
  if (seg.size() == 4) return tabs(ctx, *s, {}, {});
  return tabs(ctx, *s, seg[4], seg[5]);
}

Server::Reply Server::manifest() {
  json::List<Account> accounts = json::List<Account>::Empty();
  accounts.insert(accounts.end(), options_.accounts.begin(), options_.accounts.end());
  json::OrderedObject o;
  o.Add("connected", true)
      .Add("client_version", ClientVersion())
      .Add("capabilities", ListOf(Capabilities()))
      .Add("accounts", accounts)
      .Add("egress_guarantee", false)
      .Add("notice", std::string(kNotice));
  return Encoded(200, o.Encode());
}

contract::SessionDocument Server::sessionDocument(const Context& ctx, Session& s) {
  bool alive = s.browser->Alive();
  std::string url;
  if (alive) {
    ScopedTimeout limited(ctx, options_.action_timeout);
    Result<std::vector<chromium::Tab>> tabs = s.browser->Tabs(limited.ctx());
    if (tabs) {
      if (const chromium::Tab* active = ActiveOf(*tabs)) {
        std::lock_guard lock(s.url_mu);
        s.last_url = active->url;
      }
    }
    alive = s.browser->Alive();
  }
  {
    std::lock_guard lock(s.url_mu);
    url = s.last_url;
  }
  return contract::SessionDocument{
      .ID = s.id,
      .Account = s.account,
      .Status = alive ? "active" : "failed",
      .CurrentURL = url,
      .Boundary = contract::Boundary{
          .EgressRequired = true,
          .ExpectedIP = platform::Sha256Hex(kSyntheticExitAddress),
          .LoginAuthorized = s.login_authorized,
          .Profile = s.profile_id,
          .Node = node_fingerprint_,
          .Proxy = true,
          .Policy = contract::BrowserPolicy{.Version = std::string(kPolicyVersion),
                                            .AllowedHosts = ListOf(hosts_),
                                            .BlockedFragments = json::List<std::string>::Empty()}}};
}

Server::Reply Server::launch(const Context& ctx, std::string_view account, const std::string& raw) {
  std::optional<std::int64_t> id = ParseAccountId(account);
  if (!id) return Refusal(404, "not_found");
  Result<contract::LaunchRequest> body = Decode<contract::LaunchRequest>(raw);
  if (!body) return Refusal(400, "invalid_request", "body");
  for (const std::string& h : body->AllowedScripts) {
    if (!platform::IsSha256Hex(h)) return Refusal(400, "invalid_request", "allowed_script_sha256");
  }
  auto known = std::find_if(options_.accounts.begin(), options_.accounts.end(),
                            [&](const Account& a) { return a.ID == *id; });
  if (known == options_.accounts.end()) return Refusal(404, "not_found");
  if (!known->Launchable) return Refusal(409, "conflict");
  {
    std::lock_guard lock(mu_);
    if (stopping_) return Refusal(503, "service_unreachable");
    bool open = std::any_of(sessions_.begin(), sessions_.end(),
                            [&](const auto& e) { return e.second->account == *id; });
    if (open || launching_.contains(*id)) return Refusal(409, "account_session_exists");
    launching_.insert(*id);
  }

  auto session = std::make_shared<Session>();
  session->account = *id;
  session->login_authorized = body->AllowLogin;
  session->allowed_scripts.assign(body->AllowedScripts.begin(), body->AllowedScripts.end());
  Result<std::string> session_id = RandomId("dev-");
  Result<std::string> profile_id = RandomId("devbridge-profile-");
  Result<std::unique_ptr<chromium::Browser>> browser = Fail("random_unavailable");
  if (session_id && profile_id) {
    session->id = *session_id;
    session->profile_id = *profile_id;
    ScopedTimeout limited(ctx, options_.launch_timeout);
    chromium::LaunchOptions launch = options_.browser;
    launch.sites = options_.sites;
    browser = chromium::Browser::Launch(limited.ctx(), std::move(launch));
  }

  bool stopped = false;
  {
    std::lock_guard lock(mu_);
    launching_.erase(*id);
    stopped = stopping_;
    if (browser && !stopped) {
      session->browser = std::move(*browser);
      sessions_[session->id] = session;
    }
  }
  if (!browser) {
    platform::LogLine("devbridge: launch for account ", *id, " failed: ", browser.error().code());
    return Failure(browser.error());
  }
  if (stopped) {
    (*browser)->Close();
    return Refusal(503, "service_unreachable");
  }
  platform::LogLine("devbridge: session ", session->id, " launched for account ", *id);
  return Encoded(200, json::Canonical(sessionDocument(ctx, *session)));
}

Server::Reply Server::sessionList(const Context& ctx) {
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, s] : sessions_)
      open.push_back(s);
  }
  contract::SessionListDocument list{.Sessions = json::List<contract::SessionDocument>::Empty()};
  for (const std::shared_ptr<Session>& s : open)
    list.Sessions.push_back(sessionDocument(ctx, *s));
  return Encoded(200, json::Canonical(list));
}

Server::Reply Server::readSession(const Context& ctx, Session& s) {
  return Encoded(200, json::Canonical(sessionDocument(ctx, s)));
}

Server::Reply Server::closeSession(const std::string& id) {
  std::shared_ptr<Session> s;
  {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return Refusal(404, "not_found");
    s = std::move(it->second);
    sessions_.erase(it);
  }
  s->browser->Close();  // operations still running on it fail at once
  platform::LogLine("devbridge: session ", s->id, " closed");
  return Ok();
}

Server::Reply Server::navigate(const Context& ctx, Session& s, const std::string& raw) {
  Result<NavigateBody> body = Decode<NavigateBody>(raw);
  if (!body || body->URL.empty()) return Refusal(400, "invalid_request", "url");
  if (!NavigationAllowed(body->URL, hosts_)) return Refusal(403, "navigation_blocked");
  std::lock_guard lock(s.mu);
  ScopedTimeout limited(ctx, options_.action_timeout);
  if (body->NewTab) {
    Result<std::string> tab = s.browser->OpenTab(limited.ctx());
    if (!tab) return Failure(tab.error());
    if (auto r = s.browser->ActivateTab(limited.ctx(), *tab); !r) return Failure(r.error());
  }
  if (auto r = s.browser->Navigate(limited.ctx(), body->URL); !r) return Failure(r.error());
  return Ok();
}

Server::Reply Server::elementAction(const Context& ctx, Session& s, std::string_view action,
                                    const std::string& raw) {
  Result<ElementBody> body = Decode<ElementBody>(raw);
  if (!body) return Refusal(400, "invalid_request", "body");
  Result<chromium::Element> element = ElementOf(body->Ref, body->Selector);
  if (!element) return Refusal(400, "invalid_request", element.error().detail());
  std::lock_guard lock(s.mu);
  ScopedTimeout limited(ctx, options_.action_timeout);
  Result<void> done = action == "click"
                          ? s.browser->Click(limited.ctx(), *element)
                          : s.browser->Type(limited.ctx(), *element, body->Text, body->Clear);
  if (!done) {
    const Error& e = done.error();
    if (e == chromium::kElementNotFound || e == chromium::kElementNotVisible ||
        e == chromium::kElementNotEditable) {
      return NotOk(e.code());
    }
    return Failure(e);
  }
  return Ok();
}

Server::Reply Server::evaluate(const Context& ctx, Session& s, const std::string& raw) {
  Result<contract::EvaluateRequest> body = Decode<contract::EvaluateRequest>(raw);
  if (!body) return Refusal(400, "invalid_request", "script");
  if (Result<void> ok = contract::CheckEvaluate(*body, s.allowed_scripts); !ok) {
    return Refusal(contract::EvaluateRefusalStatus(ok.error()), ok.error().code(),
                   ok.error().detail());
  }
  std::lock_guard lock(s.mu);
  ScopedTimeout limited(ctx, options_.action_timeout);
  Result<json::Value> value = s.browser->Evaluate(limited.ctx(), *body->Script);
  if (!value) return Failure(value.error());
  std::string out = R"({"result":)";
  json::AppendValue(out, *value);
  out += '}';
  return Reply{200, std::move(out)};
}

Server::Reply Server::screenshot(const Context& ctx, Session& s) {
  std::lock_guard lock(s.mu);
  ScopedTimeout limited(ctx, options_.action_timeout);
  Result<std::string> png = s.browser->Screenshot(limited.ctx());
  if (!png) return Failure(png.error());
  json::OrderedObject o;
  o.Add("content_type", std::string("image/png")).Add("data_base64", platform::Base64Encode(*png));
  return Encoded(200, o.Encode());
}

Server::Reply Server::snapshot(const Context& ctx, Session& s) {
  std::lock_guard lock(s.mu);
  ScopedTimeout limited(ctx, options_.action_timeout);
  Result<std::vector<chromium::AXNode>> tree = s.browser->AccessibilityTree(limited.ctx());
  if (!tree) return Failure(tree.error());
  Result<std::vector<chromium::Tab>> tabs = s.browser->Tabs(limited.ctx());
  if (!tabs) return Failure(tabs.error());
  std::string url;
  std::string title;
  if (const chromium::Tab* active = ActiveOf(*tabs)) {
    url = active->url;
    title = active->title;
  }
  json::OrderedObject o;
  o.Add("session_id", s.id).Add("url", url).Add("title", title).Add("text", FormatOutline(*tree));
  return Encoded(200, o.Encode());
}

Server::Reply Server::egress(Session& s) {
  if (!s.browser->Alive()) return Refusal(503, "egress_probe_unavailable");
  platform::Time now = platform::Time::Now().UTC();
  std::string expected = platform::Sha256Hex(kSyntheticExitAddress);
  contract::EgressProof proof{.Session = s.id,
                              .Node = node_fingerprint_,
                              .Profile = s.profile_id,
                              .ExpectedIP = expected,
                              .ObservedIP = expected,
                              .Checked = now,
                              .Expires = now.Add(options_.egress_validity),
                              .Probe = std::string(contract::kEgressProbe)};
  return Encoded(200, json::Canonical(proof));
}

Server::Reply Server::tabs(const Context& ctx, Session& s, std::string_view tab,
                           std::string_view action) {
  ScopedTimeout limited(ctx, options_.action_timeout);
  if (action.empty()) {
    Result<std::vector<chromium::Tab>> list = s.browser->Tabs(limited.ctx());
    if (!list) return Failure(list.error());
    return TabReply(*list, {});
  }
  std::lock_guard lock(s.mu);
  if (action == "activate") {
    if (auto r = s.browser->ActivateTab(limited.ctx(), tab); !r) return Failure(r.error());
  } else {
    Result<std::vector<chromium::Tab>> before = s.browser->Tabs(limited.ctx());
    if (!before) return Failure(before.error());
    if (std::none_of(before->begin(), before->end(),
                     [&](const chromium::Tab& t) { return t.id == tab; })) {
      return Refusal(404, "tab_not_found");
    }
    if (before->size() == 1) return Refusal(409, "last_tab");
    if (auto r = s.browser->CloseTab(limited.ctx(), tab); !r) return Failure(r.error());
  }
  Result<std::vector<chromium::Tab>> list = s.browser->Tabs(limited.ctx());
  if (!list) return Failure(list.error());
  return TabReply(*list, action == "close" ? std::string(tab) : std::string());
}

Server::Reply Server::upload(const Context& ctx, Session& s, const std::string& raw) {
  Result<contract::UploadRequest> body = Decode<contract::UploadRequest>(raw);
  if (!body) return Refusal(400, "invalid_request", "body");
  Result<chromium::Element> element = ElementOf(body->Ref, body->Selector);
  if (!element) return Refusal(400, "invalid_request", element.error().detail());
  if (Result<void> ok = contract::CheckUploadRequest(s.id, body->Selector, body->Ref, body->Files);
      !ok) {
    return Refusal(400, "invalid_request", "files");
  }
  std::vector<std::string> paths;
  std::vector<std::string> hashes;
  for (const contract::UploadFile& f : body->Files) {
    Result<std::string> content = ReadSmallFile(f.Path, kMaxUploadBytes);
    if (!content) return Refusal(400, "invalid_request", "file_unreadable");
    if (platform::Sha256Hex(*content) != f.SHA256) {
      return Refusal(409, "conflict", "file_hash_mismatch");
    }
    paths.push_back(f.Path);
    hashes.push_back(f.SHA256);
  }

  std::lock_guard lock(s.mu);
  ScopedTimeout limited(ctx, options_.action_timeout);
  Result<chromium::FileSelection> selection = s.browser->SetFiles(limited.ctx(), *element, paths);
  if (!selection) {
    const Error& e = selection.error();
    if (e == chromium::kElementNotFound) return Refusal(404, "not_found");
    if (e == chromium::kElementNotFileInput || e == chromium::kFileInputRefused) {
      return Refusal(400, "invalid_request", e.code());
    }
    return Failure(e);
  }
  // The page's own reading of the files when it could make one, else the files as sent.
  std::vector<std::string> received = selection->sha256;
  if (received.empty() && selection->selected == static_cast<std::int64_t>(hashes.size())) {
    received = hashes;
  }
  contract::UploadReceipt receipt{.Session = s.id,
                                  .Received = contract::UploadResult{
                                      .Selected = selection->selected, .SHA256 = ListOf(received)}};
  return Encoded(200, json::Canonical(receipt));
}

}  // namespace vantorra::devbridge
