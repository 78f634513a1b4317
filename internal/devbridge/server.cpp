#include "internal/devbridge/server.h"

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "internal/chromium/sites.h"
#include "internal/devbridge/server_internal.h"
#include "internal/platform/ascii.h"
#include "internal/platform/crypto.h"
#include "internal/platform/encoding.h"
#include "internal/platform/files.h"
#include "internal/platform/local_service.h"
#include "internal/platform/log.h"
#include "internal/platform/url.h"
#include "internal/platform/version.h"

namespace vantorra::devbridge {

namespace fs = std::filesystem;
using platform::Fail;

namespace {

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

bool Authorized(const platform::HttpRequest& req, std::string_view token) {
  if (req.headers.Count("Authorization") != 1) return false;
  std::string_view value = *req.headers.Get("Authorization");
  constexpr std::string_view kScheme = "Bearer ";
  if (value.substr(0, kScheme.size()) != kScheme) return false;
  return platform::ConstantTimeEqual(value.substr(kScheme.size()), token);
}

}  // namespace

namespace detail {

Result<std::string> ReadSmallFile(const fs::path& path, std::uintmax_t limit) {
  Result<std::string> text = platform::ReadFileLimited(path, limit);
  if (!text) return Fail("file_unreadable");
  return text;
}

const chromium::Tab* ActiveOf(const std::vector<chromium::Tab>& tabs) {
  for (const chromium::Tab& t : tabs) {
    if (t.active) return &t;
  }
  return nullptr;
}

}  // namespace detail

using detail::Refusal;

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
  Result<std::string> text = detail::ReadSmallFile(path, std::uintmax_t{1} << 20);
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
                             contract::kUploadCapability, contract::kHandoffCapability,
                             contract::kRecordingCapability, contract::kEventsCapability}) {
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
  return std::find(hosts.begin(), hosts.end(), platform::AsciiLower(parsed->host)) != hosts.end();
}

bool NavigationBlocked(std::string_view url, const std::vector<std::string>& fragments) {
  const std::string reported = platform::AsciiLower(url);
  const std::string decoded = platform::AsciiLower(platform::PercentDecodeLenient(url));
  return std::any_of(fragments.begin(), fragments.end(), [&](const std::string& fragment) {
    if (fragment.empty()) return false;
    const std::string blocked = platform::AsciiLower(fragment);
    return reported.find(blocked) != std::string::npos ||
           decoded.find(blocked) != std::string::npos;
  });
}

// --- Server ------------------------------------------------------------------------------------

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
  http.max_body_bytes = detail::kMaxBodyBytes;
  platform::SetSecurityHeaders(http.default_headers);
  Result<std::unique_ptr<platform::HttpServer>> listening =
      platform::HttpServer::Listen(options.listen, std::move(http));
  if (!listening) return Fail(listening.error());

  std::unique_ptr<Server> server(
      new Server(std::move(options), std::move(*hosts),
                 platform::Sha256Hex("devbridge-node:" + platform::HexEncode(*node))));
  server->http_ = std::move(*listening);
  server->host_ = server->http_->Address();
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
    s->handoff.Close();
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
  std::optional<Reply> reply;
  if (!platform::HostAllowed(req, {host_})) {
    reply = Refusal(403, "invalid_host");
  } else {
    reply = Authorized(req, options_.token) ? route(ctx, req, res) : Refusal(401, "unauthorized");
  }
  if (reply) (void)res.Send(reply->status, "application/json", reply->body);
}

}  // namespace vantorra::devbridge
