// The development bridge driven by the runner's own Client, with real headless Chromium
// sessions on the demo seller-center site (CTest label "browser").
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/devbridge/browser_test_support.h"
#include "internal/platform/crypto.h"
#include "internal/platform/encoding.h"
#include "internal/runner/paths.h"

namespace vantorra::devbridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kOrders = "https://seller-br.tiktok.com/order/";

// The page programs the tests evaluate; a launch allows all but kUnlisted.
constexpr std::string_view kReadPage =
    "(() => ({title: document.title, rows: document.querySelectorAll('#orders tbody tr').length,"
    " page: document.getElementById('page-indicator').textContent}))()";
constexpr std::string_view kRefreshStatus = "document.getElementById('refresh-status').textContent";
constexpr std::string_view kSearchValue = "document.getElementById('order-search').value";
constexpr std::string_view kImportHash =
    "new Promise((resolve) => { const out = document.getElementById('import-sha256');"
    " const poll = () => out.textContent ? resolve(out.textContent) : setTimeout(poll, 10);"
    " poll(); })";
constexpr std::string_view kLocation = "location.pathname + location.search";
constexpr std::string_view kUnlisted = "document.cookie";

class DevbridgeBrowserTest : public BridgeBrowserTest {
 protected:
  DevbridgeBrowserTest() : BridgeBrowserTest("devbridge-browser-") {}

  Result<json::Value> Launch(std::string_view account = "1") {
    std::vector<std::string> allowed;
    for (std::string_view p : {kReadPage, kRefreshStatus, kSearchValue, kImportHash, kLocation}) {
      allowed.push_back(platform::Sha256Hex(p));
    }
    json::Value session;
    if (auto r = CallLaunch(account, allowed, &session); !r) return platform::Fail(r.error());
    return session;
  }
  Result<json::Value> Get(const std::string& path) {
    json::Value reply;
    if (auto r = bridge_.Transport().Call(ctx_, "GET", path, nullptr, &reply); !r) {
      return platform::Fail(r.error());
    }
    return reply;
  }
  Result<json::Value> Post(const std::string& path, const json::Value& body) {
    json::Value reply;
    if (auto r = bridge_.Transport().Call(ctx_, "POST", path, &body, &reply); !r) {
      return platform::Fail(r.error());
    }
    return reply;
  }
  Result<json::Value> Action(const std::string& session, std::string_view action,
                             json::Object body) {
    return Post(runner::SessionActionPath(session, action), Obj(std::move(body)));
  }
  // The `result` of evaluating `script`, sent with `hash` (its own by default).
  Result<json::Value> Evaluate(const std::string& session, std::string_view script,
                               std::string hash = {}) {
    if (hash.empty()) hash = platform::Sha256Hex(script);
    Result<json::Value> reply =
        Post(runner::EvaluatePath(session),
             Obj({{"script", json::Value(script)}, {"script_sha256", json::Value(hash)}}));
    if (!reply) return reply;
    const json::Value* result = reply->Find("result");
    return result ? *result : json::Value();
  }
  static bool Ok(const Result<json::Value>& reply) {
    if (!reply) return false;
    const json::Value* result = reply->Find("result");
    const json::Value* ok = result ? result->Find("ok") : nullptr;
    return ok && ok->IsBool() && ok->AsBool();
  }
};

std::string TextOf(const json::Value& v, std::string_view key) {
  const json::Value* m = v.Find(key);
  return m && m->IsString() ? m->AsString() : std::string();
}

// The ref of the first outline line that starts (after its indent) with `head`.
std::string RefOn(const std::string& outline, std::string_view head) {
  std::istringstream lines(outline);
  for (std::string line; std::getline(lines, line);) {
    std::size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || line.compare(start, head.size(), head) != 0) continue;
    std::size_t ref = line.find("[ref=");
    if (ref == std::string::npos) continue;
    return line.substr(ref + 5, line.find(']', ref) - ref - 5);
  }
  return {};
}

TEST_F(DevbridgeBrowserTest, DrivesTheDemoOrderListThroughTheRunnersClient) {
  auto launched = Launch();
  ASSERT_TRUE(launched) << launched.error();
  std::string id = TextOf(*launched, "session_id");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(TextOf(*launched, "status"), "active");
  EXPECT_EQ(*launched->Find("account_id"), json::Value(1));
  const json::Value* boundary = launched->Find("boundary");
  ASSERT_NE(boundary, nullptr);
  EXPECT_EQ(*boundary->Find("browser_policy")->Find("allowed_navigation_hosts"),
            json::Value(json::Array{json::Value("seller-br.tiktok.com")}));
  EXPECT_EQ(TextOf(*boundary, "expected_exit_ip_sha256").size(), 64u);

  // A second launch for the same account is refused while this one is open.
  EXPECT_EQ(CodeOf(Launch()), "account_session_exists");

  // Navigation inside the sites only.
  EXPECT_EQ(CodeOf(Action(id, "navigate", {{"url", json::Value("https://example.com/")}})),
            "navigation_blocked");
  ASSERT_TRUE(Ok(Action(id, "navigate", {{"url", json::Value(kOrders)}})));
  auto session = Get(runner::SessionPath(id));
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(TextOf(*session, "current_url"), kOrders);

  // Evaluation of allowed programs only.
  auto page = Evaluate(id, kReadPage);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(TextOf(*page, "title"), "Pedidos - TikTok Shop Seller Center");
  EXPECT_EQ(*page->Find("rows"), json::Value(5));
  EXPECT_EQ(TextOf(*page, "page"), "Página 1 de 3");
  EXPECT_EQ(CodeOf(Evaluate(id, kReadPage, platform::Sha256Hex(kUnlisted))),
            "script_hash_mismatch");
  EXPECT_EQ(CodeOf(Evaluate(id, kUnlisted)), "script_hash_not_allowed");

  // Click by selector.
  ASSERT_TRUE(Ok(Action(id, "click", {{"selector", json::Value("#next-page")}})));
  page = Evaluate(id, kReadPage);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(TextOf(*page, "page"), "Página 2 de 3");
  EXPECT_EQ(*page->Find("rows"), json::Value(5));
  EXPECT_FALSE(Ok(Action(id, "click", {{"selector", json::Value("#no-such-button")}})));

  // Click by snapshot reference.
  auto snapshot = Post(runner::SnapshotPath(id), json::Value(json::Object{}));
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(TextOf(*snapshot, "session_id"), id);
  EXPECT_EQ(TextOf(*snapshot, "url"), kOrders);
  std::string outline = TextOf(*snapshot, "text");
  EXPECT_NE(outline.find("- table \"Pedidos\" [ref="), std::string::npos) << outline;
  std::string refresh = RefOn(outline, "- button \"Atualizar lista\"");
  ASSERT_FALSE(refresh.empty()) << outline;
  ASSERT_TRUE(Ok(Action(id, "click", {{"ref", json::Value(refresh)}})));
  EXPECT_EQ(Evaluate(id, kRefreshStatus), json::Value("Lista atualizada"));
  EXPECT_EQ(CodeOf(Action(id, "click", {{"ref", json::Value("button-1")}})), "invalid_request");

  // Typing, by reference, replacing what the field held.
  std::string search = RefOn(outline, "- textbox \"Buscar pedidos\"");
  ASSERT_FALSE(search.empty()) << outline;
  ASSERT_TRUE(Ok(Action(
      id, "type",
      {{"ref", json::Value(search)}, {"text", json::Value("Ana")}, {"clear", json::Value(true)}})));
  ASSERT_TRUE(Ok(Action(id, "type",
                        {{"selector", json::Value("#order-search")},
                         {"text", json::Value("Souza")},
                         {"clear", json::Value(true)}})));
  EXPECT_EQ(Evaluate(id, kSearchValue), json::Value("Souza"));
  EXPECT_FALSE(Ok(
      Action(id, "type", {{"selector", json::Value("#next-page")}, {"text", json::Value("x")}})));

  // Screenshot.
  auto shot = Get(runner::ScreenshotPath(id));
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_EQ(TextOf(*shot, "content_type"), "image/png");
  auto png = platform::Base64Decode(TextOf(*shot, "data_base64"));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

  // Upload into the import field, whose page shows the file's SHA-256.
  std::string csv = "pedido,status\n578120349911,Enviado\n";
  std::string file = (base_ / "pedidos.csv").string();
  std::ofstream(file, std::ios::binary) << csv;
  std::string hash = platform::Sha256Hex(csv);
  json::Value files(json::Array{Obj({{"path", json::Value(file)}, {"sha256", json::Value(hash)}})});
  auto uploaded = Post(runner::UploadPath(id),
                       Obj({{"selector", json::Value("#import-file")}, {"files", files}}));
  ASSERT_TRUE(uploaded) << uploaded.error();
  EXPECT_EQ(TextOf(*uploaded, "session_id"), id);
  EXPECT_EQ(
      *uploaded->Find("result"),
      Obj({{"selected", json::Value(1)}, {"sha256", json::Value(json::Array{json::Value(hash)})}}));
  EXPECT_EQ(Evaluate(id, kImportHash), json::Value(hash));
  json::Value wrong(json::Array{
      Obj({{"path", json::Value(file)}, {"sha256", json::Value(platform::Sha256Hex("x"))}})});
  EXPECT_EQ(CodeOf(Post(runner::UploadPath(id),
                        Obj({{"selector", json::Value("#import-file")}, {"files", wrong}}))),
            "conflict");
  EXPECT_EQ(CodeOf(Post(runner::UploadPath(id),
                        Obj({{"selector", json::Value("#order-search")}, {"files", files}}))),
            "invalid_request");

  // The synthetic egress proof matches the boundary.
  auto proof = Get(runner::EgressPath(id));
  ASSERT_TRUE(proof) << proof.error();
  EXPECT_EQ(TextOf(*proof, "observed_ip_sha256"), TextOf(*boundary, "expected_exit_ip_sha256"));
  EXPECT_EQ(TextOf(*proof, "profile_id"), TextOf(*boundary, "profile_id"));
  EXPECT_EQ(TextOf(*proof, "probe"), "cloudflare-trace-v1");

  // Close removes the session.
  ASSERT_TRUE(Ok(Post(runner::SessionClosePath(id), json::Value(json::Object{}))));
  auto sessions = Get(runner::SessionsPath());
  ASSERT_TRUE(sessions);
  EXPECT_EQ(*sessions->Find("sessions"), json::Value(json::Array{}));
  EXPECT_EQ(CodeOf(Get(runner::SessionPath(id))), "not_found");
  EXPECT_TRUE(fs::is_empty(base_ / "profiles"));
}

TEST_F(DevbridgeBrowserTest, FollowsATabThePageOpens) {
  auto launched = Launch();
  ASSERT_TRUE(launched) << launched.error();
  std::string id = TextOf(*launched, "session_id");
  ASSERT_TRUE(Ok(Action(id, "navigate", {{"url", json::Value(kOrders)}})));
  auto tabs = Get(runner::TabsPath(id));
  ASSERT_TRUE(tabs) << tabs.error();
  ASSERT_EQ(tabs->Find("tabs")->AsArray().size(), 1u);
  std::string first = TextOf(*tabs, "active_tab_id");
  EXPECT_EQ(CodeOf(Post(runner::TabClosePath(id, first), json::Value(json::Object{}))), "last_tab");

  // "Ver detalhes" opens the order in a new tab.
  ASSERT_TRUE(Ok(Action(id, "click", {{"selector", json::Value("#orders tbody a")}})));
  auto [wait, give_up] = platform::WithTimeout(ctx_, 10s);
  while ((tabs = Get(runner::TabsPath(id))) && tabs->Find("tabs")->AsArray().size() < 2 &&
         platform::pause(wait, 20ms)) {
  }
  give_up();
  ASSERT_TRUE(tabs) << tabs.error();
  const json::Array& list = tabs->Find("tabs")->AsArray();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(TextOf(list[0], "id"), first);
  EXPECT_EQ(TextOf(list[1], "opener_id"), first);
  EXPECT_EQ(*list[1].Find("active"), json::Value(false));
  std::string detail = TextOf(list[1], "id");

  auto activated = Post(runner::TabActivatePath(id, detail), json::Value(json::Object{}));
  ASSERT_TRUE(activated) << activated.error();
  EXPECT_EQ(TextOf(*activated, "active_tab_id"), detail);
  auto [load, stop_loading] = platform::WithTimeout(ctx_, 10s);
  Result<json::Value> where = Evaluate(id, kLocation);
  while (where && *where != json::Value("/order/detail/?id=578120349911000101") &&
         platform::pause(load, 20ms)) {
    where = Evaluate(id, kLocation);
  }
  stop_loading();
  EXPECT_EQ(where, json::Value("/order/detail/?id=578120349911000101"));
  auto session = Get(runner::SessionPath(id));
  ASSERT_TRUE(session);
  EXPECT_EQ(TextOf(*session, "current_url"),
            "https://seller-br.tiktok.com/order/detail/?id=578120349911000101");

  auto closed = Post(runner::TabClosePath(id, detail), json::Value(json::Object{}));
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_EQ(TextOf(*closed, "closed_tab_id"), detail);
  EXPECT_EQ(TextOf(*closed, "active_tab_id"), first);
  EXPECT_EQ(closed->Find("tabs")->AsArray().size(), 1u);
  EXPECT_EQ(CodeOf(Post(runner::TabActivatePath(id, detail), json::Value(json::Object{}))),
            "tab_not_found");

  // navigate with new_tab opens a tab of the bridge's own and drives it.
  ASSERT_TRUE(Ok(Action(
      id, "navigate",
      {{"url", json::Value("https://seller-br.tiktok.com/")}, {"new_tab", json::Value(true)}})));
  tabs = Get(runner::TabsPath(id));
  ASSERT_TRUE(tabs);
  ASSERT_EQ(tabs->Find("tabs")->AsArray().size(), 2u);
  EXPECT_NE(TextOf(*tabs, "active_tab_id"), first);
  EXPECT_EQ(Evaluate(id, kLocation), json::Value("/"));
}

}  // namespace
}  // namespace vantorra::devbridge
