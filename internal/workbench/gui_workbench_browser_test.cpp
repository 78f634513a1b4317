// The page in real headless Chromium against the real GUI mode (WorkbenchMain with PageHandler,
// as cmd/workbench runs it, on 127.0.0.1:0 with -no-open), the fake runner as its runner, a fake
// bridge, and the relay probe reaching the fake runner's probe through a loopback forwarder
// (CTest label "browser"): the merchant's whole path from an unconfigured workbench to quitting,
// the diagnostics download, and a restart on the same port.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/chromium/browser.h"
#include "internal/chromium/process.h"
#include "internal/platform/http_client.h"
#include "internal/platform/http_server.h"
#include "internal/platform/json.h"
#include "internal/testing/eventually.h"
#include "internal/testing/fake_bridge.h"
#include "internal/testing/temp_dir.h"
#include "internal/workbench/entry.h"
#include "internal/workbench/gui_handler.h"

namespace vantorra::workbench {
namespace {

using namespace std::chrono_literals;
using chromium::Element;
namespace json = platform::json;

// Watches the page for policy violations and records what the page fetches and downloads, from
// before its own scripts.
constexpr std::string_view kWatch = R"(window.__violations = [];
document.addEventListener('securitypolicyviolation', (e) => {
  window.__violations.push(e.violatedDirective + ' ' + e.blockedURI);
});
window.__fetches = [];
const __fetch = window.fetch;
window.fetch = (url, init) => {
  window.__fetches.push(((init && init.method) || 'GET') + ' ' + String(url));
  return __fetch(url, init);
};
window.__downloads = [];
HTMLAnchorElement.prototype.click = function () {
  window.__downloads.push(this.download + ' ' + this.href);
};)";

// The three keys the workbench keeps and a fourth, "note", that must not survive saving.
constexpr std::string_view kPairing =
    R"({"control_plane":"https://cloud.vantorra.test","token":"runner-token-1",)"
    R"("workflow_public_key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=","note":"dropped"})";
// Comes in through the bridge as a store name, so it passes through the whole workbench before the
// page shows it.
constexpr std::string_view kHostileStore = "<b>Loja</b><img src=x onerror=\"window.__pwned=1\">";

// The parts are joined by files and addresses: the workbench finds the bridge through credentials_
// and the runner through its path, and its relay probe goes to relay_, which looks up the runner's
// port in port_file_. WorkbenchMain runs on a thread of its own while the test drives the browser.
class GUIWorkbenchBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.Path("profiles"));
    std::filesystem::create_directories(dir_.Path("config"));
    // A folder of its own, as the workbench saves the pairing file beside its configuration.
    // Nothing is written here beforehand, so each test starts unconfigured.
    config_ = dir_.Path("config/workbench.json");
    port_file_ = dir_.Path("relay-port");
    bridge_.SetAccounts({{.ID = 101,
                          .Name = "operador",
                          .StoreName = std::string(kHostileStore),
                          .Platform = "tiktok_shop",
                          .Region = "BR",
                          .Launchable = true}});
    ASSERT_TRUE(bridge_.Start());
    // Written after the bridge has started, since its port is known only then.
    credentials_ = dir_.Write("agent-bridge.json",
                              "{\"port\":" + std::to_string(bridge_.Port()) + ",\"token\":\"" +
                                  std::string(testing::FakeBridge::kDefaultToken) + "\"}");
    // The relay probe goes to the fake runner's probe, on the port it wrote down.
    auto relay = platform::HttpServer::Listen("127.0.0.1:0");
    ASSERT_TRUE(relay) << relay.error();
    relay_ = std::move(*relay);
    ASSERT_TRUE(relay_->Serve(
        [this](const Context& ctx, const platform::HttpRequest& req, platform::HttpResponder& res) {
          // Read afresh on each request, because the runner writes its port long after this server
          // started. A missing file leaves the port empty and is answered with 502, as a relay
          // without a runner.
          std::ifstream in(port_file_);
          std::string port;
          std::getline(in, port);
          if (port.empty()) return (void)res.Send(502, "text/plain", "no runner\n");
          platform::HttpClientRequest forward{.method = "GET",
                                              .url = "http://127.0.0.1:" + port + req.target};
          // The challenge is the one header passed on; the runner needs it to give its proof,
          // which goes back in the body.
          if (auto c = req.headers.Get("X-Workbench-Challenge")) {
            forward.headers.emplace_back("X-Workbench-Challenge", std::string(*c));
          }
          auto reply = platform::HttpDo(ctx, forward, {.timeout = 2s}, 8192);
          // The port file can outlive the runner, so a port that nobody answers on is an ordinary
          // case here and also gives 502.
          if (!reply) return (void)res.Send(502, "text/plain", "unreachable\n");
          (void)res.Send(reply->status, "application/json", reply->body);
        }));
  }

  // The workbench is stopped before the relay it probes, and the page before both.
  void TearDown() override {
    browser_.reset();
    StopWorkbench();
    relay_.reset();
  }

  // Runs the GUI mode on `listen` until Quit or StopWorkbench; returns its base address.
  std::string StartWorkbench(const std::string& listen = "127.0.0.1:0") {
    // Each start gets its own context, and cancel_ always belongs to the latest one. A running
    // workbench must be stopped before the next start, or its cancel function would be
    // overwritten.
    auto [ctx, cancel] = platform::WithCancel(Context::Background());
    cancel_ = cancel;
    // Shared because the options, callback included, are copied into the thread's function and a
    // promise cannot be copied. It also stays alive if the workbench begins to listen after this
    // function has given up.
    auto listening = std::make_shared<std::promise<std::string>>();
    std::future<std::string> base = listening->get_future();
    // The workbench writes to both streams from its own thread, so a test may read them only after
    // exit_ has delivered the result.
    EntryOptions options{.out = &out_, .err = &err_, .context = ctx};
    options.gui_handler = PageHandler;
    options.default_runner = FAKE_RUNNER_BINARY;
    options.default_bridge_config = credentials_;
    options.relay_url = "http://" + relay_->Address();
    options.on_listening = [listening](const std::string& b) { listening->set_value(b); };
    // WorkbenchMain blocks until it is told to end, hence the separate thread. Assigning to exit_
    // would wait for an unfinished earlier run, another reason to call StopWorkbench first.
    exit_ = std::async(std::launch::async, [options, listen, this] {
      const std::vector<std::string> args = {"-config", config_, "-listen", listen, "-no-open"};
      return WorkbenchMain(args, options);
    });
    // A workbench that ends before listening never calls on_listening, so that failure shows up
    // here after the full 20 seconds. The empty string tells the test to stop.
    if (base.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "the workbench did not listen";
      return "";
    }
    return base.get();
  }
  void StopWorkbench() {
    // The future is invalid if nothing was started or if the test has already taken the exit
    // status after quitting from the page; there is nothing to stop then.
    if (!exit_.valid()) return;
    cancel_();
    // Cancelling counts as a regular end, with the same status as quitting. Waiting for it here
    // also means that the port is released before a restart.
    EXPECT_EQ(exit_.get(), kExitOK);
  }

  void OpenBrowser(const std::string& base) {
    auto browser = chromium::Browser::Launch(ctx_, {.profile_parent = dir_.Path("profiles"),
                                                    .window_height = 900,
                                                    .loopback_origins = {base}});
    ASSERT_TRUE(browser) << browser.error();
    browser_ = std::move(*browser);
    // Must precede Navigate: the wrapper has to replace window.fetch before the page's own scripts
    // use it, or their first requests would be missing from the record.
    ASSERT_TRUE(browser_->AddInitScript(ctx_, kWatch));
    ASSERT_TRUE(browser_->Navigate(ctx_, base + "/"));
  }

  Result<json::Value> OnPage(std::string_view script) { return browser_->Evaluate(ctx_, script); }
  // As an error also yields an empty string, the lists are joined or stringified in the page and
  // compared with texts that are not empty.
  std::string Text(std::string_view script) {
    Result<json::Value> v = OnPage(script);
    return v && v->IsString() ? v->AsString() : std::string();
  }
  std::string TextOf(std::string_view id) {
    return Text("document.getElementById('" + std::string(id) + "').textContent");
  }
  // An evaluation error counts as false, so a wait simply tries again.
  bool Holds(std::string_view condition) {
    Result<json::Value> v = OnPage(condition);
    return v && v->IsBool() && v->AsBool();
  }
  // Waits until `condition` holds, asking the page to refresh now and then instead of waiting
  // for its 5-second poll.
  ::testing::AssertionResult WaitFor(std::string_view condition) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    int round = 0;
    while (std::chrono::steady_clock::now() < until) {
      if (Holds(condition)) return ::testing::AssertionSuccess();
      // With 5 ms between rounds, 50 rounds take at least 250 ms, so a refresh is requested at
      // most about four times a second. These clicks cause extra reads, whose number varies from
      // run to run.
      if (++round % 50 == 0) (void)OnPage("document.getElementById('refresh').click()");
      std::this_thread::sleep_for(5ms);
    }
    return ::testing::AssertionFailure()
           << "not seen: " << condition << "; runner: " << TextOf("runner-title")
           << "; action-error: " << TextOf("action-error")
           << "; setup-error: " << TextOf("setup-error")
           << "; connection-error: " << TextOf("connection-error");
  }
  // Turns a text into a quoted script literal by way of JSON, so it can be pasted into a condition
  // without further escaping.
  static std::string Quoted(std::string_view text) {
    std::string out;
    (void)json::AppendCanonical(out, json::Value(std::string(text)));
    return out;
  }
  ::testing::AssertionResult WaitForText(std::string_view id, std::string_view text) {
    return WaitFor("document.getElementById('" + std::string(id) +
                   "').textContent === " + Quoted(text));
  }
  // Takes the key of the status object, such as halyra_bridge, and gives the text of that
  // component's badge.
  std::string ComponentLabel(std::string_view key) {
    return Text("document.querySelector('#components [data-component=\"" + std::string(key) +
                "\"] .badge').textContent");
  }

  Context ctx_ = Context::Background();
  vantorra::testing::TempDir dir_;
  vantorra::testing::FakeBridge bridge_;
  std::unique_ptr<platform::HttpServer> relay_;
  std::string config_, port_file_, credentials_;
  std::ostringstream out_, err_;
  platform::CancelFunc cancel_;
  // Valid from a start until its exit status is taken; StopWorkbench uses this to tell whether a
  // workbench still has to be ended.
  std::future<int> exit_;
  std::unique_ptr<chromium::Browser> browser_;
};

TEST_F(GUIWorkbenchBrowserTest, MerchantPairsStartsStopsAndQuits) {
  const std::string base = StartWorkbench();
  ASSERT_FALSE(base.empty());
  OpenBrowser(base);
  ASSERT_TRUE(WaitForText("runner-title", "\u8fd0\u884c\u5668\u5c1a\u672a\u914d\u7f6e"));
  // Without a pairing there is nothing to start, so the button has to stay disabled.
  EXPECT_TRUE(Holds("document.getElementById('start-runner').disabled"));

  // Import the pairing file and save.
  ASSERT_TRUE(browser_->Navigate(ctx_, base + "/#settings"));
  ASSERT_TRUE(WaitFor("!document.getElementById('pairing-file').disabled"));
  ASSERT_TRUE(browser_->SetFiles(ctx_, Element::BySelector("#pairing-file"),
                                 {dir_.Write("runner.json", std::string(kPairing))}));
  ASSERT_TRUE(
      WaitFor("!document.getElementById('save-settings').disabled && "
              "document.getElementById('file-status').textContent.includes('runner.json')"));
  ASSERT_TRUE(browser_->Click(ctx_, Element::BySelector("#save-settings")));
  // The page moves to the overview by itself after a successful save; the title shows that it has
  // also read the new state.
  ASSERT_TRUE(
      WaitFor("location.hash === '#overview' && "
              "document.getElementById('runner-title').textContent === " +
              Quoted("\u8fd0\u884c\u5668\u53ef\u4ee5\u542f\u52a8")));

  // The saved pairing file: private, the three keys only, two-space indentation.
  Result<json::Value> saved = json::Parse([&] {
    std::ifstream in(config_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }());
  // Checked before the dereference below: the file must parse and name the pairing file.
  ASSERT_TRUE(saved && saved->Find("runner_config")) << config_;
  const std::string pairing_path = saved->Find("runner_config")->AsString();
  EXPECT_EQ(std::filesystem::path(pairing_path).parent_path(), dir_.Path("config"));
  std::ifstream pairing_in(pairing_path);
  const std::string pairing((std::istreambuf_iterator<char>(pairing_in)), {});
  // Compared byte for byte: "note" is gone, the keys are in alphabetical order and the file ends
  // with a newline.
  EXPECT_EQ(pairing,
            "{\n  \"control_plane\": \"https://cloud.vantorra.test\",\n  \"token\": "
            "\"runner-token-1\",\n  \"workflow_public_key\": "
            "\"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\"\n}\n");
  // The keyword struct is needed because stat is also the name of the function called below.
  struct stat st {};
  ASSERT_EQ(::stat(pairing_path.c_str(), &st), 0);
  // The mask removes the file type from the mode; what remains lets the owner read and write and
  // nobody else, as the file holds the token.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Text("document.querySelector('[data-cloud-path=\"/app/tasks\"]').href"),
            "https://cloud.vantorra.test/app/tasks");

  // Start: the fake runner answers the relay probe with the proof of its key.
  std::ofstream(pairing_path + ".behave") << "probe=right\nport_file=" << port_file_ << "\n";
  // The .behave file beside the pairing file is closed at the end of its statement, so it is
  // complete before the click starts the runner that reads it.
  ASSERT_TRUE(WaitFor("!document.getElementById('start-runner').disabled"));
  ASSERT_TRUE(browser_->Click(ctx_, Element::BySelector("#start-runner")));
  // The relay connects later than the runner starts: the runner first writes its port, and then a
  // probe has to pass through relay_ and return with the proof. Waiting for both makes the checks
  // below independent of that delay.
  ASSERT_TRUE(WaitFor("document.getElementById('runner-title').textContent === " +
                      Quoted("\u8fd0\u884c\u5668\u5df2\u542f\u52a8") +
                      " && document.querySelector('#components [data-component=\"relay\"] "
                      ".badge').textContent === " +
                      Quoted("\u5df2\u8fde\u63a5")));
  EXPECT_EQ(TextOf("runner-badge"), "\u8fdb\u7a0b\u5df2\u542f\u52a8");
  EXPECT_EQ(ComponentLabel("halyra_bridge"), "\u5df2\u8fde\u63a5");
  // While the runner is up the settings are locked, with a notice to say so and saving disabled.
  EXPECT_TRUE(
      Holds("!document.getElementById('settings-lock').hidden && "
            "document.getElementById('save-settings').disabled"));

  // The shop's label holds markup: shown as text.
  ASSERT_TRUE(browser_->Navigate(ctx_, base + "/#shops"));
  ASSERT_TRUE(WaitForText("shop-count", "1"));
  // Searched for instead of compared, because the label need not consist of the store name alone.
  EXPECT_NE(Text("document.querySelector('#accounts .alias').textContent").find(kHostileStore),
            std::string::npos);
  EXPECT_TRUE(
      Holds("document.querySelector('#accounts img, #accounts b') === null && "
            "window.__pwned === undefined"));

  // The diagnostics: a plain link with its download name, and only the report's keys.
  ASSERT_TRUE(browser_->Navigate(ctx_, base + "/#diagnostics"));
  ASSERT_TRUE(WaitFor("!document.getElementById('download-diagnostics').disabled"));
  // The watch script has replaced the click of anchors, so this records the download without
  // saving a file.
  ASSERT_TRUE(browser_->Click(ctx_, Element::BySelector("#download-diagnostics")));
  EXPECT_EQ(Text("window.__downloads.join('|')"),
            "workbench-diagnostics.json " + base + "/api/workbench/v1/diagnostics");
  // The keys are sorted, so the comparison does not depend on their order, and a field added to
  // the report makes it fail. Shops and sessions appear as counts, which keeps their names out of
  // the file.
  EXPECT_EQ(Text(R"((async () => {
      const r = await fetch('/api/workbench/v1/diagnostics');
      const d = await r.json();
      return r.headers.get('Content-Disposition') + ' ' + Object.keys(d).sort().join() + ' ' +
             d.components.map((c) => c.component + ':' + Object.keys(c).sort().join('/')).join();
    })())"),
            "attachment; filename=\"workbench-diagnostics.json\" "
            "accounts_count,components,configured,format,observed_at,sessions_count "
            "workbench:component/error_code/state/version,runner:component/error_code/state/"
            "version,halyra_bridge:component/error_code/state/version,relay:component/"
            "error_code/state/version");

  // Stop through the dialog.
  ASSERT_TRUE(browser_->Navigate(ctx_, base + "/#overview"));
  ASSERT_TRUE(WaitFor("!document.getElementById('stop-runner').disabled"));
  ASSERT_TRUE(browser_->Click(ctx_, Element::BySelector("#stop-runner")));
  ASSERT_TRUE(WaitFor("document.getElementById('stop-dialog').open"));
  // No session is running in this test, so the dialog has to name the number 0.
  EXPECT_NE(TextOf("stop-sessions").find("0"), std::string::npos);
  // The focus starts on the cancel button, so pressing Enter by reflex does not stop the runner.
  EXPECT_TRUE(Holds("document.activeElement.value === 'cancel'"));
  ASSERT_TRUE(browser_->Click(ctx_, Element::BySelector("#confirm-stop")));
  ASSERT_TRUE(WaitFor(
      "document.getElementById('runner-badge').textContent === " + Quoted("\u672a\u542f\u52a8") +
      " && !document.getElementById('start-runner').disabled"));
  // A stopped runner makes the relay read as not started rather than as a failed connection.
  EXPECT_EQ(ComponentLabel("relay"), "\u672a\u542f\u52a8");

  // Quit through the dialog: the workbench ends with status 0.
  ASSERT_TRUE(browser_->Click(ctx_, Element::BySelector("#quit-workbench")));
  // Quitting uses the same dialog and confirm button as stopping, so the ids are the same as
  // above.
  ASSERT_TRUE(WaitFor("document.getElementById('stop-dialog').open"));
  ASSERT_TRUE(browser_->Click(ctx_, Element::BySelector("#confirm-stop")));
  ASSERT_TRUE(WaitFor("document.getElementById('notice').textContent.includes('" +
                      std::string("\u5df2\u9000\u51fa") + "')"));
  // Waiting with a limit first turns a workbench that does not end into a failed assertion, where
  // get() alone would block.
  ASSERT_EQ(exit_.wait_for(10s), std::future_status::ready);
  // Taking the status leaves exit_ invalid, so TearDown does not try to stop the workbench again.
  EXPECT_EQ(exit_.get(), kExitOK);
  EXPECT_EQ(Text("JSON.stringify(window.__violations)"), "[]");
  // Each write was sent once and in this order. Reads are filtered out, since their number depends
  // on polling and on WaitFor.
  EXPECT_EQ(Text("window.__fetches.filter((f) => f.startsWith('POST')).join('|')"),
            "POST /api/workbench/v1/setup|POST /api/workbench/v1/runner/start|"
            "POST /api/workbench/v1/runner/stop|POST /api/workbench/v1/quit");
  // The token must not turn up in the error output; the stream can be read now that the thread has
  // finished.
  EXPECT_EQ(err_.str().find("runner-token-1"), std::string::npos);
}

TEST_F(GUIWorkbenchBrowserTest, RestartOnTheSamePortCostsOneTokenFetchAndNoRepeatedWrite) {
  const std::string base = StartWorkbench();
  ASSERT_FALSE(base.empty());
  OpenBrowser(base);
  ASSERT_TRUE(WaitForText("runner-title", "\u8fd0\u884c\u5668\u5c1a\u672a\u914d\u7f6e"));
  // A write the workbench refuses: shown, never sent again.
  ASSERT_TRUE(OnPage("document.getElementById('start-runner').disabled = false"));
  // The page keeps this button disabled while unconfigured, so the script enabled it to let the
  // refusal come from the workbench itself.
  ASSERT_TRUE(browser_->Click(ctx_, Element::BySelector("#start-runner")));
  ASSERT_TRUE(WaitForText("action-error",
                          "\u8bf7\u5148\u5bfc\u5165\u914d\u5bf9\u6587\u4ef6\u5e76\u4fdd\u5b58"
                          "\u8bbe\u7f6e\u3002"));

  StopWorkbench();
  // Emptied while no workbench is running, and without reloading, so the page keeps its old token
  // and the list begins with the restart.
  ASSERT_TRUE(OnPage("window.__fetches = []"));
  ASSERT_EQ(StartWorkbench(base.substr(std::string_view("http://").size())), base);
  ASSERT_TRUE(OnPage("document.getElementById('refresh').click()"));
  // Three requests are the complete exchange; the hidden alert shows that the page has got over
  // the gap.
  ASSERT_TRUE(
      WaitFor("window.__fetches.length >= 3 && "
              "document.getElementById('connection-error').hidden"));
  // The read refused for its old token, one token fetch, and the same read again. The start
  // refused before the restart does not appear.
  EXPECT_EQ(Text("window.__fetches.join('|')"),
            "GET /api/workbench/v1/desktop|GET /api/workbench/v1/session|"
            "GET /api/workbench/v1/desktop");
  EXPECT_EQ(Text("JSON.stringify(window.__violations)"), "[]");
}

// The program itself: started with -no-open on 127.0.0.1:0, it prints its address, serves the
// page, and ends when the merchant quits from the page.
TEST_F(GUIWorkbenchBrowserTest, TheProgramServesThePageAndEndsWhenQuitFromIt) {
  const std::string log = dir_.Path("workbench.log");
  // A separate process, so its output can be followed only through the log file. The configuration
  // path names no existing file, which makes the page start out unconfigured.
  auto program = chromium::StartBrowserProcess(
      {.executable = WORKBENCH_BINARY,
       .args = {"-no-open", "-listen", "127.0.0.1:0", "-config", config_},
       .log_path = log});
  ASSERT_TRUE(program) << program.error();
  std::string base;
  ASSERT_TRUE(vantorra::testing::Eventually(
      [&] {
        std::ifstream in(log);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        const std::size_t at = text.find("http://127.0.0.1:");
        // The address counts once its line is complete; without the newline the port might be half
        // written, such as 41 of 41234.
        if (at == std::string::npos || text.find('\n', at) == std::string::npos) return false;
        base = text.substr(at, text.find('\n', at) - at);
        return true;
      },
      20s));
  OpenBrowser(base);
  ASSERT_TRUE(WaitForText("runner-title", "\u8fd0\u884c\u5668\u5c1a\u672a\u914d\u7f6e"));
  EXPECT_EQ(ComponentLabel("workbench"), "\u8fd0\u884c\u4e2d");
  // Quitting is possible without a configuration, as soon as the page enables the button.
  ASSERT_TRUE(WaitFor("!document.getElementById('quit-workbench').disabled"));
  ASSERT_TRUE(browser_->Click(ctx_, Element::BySelector("#quit-workbench")));
  ASSERT_TRUE(WaitFor("document.getElementById('stop-dialog').open"));
  ASSERT_TRUE(browser_->Click(ctx_, Element::BySelector("#confirm-stop")));
  ASSERT_TRUE(WaitFor("document.getElementById('notice').textContent.includes('" +
                      std::string("\u5df2\u9000\u51fa") + "')"));
  // Nothing here stops the program: it has to end by itself within 10 seconds of the confirmed
  // quit.
  EXPECT_TRUE((*program)->Reap(10s));
  // The page stays open in the browser after its server is gone, so its record can still be read.
  EXPECT_EQ(Text("JSON.stringify(window.__violations)"), "[]");
}

}  // namespace
}  // namespace vantorra::workbench
