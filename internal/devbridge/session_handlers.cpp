// The bridge handlers of the manifest, launches and the session documents (server.h lists the
// routes).
#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>
#include <utility>

#include "contract/manifest.h"
#include "contract/session.h"
#include "internal/devbridge/server_internal.h"
#include "internal/platform/crypto.h"
#include "internal/platform/encoding.h"
#include "internal/platform/log.h"
#include "internal/platform/time.h"

namespace vantorra::devbridge {

using detail::ActiveOf;
using detail::Decode;
using detail::Encoded;
using detail::Failure;
using detail::kPolicyVersion;
using detail::kSyntheticExitAddress;
using detail::ListOf;
using detail::Ok;
using detail::Refusal;
using detail::ScopedTimeout;
using platform::Fail;

namespace {

constexpr std::string_view kNotice =
    "development bridge for development and tests only: no proxy and no egress guarantee; its "
    "egress proofs are synthetic";

Result<std::string> RandomId(std::string_view prefix) {
  Result<std::string> bytes = platform::RandomBytes(8);
  if (!bytes) return Fail(bytes.error());
  return std::string(prefix) + platform::HexEncode(*bytes);
}

std::optional<std::int64_t> ParseAccountId(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size() || id < 0) return std::nullopt;
  return id;
}

}  // namespace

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
      .Boundary = contract::Boundary{.EgressRequired = true,
                                     .ExpectedIP = platform::Sha256Hex(kSyntheticExitAddress),
                                     .LoginAuthorized = s.login_authorized,
                                     .Profile = s.profile_id,
                                     .Node = node_fingerprint_,
                                     .Proxy = true,
                                     .Policy = contract::BrowserPolicy{
                                         .Version = std::string(kPolicyVersion),
                                         .AllowedHosts = ListOf(hosts_),
                                         .BlockedFragments = ListOf(options_.blocked_fragments)}}};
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

  auto session = std::make_shared<Session>(options_.handoff_second);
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
      watchNavigations(*session);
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
  s->handoff.Close();   // its event streams end
  s->browser->Close();  // operations still running on it fail at once
  platform::LogLine("devbridge: session ", s->id, " closed");
  return Ok();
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

}  // namespace vantorra::devbridge
