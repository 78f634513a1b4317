// Tests that drive a real headless Chromium (CTest label "browser").
#include "internal/chromium/browser.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>
#include <tuple>

#include "internal/platform/crypto.h"
#include "internal/platform/http_server.h"

namespace vantorra::chromium {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Clock;

constexpr std::string_view kShopPage = R"html(<!doctype html>
<html><head><title>Shop</title></head><body>
<h1>Orders</h1>
<button id="go" onclick="document.getElementById('out').textContent = 'clicked ' + (++window.clicks)">Search</button>
<p id="out">idle</p>
<label>Query <input id="q" value="old"></label>
<input id="file" type="file">
<a id="open" href="/detail.html" target="_blank">Open detail</a>
<div style="height: 3000px"></div>
<button onclick="document.getElementById('out').textContent = 'far'">Far away</button>
<script>window.clicks = 0;</script>
</body></html>
)html";

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = MakePrivateDirectory({}, "browser-test-");
    ASSERT_TRUE(dir) << dir.error();
    base_ = *dir;
    Write("sites/shop.example/index.html", kShopPage);
    Write("sites/shop.example/detail.html", "<title>Detail</title><p>detail</p>");
    Write("secret.txt", "secret");
    fs::create_directories(base_ / "profiles");
    auto [ctx, cancel] = platform::WithTimeout(Context::Background(), 60s);
    ctx_ = ctx;
    cancel_ = cancel;
  }
  void TearDown() override {
    cancel_();
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  void Write(const std::string& rel, std::string_view text) {
    fs::path p = base_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  Result<std::unique_ptr<Browser>> Launch() {
    return Browser::Launch(
        ctx_, LaunchOptions{.sites = base_ / "sites", .profile_parent = base_ / "profiles"});
  }
  bool NoProfilesLeft() const { return fs::is_empty(base_ / "profiles"); }

  fs::path base_;
  Context ctx_ = Context::Background();
  platform::CancelFunc cancel_;
};

json::Value Text(std::string_view s) {
  return json::Value(s);
}

TEST_F(BrowserTest, DrivesThePageOfALocalSite) {
  auto launched = Launch();
  ASSERT_TRUE(launched) << launched.error();
  Browser& b = **launched;
  fs::path profile = b.ProfileDir();
  EXPECT_TRUE(fs::is_directory(profile));

  // Loading pages and requests outside the sites.
  EXPECT_EQ(CodeOf(b.Navigate(ctx_, "https://elsewhere.example/")), kNavigationFailed);
  ASSERT_TRUE(b.Navigate(ctx_, "https://shop.example/"));
  EXPECT_EQ(b.Evaluate(ctx_, "document.title + ' ' + location.href"),
            Text("Shop https://shop.example/"));
  EXPECT_EQ(b.Evaluate(ctx_, "fetch('/missing.txt').then((r) => r.status)"), json::Value(404));
  EXPECT_EQ(b.Evaluate(ctx_, "fetch('/..%2fsecret.txt').then(() => 'served', () => 'refused')"),
            Text("refused"));

  // Evaluation by value.
  EXPECT_EQ(b.Evaluate(ctx_, "new Promise((r) => setTimeout(() => r({n: 42}), 10))"),
            json::Value(json::Object{{"n", json::Value(42)}}));
  EXPECT_EQ(b.Evaluate(ctx_, "undefined"), json::Value());
  EXPECT_EQ(CodeOf(b.Evaluate(ctx_, "throw new TypeError('no')")), kScriptFailed);
  EXPECT_EQ(CodeOf(b.Evaluate(ctx_, "Promise.reject(new Error('no'))")), kScriptFailed);

  // Clicks by selector and by accessibility node, the latter far below the fold.
  auto out = [&] { return b.Evaluate(ctx_, "document.getElementById('out').textContent"); };
  ASSERT_TRUE(b.Click(ctx_, Element::BySelector("#go")));
  EXPECT_EQ(out(), Text("clicked 1"));
  EXPECT_EQ(CodeOf(b.Click(ctx_, Element::BySelector("#nothing"))), kElementNotFound);
  EXPECT_EQ(CodeOf(b.Click(ctx_, Element::BySelector("##"))), kSelectorInvalid);
  EXPECT_EQ(CodeOf(b.Click(ctx_, Element::ByNode(987654321))), kElementNotFound);
  auto tree = b.AccessibilityTree(ctx_);
  ASSERT_TRUE(tree) << tree.error();
  std::int64_t far = 0;
  std::int64_t far_text = 0;
  for (const AXNode& n : *tree) {
    if (n.role == "button" && n.name == "Far away") far = n.node;
    if (n.role == "StaticText" && n.name == "Far away") far_text = n.node;
  }
  ASSERT_NE(far, 0);
  ASSERT_NE(far_text, 0);
  ASSERT_TRUE(b.Click(ctx_, Element::ByNode(far)));
  EXPECT_EQ(out(), Text("far"));
  ASSERT_TRUE(b.Click(ctx_, Element::BySelector("#go")));
  ASSERT_TRUE(b.Click(ctx_, Element::ByNode(far_text)));  // a text node clicks its element
  EXPECT_EQ(out(), Text("far"));

  // Typing.
  auto query = [&] { return b.Evaluate(ctx_, "document.getElementById('q').value"); };
  ASSERT_TRUE(b.Type(ctx_, Element::BySelector("#q"), "novo", /*clear=*/true));
  EXPECT_EQ(query(), Text("novo"));
  ASSERT_TRUE(b.Type(ctx_, Element::BySelector("#q"), " pedido", /*clear=*/false));
  EXPECT_EQ(query(), Text("novo pedido"));
  ASSERT_TRUE(b.Type(ctx_, Element::BySelector("#q"), "", /*clear=*/true));
  EXPECT_EQ(query(), Text(""));
  EXPECT_EQ(CodeOf(b.Type(ctx_, Element::BySelector("#go"), "x", false)), kElementNotEditable);

  // Screenshot.
  auto png = b.Screenshot(ctx_);
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

  // File inputs.
  Write("upload.csv", "pedido,total\n1,1999\n");
  std::string upload = (base_ / "upload.csv").string();
  auto selection = b.SetFiles(ctx_, Element::BySelector("#file"), {upload});
  ASSERT_TRUE(selection) << selection.error();
  EXPECT_EQ(selection->selected, 1);
  EXPECT_EQ(selection->sha256,
            std::vector<std::string>{platform::Sha256Hex("pedido,total\n1,1999\n")});
  EXPECT_EQ(CodeOf(b.SetFiles(ctx_, Element::BySelector("#q"), {upload})), kElementNotFileInput);
  EXPECT_EQ(CodeOf(b.SetFiles(ctx_, Element::BySelector("#file"), {upload, upload})),
            kFileInputRefused);
  EXPECT_EQ(CodeOf(b.SetFiles(ctx_, Element::BySelector("#file"), {upload + ".missing"})),
            kFileInputRefused);

  ASSERT_TRUE(b.Navigate(ctx_, "about:blank"));
  EXPECT_EQ(b.Evaluate(ctx_, "location.href"), Text("about:blank"));

  // Close ends everything.
  b.Close();
  EXPECT_FALSE(b.Alive());
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_TRUE(NoProfilesLeft());
  EXPECT_EQ(CodeOf(b.Evaluate(ctx_, "1")), kBrowserClosed);
}

TEST_F(BrowserTest, FollowsTabsThePageOpensAndCastsTheScreen) {
  auto launched = Launch();
  ASSERT_TRUE(launched) << launched.error();
  Browser& b = **launched;
  ASSERT_TRUE(b.Navigate(ctx_, "https://shop.example/"));
  std::string first = b.ActiveTab();

  ASSERT_TRUE(b.Click(ctx_, Element::BySelector("#open")));
  Result<std::vector<Tab>> tabs = b.Tabs(ctx_);
  while (tabs && tabs->size() < 2 && platform::pause(ctx_, 20ms))
    tabs = b.Tabs(ctx_);
  ASSERT_TRUE(tabs) << tabs.error();
  ASSERT_EQ(tabs->size(), 2u);
  EXPECT_EQ((*tabs)[0].id, first);
  EXPECT_TRUE((*tabs)[0].active);
  EXPECT_EQ((*tabs)[1].opener_id, first);
  EXPECT_FALSE((*tabs)[1].active);
  std::string detail = (*tabs)[1].id;

  ASSERT_TRUE(b.ActivateTab(ctx_, detail));
  EXPECT_EQ(b.ActiveTab(), detail);
  Result<json::Value> path = b.Evaluate(ctx_, "location.pathname");
  while (path && *path != Text("/detail.html") && platform::pause(ctx_, 20ms)) {
    path = b.Evaluate(ctx_, "location.pathname");
  }
  EXPECT_EQ(path, Text("/detail.html"));

  // Closing the active tab makes its opener active again.
  ASSERT_TRUE(b.CloseTab(ctx_, detail));
  tabs = b.Tabs(ctx_);
  ASSERT_TRUE(tabs);
  ASSERT_EQ(tabs->size(), 1u);
  EXPECT_TRUE((*tabs)[0].active);
  EXPECT_EQ(b.ActiveTab(), first);
  EXPECT_EQ(b.Evaluate(ctx_, "document.title"), Text("Shop"));
  EXPECT_EQ(CodeOf(b.CloseTab(ctx_, detail)), kTabNotFound);
  EXPECT_EQ(CodeOf(b.ActivateTab(ctx_, "no-such-tab")), kTabNotFound);

  auto opened = b.OpenTab(ctx_);
  ASSERT_TRUE(opened) << opened.error();
  tabs = b.Tabs(ctx_);
  ASSERT_TRUE(tabs);
  ASSERT_EQ(tabs->size(), 2u);
  EXPECT_EQ((*tabs)[1].id, *opened);
  EXPECT_EQ(b.ActiveTab(), first);

  // Screencast of the active tab.
  auto cast = b.StartScreencast(ctx_, ScreencastOptions{});
  ASSERT_TRUE(cast) << cast.error();
  EXPECT_EQ(CodeOf(b.StartScreencast(ctx_, ScreencastOptions{})), kScreencastBusy);
  // The page as it is comes first, unchanged; then a frame for each change.
  auto [still_ctx, still_cancel] = platform::WithTimeout(ctx_, 5s);
  auto still = (*cast)->Next(still_ctx);
  ASSERT_TRUE(still) << still.error();
  EXPECT_EQ(still->data.substr(0, 3), std::string("\xff\xd8\xff", 3));
  ASSERT_TRUE(b.Evaluate(ctx_, "document.body.style.background = 'rgb(200, 40, 40)'; 1"));
  auto frame = (*cast)->Next(ctx_);
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(frame->format, "jpeg");
  EXPECT_EQ(frame->data.substr(0, 3), std::string("\xff\xd8\xff", 3));
  cast->reset();
  auto again = b.StartScreencast(ctx_, ScreencastOptions{.format = "png"});
  EXPECT_TRUE(again) << again.error();
}

TEST_F(BrowserTest, APersonsInputActsOnThePageAndTheElementsItHitsAreDescribed) {
  auto launched = Launch();
  ASSERT_TRUE(launched) << launched.error();
  Browser& b = **launched;
  std::vector<std::string> loaded;
  std::mutex loaded_mu;
  std::unique_ptr<EventTap> tap = b.Tap("Page.frameNavigated", [&](const Event& e) {
    const json::Value* frame = e.params.Find("frame");
    std::lock_guard lock(loaded_mu);
    if (frame && frame->Find("url")) loaded.push_back(frame->Find("url")->AsString());
  });
  ASSERT_TRUE(b.Navigate(ctx_, "https://shop.example/"));
  {
    std::lock_guard lock(loaded_mu);
    EXPECT_EQ(loaded, std::vector<std::string>{"https://shop.example/"});
  }

  // The centre of an element, in viewport pixels.
  auto centre = [&](std::string_view selector) -> std::pair<double, double> {
    auto r =
        b.Evaluate(ctx_, "(() => { const r = document.querySelector('" + std::string(selector) +
                             "').getBoundingClientRect(); return [r.x + r.width / 2, "
                             "r.y + r.height / 2]; })()");
    EXPECT_TRUE(r && r->IsArray()) << (r ? "" : r.error().code());
    if (!r || !r->IsArray()) return {0, 0};
    return {r->AsArray()[0].ToDouble(), r->AsArray()[1].ToDouble()};
  };
  auto click = [&](std::pair<double, double> at) {
    for (auto [type, button, buttons] :
         {std::tuple{"mouseMoved", "none", 0}, std::tuple{"mousePressed", "left", 1},
          std::tuple{"mouseReleased", "left", 0}}) {
      ASSERT_TRUE(b.DispatchMouse(
          ctx_, MouseInput{.type = type,
                           .x = at.first,
                           .y = at.second,
                           .button = button,
                           .buttons = buttons,
                           .click_count = buttons || std::string_view(type) == "mouseReleased"}));
    }
  };

  auto go = b.NodeAt(ctx_, centre("#go").first, centre("#go").second);
  ASSERT_TRUE(go) << go.error();
  EXPECT_EQ(go->tag, "button");
  EXPECT_EQ(go->role, "button");
  EXPECT_EQ(go->name, "Search");
  EXPECT_TRUE(go->main_frame);
  EXPECT_GT(go->node, 0);
  EXPECT_NE(std::find(go->attributes.begin(), go->attributes.end(),
                      std::pair<std::string, std::string>{"id", "go"}),
            go->attributes.end());
  click(centre("#go"));
  EXPECT_EQ(b.Evaluate(ctx_, "document.getElementById('out').textContent"), Text("clicked 1"));

  // A press on a field's label text names the label; a press on the field focuses it.
  auto start = b.Evaluate(ctx_, "document.querySelector('label').getBoundingClientRect().x + 3");
  ASSERT_TRUE(start && start->IsNumber());
  auto label = b.NodeAt(ctx_, start->ToDouble(), centre("label").second);
  ASSERT_TRUE(label) << label.error();
  EXPECT_EQ(label->tag, "label");
  click(centre("#q"));
  auto focused = b.FocusedNode(ctx_);
  ASSERT_TRUE(focused) << focused.error();
  EXPECT_EQ(focused->tag, "input");
  EXPECT_EQ(focused->role, "textbox");
  EXPECT_EQ(focused->name, "Query");
  ASSERT_TRUE(b.Evaluate(ctx_, "document.getElementById('q').select(), true"));
  for (std::string_view key : {"n", "o"}) {
    ASSERT_TRUE(b.DispatchKey(
        ctx_, KeyInput{.type = "keyDown", .key = std::string(key), .text = std::string(key)}));
    ASSERT_TRUE(b.DispatchKey(ctx_, KeyInput{.type = "keyUp", .key = std::string(key)}));
  }
  ASSERT_TRUE(b.InsertText(ctx_, "vo"));
  ASSERT_TRUE(b.DispatchKey(
      ctx_,
      KeyInput{.type = "rawKeyDown", .key = "Backspace", .code = "Backspace", .key_code = 8}));
  EXPECT_EQ(b.Evaluate(ctx_, "document.getElementById('q').value"), Text("nov"));
  // The description never holds the field's value.
  auto again = b.FocusedNode(ctx_);
  ASSERT_TRUE(again);
  for (const auto& [name, value] : again->attributes)
    EXPECT_NE(value, "nov") << name;
  EXPECT_NE(again->name, "nov");

  ASSERT_TRUE(
      b.DispatchMouse(ctx_, MouseInput{.type = "mouseWheel", .x = 10, .y = 10, .delta_y = 400}));
  EXPECT_TRUE(b.BringToFront(ctx_));
  tap.reset();
  ASSERT_TRUE(b.Navigate(ctx_, "https://shop.example/detail.html"));
  std::lock_guard lock(loaded_mu);
  EXPECT_EQ(loaded.size(), 1u);  // nothing after the tap went
}

TEST_F(BrowserTest, AKilledBrowserFailsThePendingCallAtOnce) {
  auto launched = Launch();
  ASSERT_TRUE(launched) << launched.error();
  Browser& b = **launched;
  ASSERT_TRUE(b.Navigate(ctx_, "https://shop.example/"));

  Result<json::Value> pending;
  Clock::time_point failed_at;
  std::thread caller([&] {
    // Never settles; its executor runs as the page receives the evaluation and raises a flag.
    pending = b.Evaluate(ctx_, "new Promise(() => { window.evaluationArrived = true; })");
    failed_at = Clock::now();
  });
  // The flag shows the evaluation is in the page, waiting on its promise: the call is in flight.
  Result<json::Value> arrived = b.Evaluate(ctx_, "window.evaluationArrived === true");
  while (arrived && *arrived != json::Value(true) && platform::pause(ctx_, 5ms)) {
    arrived = b.Evaluate(ctx_, "window.evaluationArrived === true");
  }
  EXPECT_EQ(arrived, json::Value(true)) << "the evaluation never reached the page";
  Clock::time_point killed_at = Clock::now();
  ASSERT_EQ(::kill(b.ProcessId(), SIGKILL), 0);
  caller.join();

  EXPECT_EQ(CodeOf(pending), kBrowserClosed);
  RecordProperty(
      "kill_to_error_ms",
      std::to_string(
          std::chrono::duration_cast<std::chrono::milliseconds>(failed_at - killed_at).count()));
  EXPECT_FALSE(b.Alive());
  EXPECT_EQ(CodeOf(b.Navigate(ctx_, "https://shop.example/")), kBrowserClosed);
  launched->reset();
  EXPECT_TRUE(NoProfilesLeft());
}

TEST_F(BrowserTest, AKilledBrowserLeavesNothingInTheTemporaryFolder) {
  // The browser's singleton socket folder is in TMPDIR; it goes with the profile.
  fs::create_directories(base_ / "tmp");
  ASSERT_EQ(::setenv("TMPDIR", (base_ / "tmp").c_str(), 1), 0);
  auto launched = Launch();
  ASSERT_TRUE(launched) << launched.error();
  ASSERT_TRUE((*launched)->Navigate(ctx_, "https://shop.example/"));
  ASSERT_EQ(::kill((*launched)->ProcessId(), SIGKILL), 0);
  launched->reset();
  EXPECT_TRUE(fs::is_empty(base_ / "tmp"));
  EXPECT_TRUE(NoProfilesLeft());
}

TEST_F(BrowserTest, ALaunchThatCannotStartLeavesNothingBehind) {
  auto missing = Browser::Launch(ctx_, LaunchOptions{.executable = "/nonexistent/chromium",
                                                     .profile_parent = base_ / "profiles"});
  EXPECT_EQ(CodeOf(missing), kProcessStartFailed);
  auto not_a_browser = Browser::Launch(
      ctx_, LaunchOptions{.executable = "/bin/true", .profile_parent = base_ / "profiles"});
  EXPECT_EQ(CodeOf(not_a_browser), kBrowserClosed);
  EXPECT_TRUE(NoProfilesLeft());
}

TEST_F(BrowserTest, ALoopbackOriginOfTheOptionsReachesTheNetworkWithItsCookiesAndViolations) {
  // A local service: a page whose policy forbids inline scripts, and a cookie it sets.
  auto server = platform::HttpServer::Listen("127.0.0.1:0");
  ASSERT_TRUE(server) << server.error();
  ASSERT_TRUE((*server)->Serve([](const Context&, const platform::HttpRequest& req,
                                  platform::HttpResponder& res) {
    res.Header().Set("Content-Security-Policy", "script-src 'self'");
    res.Header().Set("Set-Cookie", "hidden=v1; Path=/; Max-Age=60; HttpOnly; SameSite=Strict");
    (void)res.Send(200, "text/html; charset=utf-8",
                   req.path == "/" ? "<title>Local</title><script>window.ran = 1;</script>" : "");
  }));
  const std::string origin = "http://" + (*server)->Address();

  auto launched = Browser::Launch(ctx_, LaunchOptions{.sites = base_ / "sites",
                                                      .profile_parent = base_ / "profiles",
                                                      .loopback_origins = {origin}});
  ASSERT_TRUE(launched) << launched.error();
  Browser& b = **launched;
  ASSERT_TRUE(b.AddInitScript(ctx_, R"(window.violations = [];
      document.addEventListener('securitypolicyviolation',
          (e) => window.violations.push(e.violatedDirective));)"));
  ASSERT_TRUE(b.Navigate(ctx_, origin + "/"));
  EXPECT_EQ(b.Evaluate(ctx_, "document.title").value(), Text("Local"));
  // The inline script was blocked, and the watcher saw it.
  EXPECT_EQ(b.Evaluate(ctx_, "String(window.ran)").value(), Text("undefined"));
  EXPECT_EQ(b.Evaluate(ctx_, "window.violations.join(',')").value(), Text("script-src-elem"));
  // The HttpOnly cookie is in the store but not in the page's reach.
  EXPECT_EQ(b.Evaluate(ctx_, "document.cookie").value(), Text(""));
  Result<std::vector<Cookie>> cookies = b.Cookies(ctx_);
  ASSERT_TRUE(cookies) << cookies.error();
  ASSERT_EQ(cookies->size(), 1u);
  EXPECT_EQ((*cookies)[0].name, "hidden");
  EXPECT_EQ((*cookies)[0].value, "v1");
  EXPECT_EQ((*cookies)[0].path, "/");
  EXPECT_TRUE((*cookies)[0].http_only);
  EXPECT_EQ((*cookies)[0].same_site, "Strict");
  EXPECT_FALSE((*cookies)[0].session);

  // Another port of the same host is no origin of the options.
  auto other = platform::HttpServer::Listen("127.0.0.1:0");
  ASSERT_TRUE(other);
  EXPECT_EQ(CodeOf(b.Navigate(ctx_, "http://" + (*other)->Address() + "/")), kNavigationFailed);

  for (std::string bad : {"http://localhost:8080", "http://127.0.0.1", "https://127.0.0.1:8080",
                          "http://127.0.0.1:08080", "http://127.0.0.1:8080/"}) {
    EXPECT_EQ(CodeOf(Browser::Launch(ctx_, LaunchOptions{.profile_parent = base_ / "profiles",
                                                         .loopback_origins = {bad}})),
              kLaunchOptionsInvalid)
        << bad;
  }
}

}  // namespace
}  // namespace vantorra::chromium
