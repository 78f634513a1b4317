// The page in real headless Chromium against GUIHandler on a loopback server, over a scripted
// desktop: what a merchant sees, the refusals and where they are shown, texts from outside kept
// as text, no policy violation, a restarted handler (new token) and another loopback origin
// (CTest label "browser"). The screenshots of the overview go into the build folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/chromium/browser.h"
#include "internal/platform/http_server.h"
#include "internal/testing/eventually.h"
#include "internal/testing/temp_dir.h"
#include "internal/workbench/gui_handler.h"

namespace vantorra::workbench {
namespace {

using namespace std::chrono_literals;
using chromium::Element;
using platform::Fail;
namespace json = platform::json;

// Watches the page for violations of its content security policy, from before its own scripts.
constexpr std::string_view kViolationWatch = R"(window.__violations = [];
document.addEventListener('securitypolicyviolation', (e) => {
  window.__violations.push(e.violatedDirective + ' ' + e.blockedURI);
});)";

// Markup that would leave two traces if it were inserted as HTML: img and b elements in the table,
// and window.__pwned set by the handler of the image that fails to load. Its double quotes also
// mean it has to be escaped before it can stand in a JSON string.
constexpr std::string_view kHostileAlias =
    "<img src=x onerror=\"window.__pwned=1\">Loja <b>Azul</b>";

// A desktop whose snapshot a test sets, and whose writes answer as scripted.
class ScriptedDesktop final : public GUIDesktop {
 public:
  // Three answers by part: the bare status, a fixed diagnostics document, and otherwise status and
  // settings joined into one object. The lock keeps a test's Set from changing the strings while a
  // request reads them.
  Result<std::string> SnapshotJSON(const Context&, SnapshotPart part) override {
    std::lock_guard lock(mu);
    if (part == SnapshotPart::kStatus) return status;
    if (part == SnapshotPart::kDiagnostics)
      return std::string(R"({"format":"workbench-diagnostics.v1"})");
    // Both strings are pasted in unquoted, so each must itself be a complete JSON value; the "{}"
    // defaults meet that before the first Set.
    return "{\"status\":" + status + ",\"settings\":" + settings +
           ",\"observed_at\":\"2025-05-01T12:00:00Z\"}";
  }
  // Takes the lock itself instead of going through record, because the pairing text has to be
  // stored with the write. Both are stored before the answer is looked up, so a refused setup
  // still leaves its pairing text for the test to inspect. The first three arguments are ignored.
  Result<void> Configure(std::string_view, std::string_view, std::string_view,
                         std::string_view pairing) override {
    std::lock_guard lock(mu);
    writes.push_back("setup");
    pairings.emplace_back(pairing);
    return answer("setup");
  }
  Result<void> Start(const Context&) override { return record("start"); }
  Result<void> Stop(const Context&) override { return record("stop"); }
  Result<void> Quit(const Context&) override { return record("quit"); }

  // The write is noted before its outcome is known, so Writes() lists refused writes too: two
  // refused starts give {"start", "start"}.
  Result<void> record(const std::string& name) {
    std::lock_guard lock(mu);
    writes.push_back(name);
    return answer(name);
  }
  // Expects the caller to hold mu and does not take it, since std::mutex cannot be locked twice by
  // one thread. A name that is missing from the map, or mapped to an empty code, succeeds; any
  // other code becomes the error.
  Result<void> answer(const std::string& name) {
    auto it = fail.find(name);
    if (it == fail.end() || it->second.empty()) return {};
    return Fail(it->second);
  }
  // Replaces both under one lock, so no snapshot pairs the new status with the old settings.
  void Set(std::string new_status, std::string new_settings) {
    std::lock_guard lock(mu);
    status = std::move(new_status);
    settings = std::move(new_settings);
  }
  // Returns a copy, which stays stable for the comparison while later requests append to the list.
  std::vector<std::string> Writes() {
    std::lock_guard lock(mu);
    return writes;
  }

  std::mutex mu;
  std::string status = "{}";
  std::string settings = "{}";
  std::map<std::string, std::string> fail;  // write name -> code
  std::vector<std::string> writes;
  // The pairing argument of each Configure call in order, refused calls included.
  std::vector<std::string> pairings;
};

// A component as the manager writes it.
std::string Component(std::string_view name, std::string_view state, std::string_view error = "",
                      std::string_view version = "1.4.2") {
  // Plain concatenation without escaping: the arguments must hold no quotes, backslashes or
  // control characters.
  std::string out = "{\"name\":\"" + std::string(name) + "\",\"version\":\"" +
                    std::string(version) + "\",\"protocol\":\"workbench.v2\",\"state\":\"" +
                    std::string(state) +
                    "\",\"connection\":\"local\",\"last_seen\":\"2025-05-01T12:00:00Z\"";
  // Without an error the key is left out altogether, not written as an empty string.
  if (!error.empty()) out += ",\"error_code\":\"" + std::string(error) + "\"";
  return out + "}";
}

// The accounts and sessions arguments are raw JSON arrays. An empty string leaves the key out of
// the status, while "[]" keeps it with an empty list, so a test can present either state to the
// page. The workbench's own component is ready in every status built here.
std::string Status(std::string_view runner, std::string_view relay, std::string_view relay_error,
                   std::string_view bridge, std::string_view bridge_error, std::string accounts,
                   std::string sessions) {
  std::string out = "{\"workbench\":" + Component("workbench", "ready", "", "0.3.0") +
                    ",\"runner\":" + Component("runner", runner) +
                    ",\"halyra_bridge\":" + Component("halyra-bridge", bridge, bridge_error) +
                    ",\"relay\":" + Component("relay", relay, relay_error);
  if (!accounts.empty()) out += ",\"accounts\":" + accounts;
  if (!sessions.empty()) out += ",\"sessions\":" + sessions;
  return out + "}";
}

// An unconfigured workbench has an empty runner_config and no control_plane key; the runner and
// bridge paths are there in both cases.
std::string Settings(bool configured, std::string_view error = "") {
  std::string out = std::string("{\"configured\":") + (configured ? "true" : "false") +
                    ",\"runner_path\":\"/opt/vantorra/vantorra-runner\",\"runner_config\":\"" +
                    (configured ? "/home/m/.config/Vantorra/runner-1.json" : "") +
                    "\",\"bridge_config\":\"/home/m/.local/share/Halyra/agent-bridge.json\"";
  if (configured) out += ",\"control_plane\":\"https://cloud.vantorra.test\"";
  if (!error.empty()) out += ",\"error_code\":\"" + std::string(error) + "\"";
  return out + "}";
}

// Three shops, each for a different case: 101 carries the markup alias, 102 is unavailable, and
// 103 has no alias key and is the one in region MX. The tests rely on this order and on the count
// of 3.
std::string Accounts() {
  json::Value alias(std::string{kHostileAlias});
  std::string text;
  (void)json::AppendCanonical(text, alias);
  // The alias text is already a quoted and escaped JSON string, so no quotes are put around it
  // here.
  return "[{\"id\":\"101\",\"alias\":" + text +
         ",\"platform\":\"tiktok-shop\",\"region\":\"BR\",\"status\":\"ready\"},"
         "{\"id\":\"102\",\"alias\":\"Loja Verde\",\"platform\":\"tiktok-shop\",\"region\":\"BR\","
         "\"status\":\"unavailable\"},"
         "{\"id\":\"103\",\"platform\":\"tiktok-shop\",\"region\":\"MX\",\"status\":\"ready\"}]";
}

// One server lives for the whole test while the handler behind it can be exchanged. The serving
// callback logs each request and picks the current handler; the tests then compare that log with
// what the page shows and with the writes that arrived at the desktop.
class GUIPageBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::HttpServerOptions options;
    options.max_body_bytes = kGUIServerBodyBytes;
    // Port 0 lets the system choose a free port, so tests can run side by side. The chosen address
    // has to be read back before the handler is made, because the handler is created with its base
    // address.
    auto server = platform::HttpServer::Listen("127.0.0.1:0", options);
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    base_ = "http://" + server_->Address();
    // The first handler must exist before Serve, as the callback uses handler_ without testing it
    // for null.
    ASSERT_TRUE(Restart());
    ASSERT_TRUE(server_->Serve(
        [this](const Context& ctx, const platform::HttpRequest& req, platform::HttpResponder& res) {
          // The shared pointer is copied under the lock and used outside it. A Restart during a
          // request can then swap handler_ at once, and the old handler lives until that request
          // lets go of its copy.
          std::shared_ptr<GUIHandler> handler;
          {
            std::lock_guard lock(mu_);
            // Logged before the handler runs, so requests it refuses are counted as well.
            requests_.push_back(req.method + " " + req.path);
            handler = handler_;
          }
          handler->Handle(ctx, req, res);
        }));
    // The starting point is a configured workbench with a running runner and one active session.
    // Tests that need another state call Set before Open, so the page's first read already shows
    // it.
    desktop_.Set(Status("ready", "ready", "", "ready", "", Accounts(),
                        R"([{"id":"s-1","account_id":"101","state":"active"}])"),
                 Settings(true));
  }

  // The page goes first so that it stops sending, then the server whose callback uses this
  // fixture, and last the context the handlers were created with.
  void TearDown() override {
    browser_.reset();
    server_.reset();
    gui_.cancel();
  }

  // A new handler, with a new token, on the same address: what a restarted workbench is to the
  // page.
  Result<void> Restart() {
    // Made before the lock is taken. If it fails, the old handler and the request log stay as they
    // were.
    Result<std::unique_ptr<GUIHandler>> made = GUIHandler::Create(gui_.ctx, base_, desktop_);
    if (!made) return Fail(made.error());
    std::lock_guard lock(mu_);
    handler_ = std::move(*made);
    // Cleared under the same lock as the swap, and the callback logs and picks its handler under
    // that lock too. Every entry found after a Restart therefore belongs to the new handler.
    requests_.clear();
    return {};
  }

  std::vector<std::string> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Counts exact matches of "METHOD path", for example "GET /api/workbench/v1/session".
  std::size_t Count(std::string_view request) {
    std::size_t n = 0;
    for (const std::string& r : Requests())
      n += r == request ? 1 : 0;
    return n;
  }

  // May be called again within a test: the new browser replaces the old one and starts with an
  // empty violation list. The workbench's own origin is added to whatever origins the test passes.
  void Open(std::vector<std::string> extra_args = {}, std::vector<std::string> origins = {}) {
    origins.push_back(base_);
    std::filesystem::create_directories(dir_.Path("profiles"));
    Result<std::unique_ptr<chromium::Browser>> browser =
        chromium::Browser::Launch(ctx_, {.profile_parent = dir_.Path("profiles"),
                                         .window_height = 900,
                                         .extra_args = extra_args,
                                         .loopback_origins = origins});
    ASSERT_TRUE(browser) << browser.error();
    browser_ = std::move(*browser);
    // Has to come before Navigate; a listener added later would miss violations raised while the
    // page loads.
    ASSERT_TRUE(browser_->AddInitScript(ctx_, kViolationWatch));
    ASSERT_TRUE(browser_->Navigate(ctx_, base_ + "/"));
  }

  Result<json::Value> OnPage(std::string_view script) { return browser_->Evaluate(ctx_, script); }
  // A failed evaluation and a result that is not a string both come back as an empty string. The
  // violation checks therefore go through JSON.stringify, where an empty list reads "[]" and
  // cannot be confused with a failure.
  std::string Text(std::string_view script) {
    Result<json::Value> v = OnPage(script);
    return v && v->IsString() ? v->AsString() : std::string();
  }
  // The id is pasted into a single-quoted script string, so it must not contain a quote or a
  // backslash.
  std::string TextOf(std::string_view id) {
    return Text("document.getElementById('" + std::string(id) + "').textContent");
  }
  // True only for the boolean true. An evaluation error, null or a merely truthy value counts as
  // not yet, which lets WaitFor keep polling while elements are still missing.
  bool Holds(std::string_view condition) {
    Result<json::Value> v = OnPage(condition);
    return v && v->IsBool() && v->AsBool();
  }
  ::testing::AssertionResult WaitFor(std::string_view condition) {
    if (vantorra::testing::Eventually([&] { return Holds(condition); }, 15s)) {
      return ::testing::AssertionSuccess();
    }
    // The texts of the three alerts go into the message, since an unexpected refusal on the page
    // is a likely reason for the wait to run out.
    return ::testing::AssertionFailure()
           << "not seen: " << condition << "; action-error: " << TextOf("action-error")
           << "; setup-error: " << TextOf("setup-error")
           << "; connection-error: " << TextOf("connection-error");
  }
  ::testing::AssertionResult WaitForText(std::string_view id, std::string_view text) {
    // A JSON string serves as a script string literal, so quotes and other special characters in
    // the expected text need no care from the caller. The comparison is strict: the whole text
    // content, with surrounding spaces counted.
    json::Value quoted{std::string(text)};
    std::string literal;
    (void)json::AppendCanonical(literal, quoted);
    return WaitFor("document.getElementById('" + std::string(id) + "').textContent === " + literal);
  }
  // The pictures go to a folder set at build time, not to the test's temporary folder, so they
  // outlast the run.
  void Screenshot(const std::string& name) {
    Result<std::string> png = browser_->Screenshot(ctx_);
    ASSERT_TRUE(png) << png.error();
    std::filesystem::create_directories(WORKBENCH_SCREENSHOT_DIR);
    std::ofstream(std::string(WORKBENCH_SCREENSHOT_DIR) + "/" + name, std::ios::binary) << *png;
  }
  // A file of the test's folder holding `text`.
  std::string File(const std::string& name, const std::string& text) {
    return dir_.Write(name, text);
  }

  Context ctx_ = Context::Background();
  // The context handed to every handler Restart makes; it is kept apart from ctx_, which drives
  // the browser calls, so TearDown can cancel it alone.
  platform::WithCancelResult gui_ = platform::WithCancel(Context::Background());
  vantorra::testing::TempDir dir_;
  // Declared before server_ and handler_, so it is destroyed after them; the handlers are created
  // on this very object.
  ScriptedDesktop desktop_;
  std::unique_ptr<platform::HttpServer> server_;
  std::string base_;
  std::mutex mu_;
  std::shared_ptr<GUIHandler> handler_;  // guarded by mu_
  std::vector<std::string> requests_;    // guarded by mu_
  std::unique_ptr<chromium::Browser> browser_;
};

TEST_F(GUIPageBrowserTest, OverviewShowsTheComponentsAndShopsAsTextInLightAndDark) {
  Open();
  ASSERT_TRUE(WaitForText("runner-title", "\u8fd0\u884c\u5668\u5df2\u542f\u52a8"));
  // The fonts have to be in place before the screenshot, or the picture could show a fallback
  // face.
  ASSERT_TRUE(
      WaitFor("document.fonts.check('700 20px \"Workbench Serif\"') && "
              "document.fonts.status === 'loaded'"));
  EXPECT_EQ(Text("document.title"), "\u6982\u89c8 \u00b7 Workbench");
  EXPECT_EQ(TextOf("runner-badge"), "\u8fdb\u7a0b\u5df2\u542f\u52a8");
  EXPECT_EQ(TextOf("shop-count"), "3");
  // Document order is checked as well as presence. The keys are those of the status object, hence
  // halyra_bridge with an underscore although that component's name field has a hyphen.
  EXPECT_EQ(Text("[...document.querySelectorAll('#components [data-component]')]"
                 ".map((c) => c.dataset.component).join(',')"),
            "workbench,runner,halyra_bridge,relay");
  // Each checklist item carries its state in data-done; a configured, paired and running workbench
  // has all three done.
  EXPECT_EQ(
      Text("[...document.querySelectorAll('#checklist li')].map((l) => l.dataset.done).join()"),
      "true,true,true");
  EXPECT_TRUE(
      Holds("document.getElementById('start-runner').disabled && "
            "!document.getElementById('stop-runner').disabled"));
  // The href property gives the resolved address: the control_plane of the settings followed by
  // the link's data-cloud-path.
  EXPECT_EQ(Text("document.querySelector('[data-cloud-path=\"/app/work\"]').href"),
            "https://cloud.vantorra.test/app/work");
  Screenshot("workbench-overview-light.png");

  // The shop whose alias holds markup shows that markup as text, and nothing of it runs.
  ASSERT_TRUE(browser_->Navigate(ctx_, base_ + "/#shops"));
  ASSERT_TRUE(WaitForText("shop-count", "3"));
  // Equality with the whole alias, tags included, shows that the markup arrived as characters and
  // nothing was stripped from it.
  EXPECT_EQ(Text("document.querySelector('#accounts tbody .alias').textContent"), kHostileAlias);
  // Two separate signs. The error handler of an image runs some time after insertion, so the
  // search for the elements finds an insertion even before __pwned could be set.
  EXPECT_TRUE(
      Holds("document.querySelector('#accounts img, #accounts b') === null && "
            "window.__pwned === undefined"));
  // Row index 2 is shop 103, which has no alias, so the page has to fill in its placeholder name.
  EXPECT_EQ(Text("document.querySelectorAll('#accounts tbody tr')[2].querySelector('.alias')"
                 ".textContent"),
            "\u672a\u547d\u540d\u5e97\u94fa");
  EXPECT_TRUE(Holds("!document.getElementById('sessions-section').hidden"));
  // The session names its shop by account_id 101 alone; the page looks up the alias for it, and
  // that second place must show it as text too.
  EXPECT_EQ(Text("document.querySelector('#sessions tbody td:nth-child(2)').textContent"),
            kHostileAlias);
  // Lower-case "mx" has to match the region "MX", which of the three shops only 103 has. The
  // search thus covers the region and ignores case.
  ASSERT_TRUE(browser_->Type(ctx_, Element::BySelector("#shop-search"), "mx", true));
  ASSERT_TRUE(WaitFor("document.querySelectorAll('#accounts tbody tr').length === 1"));
  EXPECT_EQ(Text("document.querySelector('#accounts tbody .sub').textContent"), "103");
  EXPECT_EQ(Text("JSON.stringify(window.__violations)"), "[]");

  Open({"--force-dark-mode", "--blink-settings=preferredColorScheme=0"});
  ASSERT_TRUE(WaitForText("runner-title", "\u8fd0\u884c\u5668\u5df2\u542f\u52a8"));
  ASSERT_TRUE(WaitFor("document.fonts.status === 'loaded'"));
  // Confirms that the flags took effect, without which the background comparison would say nothing
  // about the dark scheme.
  EXPECT_TRUE(Holds("matchMedia('(prefers-color-scheme: dark)').matches"));
  EXPECT_NE(Text("getComputedStyle(document.body).backgroundColor"), "rgb(246, 241, 231)");
  Screenshot("workbench-overview-dark.png");
  // Asked again because this browser has its own list; the earlier check covered the light one.
  EXPECT_EQ(Text("JSON.stringify(window.__violations)"), "[]");
}

// The message of each refusal goes where the merchant looks for it: the runner's in the action
// alert, the configuration's in the setup alert; an unknown code gets the generic message.
TEST_F(GUIPageBrowserTest, RefusalsAreShownWhereTheyBelongWithTheirMessages) {
  desktop_.Set(Status("stopped", "stopped", "", "ready", "", Accounts(), "[]"), Settings(true));
  // The two writes fail with different codes, so a message shown in the wrong alert can be told
  // apart by its text.
  desktop_.fail = {{"start", "runner_start_failed"}, {"setup", "pairing_key_invalid"}};
  Open();
  // The button is enabled once the page knows the runner is stopped; a click on a disabled button
  // would do nothing.
  ASSERT_TRUE(WaitFor("!document.getElementById('start-runner').disabled"));
  ASSERT_TRUE(browser_->Click(ctx_, Element::BySelector("#start-runner")));
  ASSERT_TRUE(WaitForText("action-error",
                          "\u542f\u52a8\u5931\u8d25\u3002\u8bf7\u68c0\u67e5\u8fd0\u884c\u5668"
                          "\u7a0b\u5e8f\u8def\u5f84\u3001\u6587\u4ef6\u6743\u9650\u548c\u914d"
                          "\u5bf9\u6587\u4ef6\u3002"));
  EXPECT_TRUE(Holds("document.getElementById('setup-error').hidden"));

  // A code the page has no message for. The text it shows must change from the specific message to
  // the generic one.
  desktop_.fail["start"] = "something_new";
  ASSERT_TRUE(WaitFor("!document.getElementById('start-runner').disabled"));
  ASSERT_TRUE(browser_->Click(ctx_, Element::BySelector("#start-runner")));
  ASSERT_TRUE(WaitForText("action-error",
                          "\u64cd\u4f5c\u6ca1\u6709\u5b8c\u6210\u3002\u8bf7\u5237\u65b0\u9875"
                          "\u9762\uff0c\u5e76\u68c0\u67e5\u8fde\u63a5\u8bbe\u7f6e\u3002"));

  // A file that is not a pairing document is refused by the page itself; nothing is sent.
  ASSERT_TRUE(browser_->Navigate(ctx_, base_ + "/#settings"));
  ASSERT_TRUE(WaitFor("!document.getElementById('pairing-file').disabled"));
  const std::string invalid_message =
      "\u914d\u5bf9\u6587\u4ef6\u683c\u5f0f\u4e0d\u6b63\u786e\u3002\u8bf7\u4f7f\u7528\u63a7\u5236"
      "\u53f0\u751f\u6210\u7684 runner.json\uff0c\u6700\u5927 16 KB\u3002";
  // Each text breaks one rule: not JSON, an array instead of an object, a control plane on plain
  // http, an empty token, and a document in order except for its size. The last has 16384 padding
  // characters besides its keys, so it exceeds 16 KB, which is 16384 bytes.
  for (const std::string& text :
       {std::string("not json"), std::string(R"(["token"])"),
        std::string(R"({"token":"t","workflow_public_key":"k","control_plane":"http://cp.test"})"),
        std::string(R"({"token":"","workflow_public_key":"k","control_plane":"https://cp.test"})"),
        R"({"token":"t","workflow_public_key":"k","control_plane":"https://cp.test","pad":")" +
            std::string(16384, 'x') + "\"}"}) {
    // Cut to 60 characters, so that a failure on the padded document does not print all of it.
    SCOPED_TRACE(text.substr(0, 60));
    ASSERT_TRUE(
        browser_->SetFiles(ctx_, Element::BySelector("#pairing-file"), {File("bad.json", text)}));
    ASSERT_TRUE(WaitForText("setup-error", invalid_message));
  }
  // Just the two refused starts; a setup here would mean that one of the bad files had been sent.
  EXPECT_EQ(desktop_.Writes(), (std::vector<std::string>{"start", "start"}));

  // A valid file is read, refused by the desktop, and forgotten either way.
  ASSERT_TRUE(browser_->SetFiles(
      ctx_, Element::BySelector("#pairing-file"),
      {File(
          "runner.json",
          R"({"control_plane":"https://cloud.vantorra.test","token":"rt-1","workflow_public_key":"AAAA"})")}));
  // The file counts as read once its name is shown, the runner path field is empty and saving is
  // possible.
  ASSERT_TRUE(
      WaitFor("document.getElementById('file-status').textContent.includes('runner.json') "
              "&& document.getElementById('runner-config').value === '' && "
              "!document.getElementById('save-settings').disabled"));
  ASSERT_TRUE(browser_->Click(ctx_, Element::BySelector("#save-settings")));
  ASSERT_TRUE(WaitForText("setup-error",
                          "\u914d\u5bf9\u6587\u4ef6\u4e2d\u7684\u5de5\u4f5c\u6d41\u516c\u94a5"
                          "\u7f3a\u5931\u6216\u65e0\u6548\u3002"));
  // This alert showed the refused start earlier in the test, so it must have been cleared, not
  // merely left unused.
  EXPECT_TRUE(Holds("document.getElementById('action-error').hidden"));
  // The input is emptied after a refusal too, so the file with its token does not stay selected in
  // the page.
  EXPECT_TRUE(Holds("document.getElementById('pairing-file').files.length === 0"));
  // The size is asserted before the index below is used. One entry also shows that the valid file
  // alone got as far as Configure.
  ASSERT_EQ(desktop_.pairings.size(), 1u);
  EXPECT_NE(desktop_.pairings[0].find("rt-1"), std::string::npos);
  EXPECT_EQ(Text("JSON.stringify(window.__violations)"), "[]");
}

// A pairing file within 16 KB whose text doubles when escaped into the request is refused by the
// page with its own message before anything is sent.
TEST_F(GUIPageBrowserTest, PairingFileOverTheBodyLimitOnceEscapedIsNeverSent) {
  desktop_.Set(Status("stopped", "stopped", "", "ready", "", "", ""), Settings(false));
  Open();
  ASSERT_TRUE(browser_->Navigate(ctx_, base_ + "/#settings"));
  ASSERT_TRUE(WaitFor("!document.getElementById('pairing-file').disabled"));
  const std::string doc =
      R"({"control_plane":"https://cloud.vantorra.test","token":"rt-1","workflow_public_key":"AAAA"})";
  // Newlines are inserted after the opening brace, where JSON allows white space. The document has
  // 91 bytes, so 1 + 16293 + 90 = 16384, the largest file the page takes. Escaped into a JSON
  // string, each newline and each of the 12 quotes becomes two characters, which gives 32689.
  std::string text = "{" + std::string(16384 - doc.size(), '\n') + doc.substr(1);
  // Guards the sum above: one byte more and the page would refuse the file for its size when it is
  // chosen, a different case.
  ASSERT_EQ(text.size(), 16384u);
  ASSERT_TRUE(
      browser_->SetFiles(ctx_, Element::BySelector("#pairing-file"), {File("runner.json", text)}));
  // The file itself is accepted at this stage; the refusal comes with the click on save, when the
  // request body is built.
  ASSERT_TRUE(
      WaitFor("!document.getElementById('save-settings').disabled && "
              "document.getElementById('file-status').textContent.includes('runner.json')"));
  ASSERT_TRUE(browser_->Click(ctx_, Element::BySelector("#save-settings")));
  ASSERT_TRUE(
      WaitFor("document.getElementById('setup-error').textContent.includes("
              "'\u8f6c\u4e49\u540e\u8d85\u8fc7')"));
  // The request log also rules out a request that the handler refused, which the desktop's list of
  // writes could not show.
  EXPECT_EQ(Count("POST /api/workbench/v1/setup"), 0u);
  EXPECT_TRUE(desktop_.Writes().empty());
  EXPECT_TRUE(Holds("document.getElementById('pairing-file').files.length === 0"));
}

// After a restart (a new token on the same address) the page fetches the token once, repeats
// only its read, and never repeats a write.
TEST_F(GUIPageBrowserTest, RestartedWorkbenchCostsOneTokenFetchAndNoRepeatedWrite) {
  desktop_.Set(Status("stopped", "stopped", "", "ready", "", Accounts(), "[]"), Settings(true));
  Open();
  ASSERT_TRUE(WaitFor("!document.getElementById('start-runner').disabled"));
  ASSERT_TRUE(Restart());
  // The page still holds the token of the first handler, so this write is refused by the second
  // one.
  ASSERT_TRUE(browser_->Click(ctx_, Element::BySelector("#start-runner")));
  ASSERT_TRUE(WaitForText("action-error",
                          "\u672c\u5730\u8fde\u63a5\u5df2\u66f4\u65b0\u3002\u8bf7\u91cd\u65b0"
                          "\u52a0\u8f7d\u9875\u9762\u540e\u91cd\u8bd5\u3002"));
  // The refresh after the refused write: one refused read, one token, the read again.
  ASSERT_TRUE(vantorra::testing::Eventually(
      [&] { return Count("GET /api/workbench/v1/desktop") >= 2; }, 10s));
  // Restart emptied the log, so this is all the new handler has seen: the refused write, the
  // refused read, the token, and the read that succeeds. A second POST anywhere in the list would
  // be a repeated write.
  const std::vector<std::string> after = {
      "POST /api/workbench/v1/runner/start", "GET /api/workbench/v1/desktop",
      "GET /api/workbench/v1/session", "GET /api/workbench/v1/desktop"};
  EXPECT_EQ(Requests(), after);
  // The refusal happened in the handler, before the desktop was asked.
  EXPECT_TRUE(desktop_.Writes().empty());
  EXPECT_TRUE(Holds("document.getElementById('connection-error').hidden"));

  // A restart between two reads: the same one re-fetch, and the next write goes through once.
  ASSERT_TRUE(Restart());
  // The second Restart emptied the log again, so the counts below start from zero.
  ASSERT_TRUE(browser_->Click(ctx_, Element::BySelector("#refresh")));
  ASSERT_TRUE(vantorra::testing::Eventually(
      [&] { return Count("GET /api/workbench/v1/desktop") >= 2; }, 10s));
  EXPECT_EQ(Requests(), (std::vector<std::string>{"GET /api/workbench/v1/desktop",
                                                  "GET /api/workbench/v1/session",
                                                  "GET /api/workbench/v1/desktop"}));
  ASSERT_TRUE(WaitFor("!document.getElementById('start-runner').disabled"));
  ASSERT_TRUE(browser_->Click(ctx_, Element::BySelector("#start-runner")));
  ASSERT_TRUE(WaitFor("document.getElementById('notice').textContent !== ''"));
  // One start in the whole test: the first click never got this far, and the second arrived once.
  EXPECT_EQ(desktop_.Writes(), std::vector<std::string>{"start"});
  // The write used the token fetched for the read before it, so no further session request was
  // needed.
  EXPECT_EQ(Count("GET /api/workbench/v1/session"), 1u);
}

// A page on another loopback origin can neither read the API (not even the token) nor write
// through it, with or without CORS.
TEST_F(GUIPageBrowserTest, AnotherLoopbackOriginCannotReadOrWriteTheAPI) {
  // The same host on another port is a different origin to the browser, which is all this test
  // needs.
  auto other = platform::HttpServer::Listen("127.0.0.1:0");
  ASSERT_TRUE(other) << other.error();
  const std::string other_origin = "http://" + (*other)->Address();
  ASSERT_TRUE((*other)->Serve(
      [](const Context&, const platform::HttpRequest&, platform::HttpResponder& res) {
        (void)res.Send(200, "text/html; charset=utf-8", "<!doctype html><title>other</title>");
      }));
  // Both origins are passed to the browser, since the script on the other page has to address the
  // workbench.
  Open({}, {other_origin});
  ASSERT_TRUE(browser_->Navigate(ctx_, other_origin + "/"));
  const std::string api = base_ + "/api/workbench/v1/";
  // The reads use the default CORS mode, so fetch rejects when the answer does not admit this
  // origin. The writes use no-cors with text/plain, which browsers send without a preflight and
  // answer with an opaque response; "sent" therefore means that the request left, not that it was
  // accepted.
  Result<json::Value> tried =
      OnPage(R"((async () => {
    const out = [];
    for (const path of ['session', 'status', 'desktop', 'diagnostics']) {
      try { const r = await fetch(')" +
             api + R"(' + path); out.push(path + ':' + r.status + ':' + (await r.text())); }
      catch (e) { out.push(path + ':blocked'); }
    }
    for (const path of ['runner/start', 'quit', 'setup']) {
      try {
        await fetch(')" +
             api + R"(' + path, {method: 'POST', mode: 'no-cors', body: '{}',
                    headers: {'Content-Type': 'text/plain'}});
        out.push(path + ':sent');
      } catch (e) { out.push(path + ':blocked'); }
    }
    return out.join(' ');
  })())");
  ASSERT_TRUE(tried) << tried.error();
  EXPECT_EQ(tried->AsString(),
            "session:blocked status:blocked desktop:blocked diagnostics:blocked "
            "runner/start:sent quit:sent setup:sent");
  // The browser let the three writes out, so it falls to the handler to keep them from the
  // desktop.
  EXPECT_TRUE(desktop_.Writes().empty());
  // Every request of the other page reached the handler and was refused at its gate.
  EXPECT_EQ(Count("POST /api/workbench/v1/runner/start"), 1u);
  EXPECT_TRUE(desktop_.Writes().empty());
}

}  // namespace
}  // namespace vantorra::workbench
