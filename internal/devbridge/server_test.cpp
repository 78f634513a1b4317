// The bridge's routes and refusals that need no browser (launches that fail before Chromium).
#include "internal/devbridge/server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/chromium/process.h"
#include "internal/platform/http_client.h"
#include "internal/runner/bridge_client.h"
#include "internal/runner/client.h"
#include "internal/runner/manifest.h"
#include "internal/runner/paths.h"

namespace vantorra::devbridge {
namespace {

namespace fs = std::filesystem;
using runner::Client;

constexpr std::string_view kToken = "devbridge-test-token";

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = chromium::MakePrivateDirectory({}, "devbridge-test-");
    ASSERT_TRUE(dir) << dir.error();
    base_ = *dir;
  }
  void TearDown() override {
    server_.reset();
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  Options Defaults() {
    Options o;
    o.sites = DEVBRIDGE_SITES;
    o.token = std::string(kToken);
    o.browser.executable = "/nonexistent/chromium";  // no test here reaches a browser
    return o;
  }
  void Start(Options o) {
    auto started = Server::Start(std::move(o));
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }
  Client ClientWith(std::string_view token) {
    auto c = runner::NewClient("http://127.0.0.1:" + std::to_string(server_->Port()),
                               std::string(token), /*bridge=*/true);
    EXPECT_TRUE(c) << c.error();
    return *c;
  }
  // The code and status of a refused call, "" and 200 for success.
  std::pair<std::string, int> Refusal(const Result<void>& r) {
    if (r) return {"", 200};
    return {r.error().code(), r.error().status()};
  }

  fs::path base_;
  std::unique_ptr<Server> server_;
  Context ctx_ = Context::Background();
};

TEST_F(ServerTest, TheManifestPassesTheRunnersCheckAndWarnsOfEgress) {
  Start(Defaults());
  Client bridge = ClientWith(kToken);
  auto manifest = runner::ReadManifest(ctx_, runner::BridgeClient(bridge));
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_TRUE(runner::CheckManifest(*manifest));
  EXPECT_EQ(manifest->ClientVersion, ClientVersion());
  ASSERT_EQ(manifest->Accounts.size(), 1u);
  EXPECT_EQ(manifest->Accounts[0].ID, 1);
  EXPECT_EQ(manifest->Accounts[0].Platform, "tiktok_shop");
  EXPECT_EQ(manifest->Accounts[0].Region, "BR");
  EXPECT_TRUE(manifest->Accounts[0].Launchable);
  for (const char* c : {"upload_v1", "tabs_v1", "snapshot_v1", "evaluate_hash", "handoff_v1",
                        "recording_v1", "events_v1"}) {
    EXPECT_NE(std::find(manifest->Capabilities.begin(), manifest->Capabilities.end(), c),
              manifest->Capabilities.end())
        << c;
  }
  json::Value raw;
  ASSERT_TRUE(bridge.Call(ctx_, "GET", runner::ManifestPath(), nullptr, &raw));
  EXPECT_EQ(*raw.Find("egress_guarantee"), json::Value(false));
  EXPECT_NE(raw.Find("notice")->AsString().find("no egress guarantee"), std::string::npos);
  EXPECT_EQ(server_->Hosts(), std::vector<std::string>{"seller-br.tiktok.com"});
}

TEST_F(ServerTest, EveryRouteNeedsTheBearerToken) {
  Start(Defaults());
  for (std::string_view token : {std::string_view(""), std::string_view("devbridge-test-tokeN"),
                                 std::string_view("devbridge-test-token2")}) {
    Client bridge = ClientWith(token);
    EXPECT_EQ(Refusal(bridge.Call(ctx_, "GET", runner::ManifestPath(), nullptr, nullptr)),
              std::make_pair(std::string("unauthorized"), 401))
        << token;
    EXPECT_EQ(Refusal(bridge.Call(ctx_, "GET", "/v1/nowhere", nullptr, nullptr)),
              std::make_pair(std::string("unauthorized"), 401));
  }
}

TEST_F(ServerTest, EveryRequestMustNameTheBridgesExactHost) {
  Start(Defaults());
  const std::string port = std::to_string(server_->Port());
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  const std::string bearer = "Bearer " + std::string(kToken);
  const std::vector<Case> cases = {
      {{{"Authorization", bearer}}, 200},  // the Host the client derives from the address
      {{{"Host", "localhost:" + port}, {"Authorization", bearer}}, 403},
      {{{"Host", "attacker.example:" + port}, {"Authorization", bearer}}, 403},
      {{{"Host", "127.0.0.1"}, {"Authorization", bearer}}, 403},
      {{{"Host", "attacker.example"}}, 403},  // the Host is checked before the token
  };
  for (const Case& c : cases) {
    platform::HttpClientRequest request{
        .method = "GET", .url = "http://127.0.0.1:" + port + "/v1/manifest", .headers = c.headers};
    Result<platform::HttpClientReply> reply = platform::HttpDo(ctx_, request, {}, 1 << 20);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, c.status) << c.headers.front().second;
    if (c.status == 403) {
      EXPECT_NE(reply->body.find("invalid_host"), std::string::npos) << reply->body;
      EXPECT_EQ(reply->body.find("accounts"), std::string::npos);
    }
  }
}

TEST_F(ServerTest, RefusesUnknownRoutesSessionsAndAccounts) {
  Options o = Defaults();
  o.accounts = {Account{.ID = 7,
                        .Name = "a",
                        .StoreName = "s",
                        .Platform = "tiktok_shop",
                        .Region = "BR",
                        .Launchable = false},
                Account{.ID = 8,
                        .Name = "b",
                        .StoreName = "s",
                        .Platform = "tiktok_shop",
                        .Region = "BR",
                        .Launchable = true}};
  Start(std::move(o));
  Client bridge = ClientWith(kToken);
  json::Value empty(json::Object{});
  json::Value bad_hash(
      json::Object{{"allowed_script_sha256", json::Value(json::Array{json::Value("ABC")})}});
  struct Case {
    std::string method;
    std::string path;
    const json::Value* body;
    std::string code;
    int status;
  };
  const Case cases[] = {
      {"GET", "/v1/nowhere", nullptr, "route_not_found", 404},
      {"POST", "/v1/manifest", &empty, "route_not_found", 404},
      {"GET", "/v2/manifest", nullptr, "route_not_found", 404},
      {"POST", runner::SessionActionPath("s", "scroll"), &empty, "route_not_found", 404},
      {"DELETE", runner::SessionPath("s"), nullptr, "route_not_found", 404},
      {"GET", runner::SessionPath("s"), nullptr, "not_found", 404},
      {"POST", runner::SessionClosePath("s"), &empty, "not_found", 404},
      {"POST", runner::EvaluatePath("s"), &empty, "not_found", 404},
      {"GET", runner::TabsPath("s"), nullptr, "not_found", 404},
      {"POST", runner::TabActivatePath("s", "t"), nullptr, "not_found", 404},
      {"GET", runner::EgressPath("s"), nullptr, "not_found", 404},
      {"POST", runner::HandoffPath("s"), &empty, "not_found", 404},
      {"POST", runner::ResumePath("s"), &empty, "not_found", 404},
      {"POST", runner::InputPath("s"), &empty, "not_found", 404},
      {"POST", runner::RecordingStartPath("s"), &empty, "not_found", 404},
      {"POST", runner::RecordingStopPath("s"), nullptr, "not_found", 404},
      {"GET", runner::RecordingEventsPath("s", 0), nullptr, "not_found", 404},
      {"GET", runner::EventsPath("s"), nullptr, "not_found", 404},
      {"GET", runner::ScreencastPath("s"), nullptr, "not_found", 404},
      {"POST", runner::AccountLaunchPath("99"), &empty, "not_found", 404},
      {"POST", runner::AccountLaunchPath("x1"), &empty, "not_found", 404},
      {"POST", runner::AccountLaunchPath("7"), &empty, "conflict", 409},
      {"POST", runner::AccountLaunchPath("8"), &bad_hash, "invalid_request", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    Result<void> r = c.body ? bridge.Call(ctx_, c.method, c.path, c.body, nullptr)
                            : bridge.Call(ctx_, c.method, c.path, nullptr, nullptr);
    EXPECT_EQ(Refusal(r), std::make_pair(c.code, c.status));
  }
  json::Value sessions;
  ASSERT_TRUE(bridge.Call(ctx_, "GET", runner::SessionsPath(), nullptr, &sessions));
  EXPECT_EQ(sessions, json::Value(json::Object{{"sessions", json::Value(json::Array{})}}));
}

TEST_F(ServerTest, AFailedLaunchLeavesTheAccountFreeToLaunchAgain) {
  Start(Defaults());
  Client bridge = ClientWith(kToken);
  json::Value empty(json::Object{});
  for (int attempt = 0; attempt < 2; ++attempt) {
    Result<void> r = bridge.Call(ctx_, "POST", runner::AccountLaunchPath("1"), &empty, nullptr);
    EXPECT_EQ(Refusal(r), std::make_pair(std::string("internal_error"), 500));
  }
}

TEST_F(ServerTest, StartRefusesOptionsItCannotServe) {
  Options no_token = Defaults();
  no_token.token.clear();
  EXPECT_EQ(CodeOf(Server::Start(std::move(no_token))), "devbridge_options_invalid");
  Options no_accounts = Defaults();
  no_accounts.accounts.clear();
  EXPECT_EQ(CodeOf(Server::Start(std::move(no_accounts))), "devbridge_options_invalid");
  Options missing = Defaults();
  missing.sites = base_ / "missing";
  EXPECT_EQ(CodeOf(Server::Start(std::move(missing))), "sites_unreadable");
  Options empty = Defaults();
  empty.sites = base_;
  EXPECT_EQ(CodeOf(Server::Start(std::move(empty))), "sites_empty");
  Options public_address = Defaults();
  public_address.listen = "0.0.0.0:0";
  EXPECT_EQ(CodeOf(Server::Start(std::move(public_address))), platform::kHttpListenNotLoopback);
}

TEST(NavigationAllowedTest, OnlyAboutBlankAndTheSitesOverHttps) {
  std::vector<std::string> hosts = {"seller-br.tiktok.com"};
  struct Case {
    std::string url;
    bool allowed;
  };
  const Case cases[] = {
      {"about:blank", true},
      {"https://seller-br.tiktok.com", true},
      {"https://seller-br.tiktok.com/order/?page=2#top", true},
      {"https://SELLER-BR.tiktok.com/order", true},
      {"https://seller-br.tiktok.com:443/", true},
      {"http://seller-br.tiktok.com/", false},
      {"https://seller-br.tiktok.com:8443/", false},
      {"https://user@seller-br.tiktok.com/", false},
      {"https://seller-br.tiktok.com.evil.example/", false},
      {"https://example.com/", false},
      {"about:blank#x", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NavigationAllowed(c.url, hosts), c.allowed) << c.url;
}

TEST(NavigationBlockedTest, AFragmentInAnyCaseRawOrPercentDecoded) {
  const std::vector<std::string> fragments = {"", "/LOGOUT"};
  struct Case {
    std::string url;
    bool blocked;
  };
  const Case cases[] = {
      {"https://seller-br.tiktok.com/logout", true},
      {"https://seller-br.tiktok.com/account/LogOut?x=1", true},
      {"https://seller-br.tiktok.com/log%6Fut", true},
      {"https://seller-br.tiktok.com/%2Flogout", true},
      {"https://seller-br.tiktok.com/log-out", false},
      {"https://seller-br.tiktok.com/order/", false},
      {"about:blank", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NavigationBlocked(c.url, fragments), c.blocked) << c.url;
  EXPECT_FALSE(NavigationBlocked("https://seller-br.tiktok.com/logout", {}));
  EXPECT_FALSE(NavigationBlocked("https://seller-br.tiktok.com/", {""})) << "an empty fragment";
}

class AccountsFileTest : public ServerTest {
 protected:
  std::string WriteFile(std::string_view text) {
    std::string path = (base_ / "accounts.json").string();
    std::ofstream(path) << text;
    return path;
  }
};

TEST_F(AccountsFileTest, ReadsTheManifestShape) {
  auto accounts = ReadAccounts(
      WriteFile(R"({"accounts":[{"id":3,"name":"op","store_name":"Loja","platform":"tiktok_shop",)"
                R"("region":"BR","launchable":false}]})"));
  ASSERT_TRUE(accounts) << accounts.error();
  EXPECT_EQ(*accounts, (std::vector<Account>{Account{.ID = 3,
                                                     .Name = "op",
                                                     .StoreName = "Loja",
                                                     .Platform = "tiktok_shop",
                                                     .Region = "BR",
                                                     .Launchable = false}}));
}

TEST_F(AccountsFileTest, RefusesFilesThatNameNoUsableAccount) {
  EXPECT_EQ(CodeOf(ReadAccounts((base_ / "none.json").string())), "accounts_unreadable");
  for (std::string_view text :
       {R"(not json)", R"({"accounts":[]})", R"({})", R"({"accounts":[{"id":0}]})",
        R"({"accounts":[{"id":"1"}]})", R"({"accounts":[{"id":2},{"id":2}]})"}) {
    EXPECT_EQ(CodeOf(ReadAccounts(WriteFile(text))), "accounts_invalid") << text;
  }
}

}  // namespace
}  // namespace vantorra::devbridge
