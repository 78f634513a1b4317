// The relay's requests that show and drive the browser: the controls of a step, the view, the
// person's actions in controls mode, the input and the picture stream in screencast mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/encoding.h"
#include "internal/runner/relay.h"
#include "internal/runner/relay_test_support.h"
#include "internal/testing/eventually.h"

namespace vantorra::runner {
namespace {

using namespace std::chrono_literals;
using operations::Locator;
using operations::Observation;
using operations::Step;
using ::testing::HasSubstr;
using testing::RelayCall;
using testing::RelayReply;
using vantorra::testing::Eventually;
using vantorra::testing::FakeBridge;
using vantorra::testing::FakeControlPlane;
using vantorra::testing::Reply;

// `text` (JSON) with its object members sorted, as json::AppendValue writes any value.
std::string Sorted(const std::string& text) {
  // Text that does not parse marks the test as failed but does not stop it; the helper then
  // returns an empty string, so the caller's comparison still runs.
  Result<json::Value> v = json::Parse(text);
  EXPECT_TRUE(v) << text;
  std::string out;
  if (v) json::AppendValue(out, *v);
  return out;
}

// --- relayControls -----------------------------------------------------------------------------

struct ControlsCase {
  // Printed with a failed comparison, because all cases share one loop and the line number alone
  // would not tell them apart.
  const char* name;
  Step step;
  std::vector<std::string> allowed;   // the envelope's allowed verifications
  std::vector<std::string> controls;  // "id action", in order
};

// The rows pair a step with what the envelope allows. A click without side effects or verification
// needs no entry in the allowed list; a type or verify yields a control only if its own
// verification is listed. Payment and identity yield none even when listed.
TEST(RelayControls, OnlyTheCurrentStepYieldsControlsAndOnlyWhatItAllows) {
  const Locator field{.Selector = "#code"};
  const Locator submit{.Selector = "#send"};
  const std::vector<ControlsCase> cases = {
      {"a click", Step{.ID = "go", .Action = "click", .Locator = field}, {}, {"go click"}},
      {"an allowed type",
       Step{.ID = "otp", .Action = "type", .Locator = field, .Verification = "otp"},
       {"otp"},
       {"otp type"}},
      {"a type not allowed",
       Step{.ID = "otp", .Action = "type", .Locator = field, .Verification = "otp"},
       {"mfa"},
       {}},
      {"a type without verification",
       Step{.ID = "otp", .Action = "type", .Locator = field},
       {"otp"},
       {}},
      {"a verify with a submit locator",
       Step{.Submit = submit,
            .ID = "mfa",
            .Action = "verify",
            .Locator = field,
            .Verification = "mfa",
            .Timeout = 42},
       {"mfa"},
       {"mfa verify", "mfa-submit click"}},
      {"a verify without one",
       Step{.ID = "mfa", .Action = "verify", .Locator = field, .Verification = "mfa"},
       {"mfa"},
       {"mfa verify"}},
      {"a verify not allowed",
       Step{.Submit = submit, .ID = "mfa", .Action = "verify", .Verification = "mfa"},
       {"otp"},
       {}},
      {"the native login step",
       Step{.ID = "login",
            .Action = "verify",
            .Locator = field,
            .SecretRef = "account.halyra_login",
            .Verification = "login"},
       {"login"},
       {}},
      {"a login verify with a provider",
       Step{.Provider = "broker",
            .ID = "login",
            .Action = "verify",
            .Locator = field,
            .SecretRef = "account.halyra_login",
            .Verification = "login"},
       {"login"},
       {"login verify"}},
      {"a click with side effects",
       Step{.ID = "pay", .Action = "click", .Locator = field, .SideEffect = true},
       {},
       {}},
      {"a payment verification",
       Step{.ID = "pay", .Action = "click", .Locator = field, .Verification = "payment"},
       {"payment"},
       {}},
      {"an identity verification",
       Step{.ID = "id", .Action = "type", .Locator = field, .Verification = "identity"},
       {"identity"},
       {}},
      {"a navigation", Step{.ID = "open", .Action = "navigate", .Path = "/order"}, {}, {}},
      {"a wait", Step{.ID = "wait", .Action = "wait", .Locator = field}, {}, {}},
  };
  // The step under test sits at index 1 behind a plain click. That click would yield "before
  // click" on its own, so reading the whole workflow, or index 0 instead of the task's index,
  // would show up in every row.
  for (const ControlsCase& c : cases) {
    operations::Assignment a;
    a.Workflow.Steps = {Step{.ID = "before", .Action = "click", .Locator = field}, c.step};
    a.Task.Step = 1;
    a.Envelope.Verifications = {c.allowed.begin(), c.allowed.end()};
    std::vector<std::string> got;
    // Each control is reduced to its ID and action, so the comparison covers the count and the
    // order: a verify comes first, its submit click second.
    for (const Step& control : relayControls(a))
      got.push_back(control.ID + " " + control.Action);
    EXPECT_EQ(got, c.controls) << c.name;
  }

  // The submit control clicks the submit locator within the step's time.
  operations::Assignment a;
  // Index 4 is the row "a verify with a submit locator"; a row inserted above it shifts the index
  // and this part would then test another step. The step is the only one in the workflow, and the
  // task's index keeps its initial value.
  a.Workflow.Steps = {cases[4].step};
  a.Envelope.Verifications = {"mfa"};
  std::vector<Step> two = relayControls(a);
  // Fatal, because the next lines index both elements and would read past the end of a shorter
  // vector.
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0], cases[4].step);
  // Equality covers the whole step: the submit control takes over the time limit of 42 and the
  // submit locator, gets the suffixed ID, and carries no verification of its own.
  EXPECT_EQ(two[1],
            (Step{.ID = "mfa-submit", .Action = "click", .Locator = submit, .Timeout = 42}));

  // Only the step at the task's index counts.
  for (std::int64_t index : {-1, 1, 7}) {
    // With one step only index 0 is valid: -1 lies before it, 1 is just past the end and 7 far
    // beyond. Each must give an empty list rather than read outside the workflow.
    a.Task.Step = index;
    EXPECT_TRUE(relayControls(a).empty()) << index;
  }
}

// --- Controls mode ---------------------------------------------------------------------------

class RelayDriveTest : public testing::RelayFixture {
 protected:
  // A task waiting for a human at a step of `steps` (the first), its relay session redeemed.
  void Waiting(std::vector<Step> steps) {
    // The task is published before the token is redeemed. A failed ASSERT in this helper returns
    // from the helper only, so the calling test carries on after it.
    Publish(Task(std::move(steps)));
    ServePage({Page()});
    RelayReply redeemed = Redeem();
    ASSERT_EQ(redeemed.status, 200) << redeemed.body;
  }

  // Sends both members for every control; for a click the handler does not pass the value on to
  // the bridge. The body is built as a JSON value so that no text needs escaping by hand.
  RelayReply Act(std::int64_t index, std::string value = "") {
    json::Value body(json::Object{{"index", json::Value(index)}, {"value", json::Value(value)}});
    std::string text;
    json::AppendValue(text, body);
    return Call({.path = "/action", .body = text});
  }

  // Counts all checks reported so far, including those made during set-up, so tests take a
  // difference around the call they measure.
  std::size_t RelayChecks() const { return cp_.Reports("relay-check").size(); }

  void ExpectRefusal(const RelayReply& reply, int status, std::string_view code,
                     const std::string& what) {
    // The body is compared whole, with the line feed that Refuse appends to the code, so extra
    // detail in a refusal would fail here.
    EXPECT_EQ(reply.status, status) << what;
    EXPECT_EQ(reply.body, std::string(code) + "\n") << what;
  }
};

TEST_F(RelayDriveTest, TheViewShowsTheGuardedScreenshotAndTheStepsControls) {
  const std::string png = vantorra::testing::OnePixelPng();
  // The handler accepts only a screenshot declared as PNG whose base64 decodes to at least one
  // byte, so the fake needs real picture data for the view to succeed.
  bridge_.SetScreenshot(png);
  const Step verify{.Submit = Locator{.Selector = "#send"},
                    .ID = "mfa",
                    .Action = "verify",
                    .Locator = Locator{.Selector = "#code"},
                    .Verification = "mfa",
                    .Timeout = 9};
  Waiting({verify});
  // Both baselines are taken after the session was redeemed, so the differences below belong to
  // the single view request.
  const std::size_t checks = RelayChecks();
  const std::size_t beats = cp_.Reports("heartbeat").size();

  RelayReply view = Call({});
  ASSERT_EQ(view.status, 200) << view.body;
  EXPECT_EQ(view.headers.Get("Content-Type"), "application/json");
  Result<json::Value> v = json::Parse(view.body);
  ASSERT_TRUE(v && v->IsObject());
  ASSERT_TRUE(v->Find("screenshot") && v->Find("screenshot")->IsString());
  // The handler moves the bridge's base64 text into the reply without encoding it again, hence one
  // encoding of the original bytes is expected.
  EXPECT_EQ(v->Find("screenshot")->AsString(), platform::Base64Encode(png));
  // Only the screencast reply has a mode member; its absence is what marks a reply of controls
  // mode.
  EXPECT_EQ(v->Find("mode"), nullptr);
  std::string controls;
  json::AppendValue(controls, *v->Find("controls"));
  const Step submit{
      .ID = "mfa-submit", .Action = "click", .Locator = Locator{.Selector = "#send"}, .Timeout = 9};
  EXPECT_EQ(controls,
            Sorted("[" + *json::Canonical(verify) + "," + *json::Canonical(submit) + "]"));
  // The session check, the check under the browser lock and the one after the screenshot; the
  // guard's heartbeat.
  EXPECT_EQ(RelayChecks() - checks, 3u);
  EXPECT_EQ(cp_.Reports("heartbeat").size() - beats, 1u);
}

// The cases share one session and run in order. Most script a single answer that their own request
// uses up, but the tabs stay as set until they are set again, so the last two rows depend on their
// order.
TEST_F(RelayDriveTest, AFailedGuardOrScreenshotIsSessionLostAndALateRefusedCheckLeaseLost) {
  Waiting({Click("go")});
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int status;
    std::string_view code;
  };
  const std::string route = FakeControlPlane::ReportRoute("relay-check");
  const std::vector<Case> cases = {
      {"the screenshot refused",
       [&] { bridge_.ScriptOnce(FakeBridge::kScreenshot, Reply::Error(500, "capture_failed")); },
       409, kRelaySessionLost},
      {"a screenshot that is no PNG",
       [&] {
         // The data is valid base64 for three bytes, so the content type alone causes this
         // refusal.
         bridge_.ScriptOnce(
             FakeBridge::kScreenshot,
             Reply::JsonText(R"({"content_type":"image/jpeg","data_base64":"AAAA"})"));
       },
       409, kRelaySessionLost},
      {"a screenshot that is no base64",
       [&] {
         // Here the type is right and the data is not: the angle brackets are outside the base64
         // alphabet, so decoding fails and the text does not reach the page.
         bridge_.ScriptOnce(FakeBridge::kScreenshot,
                            Reply::JsonText(R"({"content_type":"image/png","data_base64":"<b>"})"));
       },
       409, kRelaySessionLost},
      {"the guard's heartbeat refused",
       [&] {
         cp_.ScriptOnce(FakeControlPlane::ReportRoute("heartbeat"),
                        Reply::Error(409, "lease_expired"));
       },
       409, kRelaySessionLost},
      {"the page left the allowed origins",
       [&] {
         // The new tab address makes the guard fail, so the view ends before a screenshot is
         // requested.
         bridge_.SetTabs(session_.ID,
                         {vantorra::testing::BridgeTab{
                             .ID = "tab-1", .URL = "https://evil.example/", .Active = true}});
       },
       409, kRelaySessionLost},
      {"the check after the screenshot refused",
       [&] {
         // Puts the tab back on an allowed page after the row above. Otherwise the guard would
         // refuse first and the code would be session lost, not lease lost.
         bridge_.SetTabs(session_.ID, {vantorra::testing::BridgeTab{
                                          .ID = "tab-1", .URL = At("/order"), .Active = true}});
         // The number matters: refusing the second check gives the same lease-lost code, but from
         // drive, before any screenshot is taken. Only the third proves that a finished screenshot
         // is withheld.
         cp_.RefuseNth(route, 3, Reply::Error(409, "lease_expired"));
       },
       409, kRelayLeaseLost},
  };
  for (const Case& c : cases) {
    c.arrange();
    ExpectRefusal(Call({}), c.status, c.code, c.name);
  }
  // A refused view does not use up the relay session: with the scripts spent and the tab restored,
  // the same session gets its view again.
  EXPECT_EQ(Call({}).status, 200);
  // Controls mode knows only the view and the action.
  ExpectRefusal(Call({.path = "/input", .body = R"({"events":[{"type":"keyUp"}]})"}), 404,
                kRelayNotFound, "input");
  ExpectRefusal(Call({.path = "/other"}), 404, kRelayNotFound, "other");
  EXPECT_TRUE(bridge_.Requests(FakeBridge::kInput).empty());
}

TEST_F(RelayDriveTest, AClickControlIsObservedGuardedClickedByItsSelectorAndObservedAgain) {
  Waiting({Click("go")});
  // Measured from here so that observations made during set-up do not count towards the two
  // expected below.
  const std::size_t observed = Observed();
  RelayReply done = Act(0);
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(done.body, R"({"ok":true})");
  std::vector<vantorra::testing::RecordedRequest> clicks = bridge_.Actions("click");
  ASSERT_EQ(clicks.size(), 1u);
  // The selector is the one the observation returned, which act hands to the bridge. The empty
  // argument that act passes before it leaves no member in the request.
  EXPECT_EQ(clicks[0].json_body, json::Value(json::Object{{"selector", json::Value("#orders")}}));
  EXPECT_EQ(Observed() - observed, 2u);  // before and after the click
}

TEST_F(RelayDriveTest, ATypeControlTypesTheValueOnceClearingTheFieldAndTheValueGoesNowhereElse) {
  Waiting({Type("code")});
  // The prefix has 10 bytes and the filler 8182, which together reach the limit exactly; the
  // handler refuses only sizes above it. The prefix is also the mark searched for in the reports
  // below.
  const std::string value = "typed-7733" + std::string(8192 - 10, 'x');  // exactly 8192 bytes
  RelayReply done = Act(0, value);
  ASSERT_EQ(done.status, 200) << done.body;
  std::vector<vantorra::testing::RecordedRequest> typed = bridge_.Actions("type");
  ASSERT_EQ(typed.size(), 1u);
  EXPECT_EQ(typed[0].json_body, json::Value(json::Object{{"selector", json::Value("#orders")},
                                                         {"text", json::Value(value)},
                                                         {"clear", json::Value(true)}}));
  // Goes through every report the control plane received, not just those of the action, since the
  // typed text may reach the bridge only.
  for (const FakeControlPlane::Report& r : cp_.Reports()) {
    Result<std::string> body = json::Canonical(r.request);
    ASSERT_TRUE(body);
    EXPECT_THAT(*body, ::testing::Not(HasSubstr("typed-7733"))) << r.kind;
  }

  // One byte more is refused after the first observation but before the guard and the bridge, so
  // the count of type requests stays at 1.
  ExpectRefusal(Act(0, value + "y"), 400, kRelayValueTooLarge, "8193 bytes");
  EXPECT_EQ(bridge_.Actions("type").size(), 1u);
}

TEST_F(RelayDriveTest, AnIndexOutsideTheControlsIsActionDenied) {
  Waiting({Click("go")});
  // There is one control, so only 0 is valid. -1 is caught by the sign test before the cast to an
  // unsigned size, 1 is just past the end, and 1000 is far outside.
  for (std::int64_t index : {-1, 1, 1000}) {
    ExpectRefusal(Act(index), 403, kRelayActionDenied, std::to_string(index));
  }
  // A step without controls: even index 0 is outside.
  Publish(Task({Step{.ID = "open", .Action = "navigate", .Path = "/order", .Timeout = 9}}));
  ASSERT_EQ(Redeem().status, 200);
  ExpectRefusal(Act(0), 403, kRelayActionDenied, "no controls");
  // The index is checked before anything is observed or sent, so no refused index leads to a
  // click.
  EXPECT_TRUE(bridge_.Actions("click").empty());
}

struct ActionCase {
  const char* name;
  // A single entry serves both the observation before the click and the one after it; a second
  // entry gives the page another state after the click.
  std::vector<Observation> pages;  // what the page program reads, in turn
  std::function<void(FakeBridge&, FakeControlPlane&)> arrange;
  int status;
  std::string_view code;  // "" for success
  // Kept apart from the status because a refusal does not imply that nothing happened on the page.
  std::size_t clicks;     // click requests the bridge received
};

// Failures before the guard give locator denied; from the guard onwards every failure gives action
// unconfirmed. The latter code therefore covers both a click that was not sent and one whose
// result is unknown.
TEST_F(RelayDriveTest, TheActionsObservationsGuardAndBridgeDecideItsOutcome) {
  Waiting({Click("go")});
  Observation missing = Page();
  missing.Found = false;
  Observation login = Page();
  // The same page is also read after the click, so this row shows that a login challenge is
  // tolerated in both observations.
  login.Challenge = "login_expired";
  Observation blocked = Page();
  blocked.Challenge = "challenge_unknown";
  auto nothing = [](FakeBridge&, FakeControlPlane&) {};
  const std::vector<ActionCase> cases = {
      {"the element is not on the page", {missing}, nothing, 409, kRelayLocatorDenied, 0},
      {"the page is outside the origins",
       {Observation{.URL = "https://evil.example/", .Found = true, .Selector = "#x"}},
       nothing,
       409,
       kRelayLocatorDenied,
       0},
      {"the observation fails",
       {Page()},
       [](FakeBridge& b, FakeControlPlane&) {
         b.ScriptOnce(FakeBridge::kEvaluate, Reply::Error(500, "evaluate_failed"));
       },
       409,
       kRelayLocatorDenied,
       0},
      {"a login challenge is tolerated", {login}, nothing, 200, "", 1},
      {"the bridge cannot click",
       {Page()},
       [](FakeBridge& b, FakeControlPlane&) {
         // The request itself succeeds and only the result says no. The handler tests both, so
         // this ends like the refused request in the next row.
         b.ScriptOnce(FakeBridge::kAction, Reply::JsonText(R"({"result":{"ok":false}})"));
       },
       409,
       kRelayActionUnconfirmed,
       1},
      {"the bridge refuses the click",
       {Page()},
       [](FakeBridge& b, FakeControlPlane&) {
         b.ScriptOnce(FakeBridge::kAction, Reply::Error(409, "session_human_owned"));
       },
       409,
       kRelayActionUnconfirmed,
       1},
      {"the guard fails",
       {Page()},
       [](FakeBridge&, FakeControlPlane& cp) {
         // The same guard failure that the view reports as session lost comes back from an action
         // as unconfirmed, here with no click sent.
         cp.ScriptOnce(FakeControlPlane::ReportRoute("heartbeat"),
                       Reply::Error(409, "lease_expired"));
       },
       409,
       kRelayActionUnconfirmed,
       0},
      {"the check before the click is refused",
       {Page()},
       [](FakeBridge&, FakeControlPlane& cp) {
         // The first two checks belong to the session check and to drive; the third is the one act
         // makes right before the click. Refusing the second instead would give lease lost.
         cp.RefuseNth(FakeControlPlane::ReportRoute("relay-check"), 3,
                      Reply::Error(409, "lease_expired"));
       },
       409,
       kRelayActionUnconfirmed,
       0},
      {"the page after the click shows a challenge",
       {Page(), blocked},
       nothing,
       409,
       kRelayActionUnconfirmed,
       1},
      {"all well", {Page()}, nothing, 200, "", 1},
  };
  for (const ActionCase& c : cases) {
    // The recorded requests are cleared so that each row's click count starts at 0.
    bridge_.ClearRequests();
    ServePage(c.pages);
    c.arrange(bridge_, cp_);
    RelayReply reply = Act(0);
    if (c.code.empty()) {
      EXPECT_EQ(reply.status, 200) << c.name << ": " << reply.body;
    } else {
      ExpectRefusal(reply, c.status, c.code, c.name);
    }
    // Shows how far the action got: the guard and locator rows expect 0, while the two bridge
    // failures and the challenge after the click expect 1 despite their 409.
    EXPECT_EQ(bridge_.Actions("click").size(), c.clicks) << c.name;
    // An answer that one row left unused must not serve the next row.
    bridge_.Unscript(FakeBridge::kEvaluate);
    bridge_.Unscript(FakeBridge::kAction);
  }
}

// --- Screencast mode -------------------------------------------------------------------------

TEST_F(RelayDriveTest, AnOpenRelayHandoffTurnsTheViewIntoScreencastAndPassesInputOn) {
  // The step has a click control, so the empty control list and the refused action below result
  // from the open handoff, not from the step.
  Waiting({Click("go")});
  OpenHandoff("handoff-7");
  const platform::Time expires = engine_->liveHandoff().Handoff->ExpiresAt;

  RelayReply view = Call({});
  ASSERT_EQ(view.status, 200) << view.body;
  // The text is compared exactly, so it depends on the order of the fields declared for
  // ScreencastView as well as on their values. The reason and the expiry come from the handoff.
  EXPECT_EQ(view.body, R"({"mode":"screencast","controls":[],"reason":"captcha","expires_at":")" +
                           *expires.Format() + R"("})");
  EXPECT_TRUE(bridge_.Requests(FakeBridge::kScreenshot).empty());  // the page is not touched

  const std::string events =
      R"([{"type":"mousePressed","x":12,"y":34,"button":"left"},{"type":"keyDown","key":"a","code":"KeyA","text":"a"}])";
  RelayReply input = Call({.path = "/input", .body = R"({"events":)" + events + "}"});
  ASSERT_EQ(input.status, 200) << input.body;
  EXPECT_EQ(input.body, R"({"ok":true})");
  std::vector<vantorra::testing::RecordedRequest> sent = bridge_.Requests(FakeBridge::kInput);
  ASSERT_EQ(sent.size(), 1u);
  // The page sends events only; the handoff's ID is added on the way to the bridge.
  EXPECT_EQ(sent[0].json_body.Find("handoff_id")->AsString(), "handoff-7");
  std::string forwarded;
  json::AppendValue(forwarded, *sent[0].json_body.Find("events"));
  // Both sides have their members sorted, so this proves that no event or member was lost, changed
  // or moved in the list, whatever the order of members within an event.
  EXPECT_EQ(forwarded, Sorted(events));

  // The gate's and the bridge's refusals come back as they are.
  ExpectRefusal(Call({.path = "/input", .body = R"({"events":[]})"}), 409, "input_invalid",
                "no events");
  ExpectRefusal(Call({.path = "/input", .body = R"({"events":[{"type":"drag"}]})"}), 409,
                "input_invalid", "an unknown type");
  // The bridge's own code has to reach the page, always under status 409, since the handler passes
  // on the error's code rather than one of its own.
  bridge_.ScriptOnce(FakeBridge::kInput, Reply::Error(409, "handoff_not_open"));
  ExpectRefusal(Call({.path = "/input", .body = R"({"events":[{"type":"keyUp"}]})"}), 409,
                "handoff_not_open", "the bridge refuses");
  // Nothing but the view and the input.
  ExpectRefusal(Act(0), 403, kRelayActionDenied, "an action");
  // While the handoff is open an unknown path is denied with 403; in controls mode the same path
  // is not found, 404.
  ExpectRefusal(Call({.path = "/other"}), 403, kRelayActionDenied, "another path");
  EXPECT_TRUE(bridge_.Actions("click").empty());

  // A handoff at the machine's own window leaves the relay in controls mode.
  OpenHandoff("handoff-8", "local_window");
  // No new session was redeemed: the mode is worked out from the current handoff on each request,
  // so the same session now gets a screenshot.
  RelayReply controls = Call({});
  ASSERT_EQ(controls.status, 200);
  EXPECT_THAT(controls.body, HasSubstr(R"("screenshot":)"));
  ExpectRefusal(Call({.path = "/input", .body = R"({"events":[{"type":"keyUp"}]})"}), 404,
                kRelayNotFound, "input at the machine's window");
}

// The body of one picture stream, read on a thread of its own until it ends.
class StreamReader {
 public:
  StreamReader(std::string url, std::string host, std::string cookie) {
    // Started in the constructor's body, when all members exist, because the lambda uses the
    // mutex, the context and the results at once.
    thread_ = std::thread(
        [this, url = std::move(url), host = std::move(host), cookie = std::move(cookie)] {
          platform::HttpClientRequest req{.method = "GET", .url = url};
          req.headers = {{"Host", host}, {"Cookie", cookie}, {"Sec-Fetch-Site", "same-origin"}};
          // Blocks this thread until the stream ends, the context is cancelled or 30 seconds pass.
          Result<int> ended = platform::HttpStream(
              ctx_.ctx, req, {.timeout = 30s},
              [this](int status, const platform::HttpClientHeaders& headers) {
                std::lock_guard lock(mu_);
                status_ = status;
                content_type_ = std::string(headers.Get("Content-Type").value_or(""));
                return true;
              },
              [this](std::string_view chunk) {
                // Pieces are joined as they arrive, so tests look at the whole body and do not
                // depend on where it was split.
                std::lock_guard lock(mu_);
                body_ += chunk;
                return true;
              });
          (void)ended;
          // Set however the request ended, so it tells that the stream is over, not that it went
          // well. From then on the body no longer changes.
          done_ = true;
        });
  }
  ~StreamReader() {
    // Cancelled before joining; otherwise a test that leaves early with the stream open would wait
    // for the time-out. The join must finish before the members the thread uses are destroyed.
    ctx_.cancel();
    thread_.join();
  }

  std::string Body() {
    std::lock_guard lock(mu_);
    return body_;
  }
  // Stays 0 until the response headers arrive, which tests use to wait for the start.
  int Status() {
    std::lock_guard lock(mu_);
    return status_;
  }
  std::string ContentType() {
    std::lock_guard lock(mu_);
    return content_type_;
  }
  bool Done() const { return done_; }

 private:
  platform::WithCancelResult ctx_ = platform::WithCancel(Context::Background());
  std::mutex mu_;
  std::string body_;          // guarded by mu_
  int status_ = 0;            // guarded by mu_
  std::string content_type_;  // guarded by mu_
  // Atomic because the test's thread reads it without taking the lock.
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

TEST_F(RelayDriveTest, TheStreamSendsEachFrameAsAnEventAndEndsWhenTheHandoffChanges) {
  Waiting({Click("go")});
  OpenHandoff("handoff-1");
  StreamReader stream(Base() + "/stream", relay_->Address(), "relay_session=" + granted_);
  ASSERT_TRUE(Eventually([&] { return stream.Status() != 0; }));
  EXPECT_EQ(stream.Status(), 200);
  EXPECT_EQ(stream.ContentType(), "text/event-stream");
  // The handler sends its headers before it asks the bridge for pictures, so status 200 alone does
  // not mean that a frame can be pushed yet.
  ASSERT_TRUE(Eventually([&] { return !bridge_.Requests(FakeBridge::kScreencast).empty(); }));

  std::string big(100 * 1024, '\0');
  // Fills 102400 bytes with a pattern that repeats every 251 bytes (0, 138, 25 and so on), so a
  // lost or swapped block would show. In base64 this frame takes 136536 characters, far more than
  // the first one.
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>(i * 7919 % 251);
  bridge_.PushFrame(session_.ID, "jpeg-1");
  bridge_.PushFrame(session_.ID, big);
  const std::string want = "event: frame\ndata: " + platform::Base64Encode("jpeg-1") +
                           "\n\nevent: frame\ndata: " + platform::Base64Encode(big) + "\n\n";
  // Waits for at least the expected length, so surplus bytes end the wait too and then fail the
  // exact comparison.
  ASSERT_TRUE(Eventually([&] { return stream.Body().size() >= want.size(); }));
  EXPECT_EQ(stream.Body(), want);

  // The view (and the relay lock) are not held up by the open stream.
  RelayReply view = Call({});
  EXPECT_EQ(view.status, 200) << view.body;
  EXPECT_FALSE(stream.Done());

  // A new handoff: the stream of the old one ends, with no frame of the new one.
  OpenHandoff("handoff-2");
  // No frame is pending, so the handler notices the change only when its wait for the next frame
  // times out and it compares the handoff's ID.
  EXPECT_TRUE(Eventually([&] { return stream.Done(); }));
  bridge_.PushFrame(session_.ID, "jpeg-3");
  EXPECT_EQ(stream.Body(), want);
}

TEST_F(RelayDriveTest, TheStreamNeedsARelayHandoffAndTheSessionAndEndsWithTheBridgesStream) {
  Waiting({Click("go")});
  const std::string cookie = "relay_session=" + granted_;
  // Meant for refusals, which end at once; an accepted stream stays open and is read with
  // StreamReader.
  auto get = [&](std::string c) {
    return Call({.method = "GET", .path = "/stream", .origin = "", .cookie = std::move(c)});
  };
  ExpectRefusal(get(cookie), 409, kRelayNoHumanSession, "no handoff");
  OpenHandoff("handoff-1", "local_window");
  ExpectRefusal(get(cookie), 409, kRelayNoHumanSession, "a handoff at the window");
  OpenHandoff("handoff-2");
  // A relay handoff is open by now, so the missing cookie is the only reason left to refuse.
  ExpectRefusal(get(""), 403, kRelayExpired, "no cookie");

  StreamReader stream(Base() + "/stream", relay_->Address(), cookie);
  ASSERT_TRUE(Eventually([&] { return !bridge_.Requests(FakeBridge::kScreencast).empty(); }));
  bridge_.PushFrame(session_.ID, "jpeg-1");
  // The handoff stays open, so the end of the bridge's stream alone must finish the response,
  // after the frame pushed before it was delivered.
  bridge_.EndScreencast(session_.ID);
  EXPECT_TRUE(Eventually([&] { return stream.Done(); }));
  EXPECT_EQ(stream.Body(), "event: frame\ndata: " + platform::Base64Encode("jpeg-1") + "\n\n");
}

TEST_F(RelayDriveTest, StoppingTheRelayEndsAnOpenStreamAtOnce) {
  Waiting({Click("go")});
  OpenHandoff("handoff-1");
  StreamReader stream(Base() + "/stream", relay_->Address(), "relay_session=" + granted_);
  ASSERT_TRUE(Eventually([&] { return !bridge_.Requests(FakeBridge::kScreencast).empty(); }));
  relay_->Stop();
  // The handoff and the bridge's stream are both still open, so only the stop can end it. The 5
  // seconds are well below the reader's own limit of 30, which therefore cannot make this pass.
  EXPECT_TRUE(Eventually([&] { return stream.Done(); }, 5s));
}

}  // namespace
}  // namespace vantorra::runner
