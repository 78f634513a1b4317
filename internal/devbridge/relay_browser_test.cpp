// The local relay end to end, as a person uses it: a task whose step waits for a human, the
// runner's relay for it, and a second headless Chromium (the person's browser) on the relay
// page. The person redeems a token, sees the screenshot, types a value through the step's control
// into the demo store's verification page, and then, once a "relay" handoff is open, watches the
// live picture and clicks through it (CTest label "browser").
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/chromium/browser.h"
#include "internal/devbridge/engine_browser_test_support.h"
#include "internal/runner/relay.h"
#include "internal/testing/eventually.h"

namespace vantorra::devbridge {
namespace {

using namespace std::chrono_literals;
using chromium::Element;
using platform::Fail;
using vantorra::testing::Reply;

constexpr std::string_view kTypedToken = "one-time-4711";
constexpr std::string_view kRelaySession = "relay-session-0123456789abcdef";
constexpr std::string_view kCode = "90817263";  // long enough never to turn up by chance
// The centre of the verification page's confirm button (the page fixes its place).
constexpr double kButtonX = 120, kButtonY = 180;

// Watches the page for violations of its content security policy, from before its own scripts.
constexpr std::string_view kViolationWatch = R"(window.__violations = [];
document.addEventListener('securitypolicyviolation', (e) => {
  window.__violations.push(e.violatedDirective + ' ' + e.blockedURI);
});)";

class RelayBrowserTest : public EngineBrowserTest {
 protected:
  RelayBrowserTest() : EngineBrowserTest("devbridge-relay-") {}

  void SetUp() override {
    EngineBrowserTest::SetUp();
    if (HasFatalFailure()) return;
    Result<std::unique_ptr<runner::RelayServer>> relay =
        runner::startRelay(*engine_, {.address = "127.0.0.1:0"});
    ASSERT_TRUE(relay) << relay.error();
    relay_ = std::move(*relay);
    origin_ = "http://" + relay_->Address();
    std::filesystem::create_directories(base_ / "person");
    Result<std::unique_ptr<chromium::Browser>> person = chromium::Browser::Launch(
        ctx_,
        {.profile_parent = base_ / "person", .window_height = 1400, .loopback_origins = {origin_}});
    ASSERT_TRUE(person) << person.error();
    person_ = std::move(*person);
    ASSERT_TRUE(person_->AddInitScript(ctx_, kViolationWatch));
  }

  void TearDown() override {
    person_.reset();
    relay_.reset();
    EngineBrowserTest::TearDown();
  }

  // Evaluates `script` in the person's page.
  Result<json::Value> OnPage(std::string_view script) { return person_->Evaluate(ctx_, script); }
  std::string TextOnPage(std::string_view script) {
    Result<json::Value> v = OnPage(script);
    return v && v->IsString() ? v->AsString() : std::string();
  }

  // Waits until `condition` holds on the person's page; its error line tells why not.
  Result<void> WaitFor(std::string_view condition, std::string_view what) {
    const bool held = vantorra::testing::Eventually(
        [&] {
          Result<json::Value> v = OnPage(condition);
          return v && v->IsBool() && v->AsBool();
        },
        20s);
    if (held) return {};
    return Fail("page_timeout", std::string(what) + "; the page's error line: " +
                                    TextOnPage("document.getElementById('error').textContent"));
  }

  std::size_t BridgeRequests(std::string_view method, std::string_view suffix) const {
    std::size_t n = 0;
    for (const RecordingProxy::Request& r : proxy_->Requests()) {
      if (r.method == method && r.target.ends_with(suffix)) ++n;
    }
    return n;
  }

  // A click of the person's mouse at (x, y) of their window.
  Result<void> ClickAt(double x, double y) {
    for (const char* type : {"mouseMoved", "mousePressed", "mouseReleased"}) {
      const bool moved = std::string_view(type) == "mouseMoved";
      Result<void> sent = person_->DispatchMouse(
          ctx_, chromium::MouseInput{.type = type,
                                     .x = x,
                                     .y = y,
                                     .button = moved ? "none" : "left",
                                     .buttons = std::string_view(type) == "mousePressed" ? 1 : 0,
                                     .click_count = moved ? 0 : 1});
      if (!sent) return sent;
    }
    return {};
  }

  // The person's whole path, from the token to a click through the live picture. Runs as the
  // task's human wait.
  Result<void> PersonHelps(const Context& ctx, std::string_view code, Assignment& a,
                           const runner::Session& session, const Step& step) {
    // Controls mode: the redeem, the screenshot and the step's one control.
    if (Result<void> r = person_->Navigate(ctx_, origin_ + "/"); !r) return r;
    if (Result<void> r = person_->Type(ctx_, Element::BySelector("#token"), kTypedToken, true);
        !r) {
      return r;
    }
    if (Result<void> r = person_->Click(ctx_, Element::BySelector("#redeem button")); !r) return r;
    if (Result<void> r =
            WaitFor("document.getElementById('redeem').hidden && "
                    "document.getElementById('screen').src.startsWith('data:image/png;base64,') && "
                    "document.getElementById('screen').naturalWidth > 0 && "
                    "document.querySelector('#control-0') !== null",
                    "the screenshot and the control");
        !r) {
      return r;
    }
    control_label_ = TextOnPage("document.querySelector('#controls label').textContent");
    const std::size_t shots = BridgeRequests("GET", "/screenshot");
    if (Result<void> r = person_->Type(ctx_, Element::BySelector("#control-0"), kCode, true); !r) {
      return r;
    }
    if (Result<void> r = person_->Click(ctx_, Element::BySelector("#controls button")); !r)
      return r;
    // The action is done once the view has been loaded again.
    if (!vantorra::testing::Eventually([&] { return BridgeRequests("GET", "/screenshot") > shots; },
                                       20s)) {
      return Fail("no_second_view", TextOnPage("document.getElementById('error').textContent"));
    }
    if (Result<void> r = WaitFor("document.querySelector('#control-0') !== null &&"
                                 "document.getElementById('error').textContent === ''",
                                 "the view after the action");
        !r) {
      return r;
    }
    Result<std::vector<chromium::Cookie>> cookies = person_->Cookies(ctx_);
    if (cookies) cookies_ = *cookies;
    page_cookie_ = TextOnPage("document.cookie");

    // Screencast mode: a "relay" handoff, the live picture, a click through it.
    engine_->beginHandoff(
        ctx, code, a, session, step,
        operations::HumanState{.Status = "needs_human",
                               .TicketStatus = "claimed",
                               .HandoffMode = "relay",
                               .TicketExpiresAt = platform::Time::Now().Add(10min)});
    if (!engine_->liveHandoff().Handoff) return Fail("no_handoff");
    if (Result<void> r = person_->Click(ctx_, Element::BySelector("#refresh")); !r) return r;
    if (Result<void> r = WaitFor(
            "document.getElementById('screen').src.startsWith('data:image/jpeg;base64,') && "
            "document.getElementById('screen').naturalWidth > 0",
            "a frame of the live picture");
        !r) {
      return r;
    }
    status_line_ = TextOnPage("document.getElementById('status').textContent");
    // Where the confirm button is in the picture as the person's window shows it.
    Result<json::Value> point = OnPage(R"((() => {
        const img = document.getElementById('screen');
        const r = img.getBoundingClientRect();
        return [r.left + img.clientLeft + )" +
                                       std::to_string(kButtonX) +
                                       R"( * img.clientWidth / img.naturalWidth,
                r.top + img.clientTop + )" +
                                       std::to_string(kButtonY) +
                                       R"( * img.clientHeight / img.naturalHeight];
      })())");
    if (!point || !point->IsArray() || point->AsArray().size() != 2) return Fail("no_point");
    const std::size_t inputs = BridgeRequests("POST", "/input");
    if (Result<void> r = ClickAt(point->AsArray()[0].ToDouble(), point->AsArray()[1].ToDouble());
        !r) {
      return r;
    }
    // The press and the release, each one gesture of the page.
    if (!vantorra::testing::Eventually(
            [&] { return BridgeRequests("POST", "/input") >= inputs + 2; }, 20s)) {
      return Fail("no_input", TextOnPage("document.getElementById('error').textContent"));
    }
    violations_ = TextOnPage("JSON.stringify(window.__violations)");

    engine_->endHandoff(ctx, /*resume=*/true, runner::kHandoffResumed, a, session);
    vantorra::testing::Eventually(
        [&] {
          Result<runner::Snapshot> seen = bridge_.Snapshot(ctx_, session.ID);
          if (seen) page_after_ = seen->Text;
          return page_after_.find("d\u00edgitos") != std::string::npos;
        },
        10s);
    return {};
  }

  std::unique_ptr<runner::RelayServer> relay_;
  std::string origin_;
  std::unique_ptr<chromium::Browser> person_;
  // What the person's path found.
  std::string control_label_;
  std::vector<chromium::Cookie> cookies_;
  std::string page_cookie_ = "unread";
  std::string status_line_;
  std::string violations_;
  std::string page_after_;
};

TEST_F(RelayBrowserTest,
       APersonRedeemsSeesTheStepTypesThroughItsControlAndClicksThroughThePicture) {
  ASSERT_TRUE(engine_->Sync(ctx_));  // the bridge's capabilities, handoff_v1 among them
  std::string code;
  std::string session_id;
  engine_->Hooks.waitHuman = [&](const Context& ctx, std::string_view failed, Assignment& a,
                                 const runner::Session& session, const Step& step) {
    code = std::string(failed);
    session_id = session.ID;
    cp_.Handle(
        FakeControlPlane::ReportRoute("redeem"), [&](const vantorra::testing::RecordedRequest&) {
          return Reply::Json(
              json::Value(json::Object{{"session_id", json::Value(session_id)},
                                       {"relay_session", json::Value(kRelaySession)},
                                       {"relay_session_expires_at",
                                        json::Value(*platform::Time::Now().Add(5min).Format())}}));
        });
    return PersonHelps(ctx, failed, a, session, step);
  };
  const Step type_code{.Provider = "sms-broker",
                       .ID = "code",
                       .Action = "type",
                       .Locator = Locator{.Selector = "#codigo"},
                       .SecretRef = "otp.current",
                       .Verification = "otp",
                       .Timeout = 15};
  Result<void> done =
      engine_->Execute(ctx_, Task({Navigate("open", "/handoff/"), type_code,
                                   Step{.ID = "shown",
                                        .Action = "assert",
                                        .Locator = Locator{.Selector = "#resultado"},
                                        .Expect = "visible",
                                        .Timeout = 15},
                                   Close()}));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(code, "approval_required");  // no secret provider: the type step waits for a person

  // The redeem carried the typed token; every later request was checked with the session.
  std::vector<Report> redeems = TaskReports("redeem");
  ASSERT_EQ(redeems.size(), 1u);
  EXPECT_EQ(redeems[0].request.Relay, kTypedToken);
  std::vector<Report> checks = TaskReports("relay-check");
  ASSERT_FALSE(checks.empty());
  for (const Report& check : checks)
    EXPECT_EQ(check.request.Relay, kRelaySession);

  // Controls mode offered the step itself, and its value reached the page's field by the
  // relay's own type action.
  EXPECT_EQ(control_label_, "code \u00b7 type");
  std::vector<RecordingProxy::Request> typed = Sent("type");
  ASSERT_EQ(typed.size(), 1u);
  EXPECT_NE(typed[0].body.find(kCode), std::string::npos);
  // The cookie: HttpOnly, SameSite Strict, Path "/", two minutes; out of the page's reach.
  ASSERT_EQ(cookies_.size(), 1u);
  EXPECT_EQ(cookies_[0].name, "relay_session");
  EXPECT_EQ(cookies_[0].value, kRelaySession);
  EXPECT_TRUE(cookies_[0].http_only);
  EXPECT_EQ(cookies_[0].same_site, "Strict");
  EXPECT_EQ(cookies_[0].path, "/");
  EXPECT_FALSE(cookies_[0].session);
  EXPECT_EQ(page_cookie_, "");

  // Screencast mode showed the live picture, and the click through it confirmed the code typed
  // before: the page counted its eight digits.
  // approval_required hands the session over for "payment".
  EXPECT_NE(status_line_.find("payment"), std::string::npos) << status_line_;
  EXPECT_GE(Sent("input").size(), 2u);
  EXPECT_NE(page_after_.find("C\u00f3digo recebido (8 d\u00edgitos)"), std::string::npos)
      << page_after_;
  // The browser reported no violation of the relay's policy.
  EXPECT_EQ(violations_, "[]");

  // The code went to the page only: no report holds it.
  for (const Report& r : cp_.Reports()) {
    Result<std::string> body = json::Canonical(r.request);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->find(kCode), std::string::npos) << r.kind;
  }
}

TEST_F(RelayBrowserTest, TheViolationWatchSeesWhatThePolicyBlocks) {
  // The watch the test above relies on: an inline script on the relay page is blocked and seen.
  ASSERT_TRUE(person_->Navigate(ctx_, origin_ + "/"));
  ASSERT_TRUE(OnPage(R"((() => {
      const s = document.createElement('script');
      s.textContent = 'window.__injected = 1';
      document.body.appendChild(s);
      return true;
    })())"));
  ASSERT_TRUE(WaitFor("window.__violations.length > 0", "a violation"));
  EXPECT_EQ(TextOnPage("String(window.__injected)"), "undefined");
  EXPECT_NE(TextOnPage("window.__violations[0]").find("script-src"), std::string::npos);
}

}  // namespace
}  // namespace vantorra::devbridge
