// The development bridge's handoff with real headless Chromium sessions on the demo store's
// verification page, driven by the runner's own bridge client (CTest label "browser").
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/devbridge/browser_test_support.h"
#include "internal/platform/crypto.h"

namespace vantorra::devbridge {
namespace {

using namespace std::chrono_literals;
using platform::CodeOf;
using runner::RecordingEvent;
using runner::SessionEvent;

constexpr std::string_view kVerification = "https://seller-br.tiktok.com/handoff/";
constexpr std::string_view kResult = "document.getElementById('resultado').textContent";
// The centres of the page's code field and confirm button, in viewport pixels (the page fixes
// their places).
constexpr double kFieldX = 160, kFieldY = 116;
constexpr double kButtonX = 120, kButtonY = 180;

// A press and release of the left button at (x, y), as the relay page sends them.
std::vector<json::Value> Click(double x, double y) {
  std::vector<json::Value> out;
  for (std::string_view type : {"mouseMoved", "mousePressed", "mouseReleased"}) {
    out.push_back(Obj({{"type", json::Value(type)},
                       {"x", json::Value(x)},
                       {"y", json::Value(y)},
                       {"button", json::Value(type == "mouseMoved" ? "none" : "left")}}));
  }
  return out;
}

// The keys of `text`, each pressed and released, as the relay page sends them.
std::vector<json::Value> Keys(std::string_view text) {
  std::vector<json::Value> out;
  for (char c : text) {
    const std::string key(1, c);
    out.push_back(Obj({{"type", json::Value("keyDown")},
                       {"key", json::Value(key)},
                       {"code", json::Value("Digit" + key)},
                       {"text", json::Value(key)}}));
    out.push_back(Obj({{"type", json::Value("keyUp")},
                       {"key", json::Value(key)},
                       {"code", json::Value("Digit" + key)}}));
  }
  return out;
}

class HandoffBrowserTest : public BridgeBrowserTest {
 protected:
  HandoffBrowserTest() : BridgeBrowserTest("devbridge-handoff-") {}

  // A session on the verification page; the page's result may be evaluated.
  std::string Open() {
    json::Value session;
    EXPECT_TRUE(CallLaunch("1", {platform::Sha256Hex(kResult)}, &session));
    const json::Value* id = session.Find("session_id");
    EXPECT_TRUE(id && id->IsString());
    if (!id || !id->IsString()) return {};
    Result<runner::ActionResult> loaded = bridge_.Navigate(ctx_, id->AsString(), kVerification);
    EXPECT_TRUE(loaded) << loaded.error();
    return id->AsString();
  }
  // The next event of `stream`, failing the test after 10 s.
  SessionEvent Next(runner::EventStream& stream) {
    auto [ctx, cancel] = platform::WithTimeout(ctx_, 10s);
    Result<SessionEvent> e = stream.Items().Receive(ctx);
    EXPECT_TRUE(e) << e.error();
    return e ? *e : SessionEvent{};
  }
  // What an event's data says about the owner and the handoff.
  static std::pair<std::string, std::string> OwnerOf(const SessionEvent& e) {
    Result<json::Value> data = json::Parse(e.Data);
    if (!data) return {};
    const json::Value* owner = data->Find("owner");
    const json::Value* handoff = data->Find("handoff");
    const json::Value* id = handoff ? handoff->Find("id") : nullptr;
    return {owner && owner->IsString() ? owner->AsString() : "",
            id && id->IsString() ? id->AsString() : ""};
  }
};

TEST_F(HandoffBrowserTest, APersonTypesAndClicksWhileTheAgentWaitsAndTheRecordingWithholdsTheCode) {
  const std::string session = Open();
  ASSERT_FALSE(session.empty());
  ASSERT_TRUE(bridge_.RecordingStart(ctx_, session, /*capture_values=*/false, "all", 5000));
  EXPECT_EQ(CodeOf(bridge_.Handoff(ctx_, session, "captcha", "local_window", 600)),
            "capability_unavailable");
  Result<runner::HandoffResponse> opened = bridge_.Handoff(ctx_, session, "captcha", "relay", 600);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->Owner, "agent");
  ASSERT_TRUE(opened->Handoff);
  const std::string id = opened->Handoff->ID;
  EXPECT_EQ(opened->Handoff->Reason, "captcha");
  EXPECT_EQ(opened->Handoff->ExpiresAt, opened->Handoff->Since.Add(600s));
  EXPECT_EQ(CodeOf(bridge_.Handoff(ctx_, session, "captcha", "relay", 600)), "handoff_active");
  // Until a person acts, the agent still drives.
  EXPECT_TRUE(bridge_.Evaluate(ctx_, session, kResult));

  runner::EventStream events = bridge_.Events(ctx_, session, "");
  std::vector<json::Value> input = Click(kFieldX, kFieldY);
  // A code long enough never to turn up by chance in a time stamp or a digest.
  for (json::Value& key : Keys("90817263"))
    input.push_back(std::move(key));
  for (json::Value& press : Click(kButtonX, kButtonY))
    input.push_back(std::move(press));
  ASSERT_TRUE(bridge_.Input(ctx_, session, id, input));
  EXPECT_EQ(CodeOf(bridge_.Input(ctx_, session, "handoff-other", Click(1, 1))), "conflict");

  SessionEvent taken = Next(events);
  EXPECT_EQ(taken.Event, "owner_changed");
  EXPECT_EQ(OwnerOf(taken), (std::pair<std::string, std::string>{"human", id}));
  EXPECT_EQ(CodeOf(bridge_.Evaluate(ctx_, session, kResult)), "session_human_owned");
  EXPECT_EQ(CodeOf(bridge_.Click(ctx_, session, "", "#confirmar")), "session_human_owned");
  EXPECT_EQ(CodeOf(bridge_.Navigate(ctx_, session, kVerification)), "session_human_owned");
  EXPECT_TRUE(bridge_.Screenshot(ctx_, session));  // reading is not driving

  EXPECT_EQ(CodeOf(bridge_.Resume(ctx_, session, "handoff-other")), "conflict");
  Result<runner::HandoffResponse> resumed = bridge_.Resume(ctx_, session, id);
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(resumed->Owner, "agent");
  SessionEvent back = Next(events);
  EXPECT_EQ(OwnerOf(back), (std::pair<std::string, std::string>{"agent", id}));
  EXPECT_EQ(CodeOf(bridge_.Input(ctx_, session, id, Click(1, 1))), "conflict");

  // The page took the person's input; the agent drives again.
  Result<json::Value> shown = bridge_.Evaluate(ctx_, session, kResult);
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(*shown, json::Value("C\u00f3digo recebido (8 d\u00edgitos)"));

  ASSERT_TRUE(bridge_.RecordingStop(ctx_, session));
  runner::RecordingBatch recorded = bridge_.RecordingEvents(ctx_, session, 0);
  ASSERT_TRUE(recorded.Outcome) << recorded.Outcome.error();
  std::vector<std::string> kinds;
  for (const RecordingEvent& e : recorded.Events)
    kinds.push_back(e.Kind + " " + (e.Target.contains("id") ? e.Target.at("id").AsString() : ""));
  EXPECT_EQ(kinds, (std::vector<std::string>{"click codigo", "type codigo", "click confirmar"}));
  ASSERT_EQ(recorded.Events.size(), 3u);
  const RecordingEvent& typed = recorded.Events[1];
  EXPECT_EQ(typed.Actor, "human");
  EXPECT_EQ(typed.URL, kVerification);
  EXPECT_EQ(typed.Value, "");
  EXPECT_TRUE(typed.ValueRedacted);
  EXPECT_EQ(recorded.Events[2].Target.at("label").AsString(), "Confirmar");
  EXPECT_EQ(recorded.Events[2].Target.at("role").AsString(), "button");
  EXPECT_EQ(recorded.After, recorded.Events.back().Seq);
  for (const RecordingEvent& e : recorded.Events) {
    Result<std::string> raw = json::Canonical(e);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->find("90817263"), std::string::npos) << *raw;
  }
}

TEST_F(HandoffBrowserTest, CapturedValuesAndNavigationsAreRecordedInOrder) {
  const std::string session = Open();
  ASSERT_FALSE(session.empty());
  ASSERT_TRUE(bridge_.RecordingStart(ctx_, session, /*capture_values=*/true, "", 0));
  Result<runner::HandoffResponse> opened = bridge_.Handoff(ctx_, session, "otp", "relay", 60);
  ASSERT_TRUE(opened && opened->Handoff);
  std::vector<json::Value> input = Click(kFieldX, kFieldY);
  input.push_back(Obj({{"type", json::Value("insertText")}, {"text", json::Value("77")}}));
  ASSERT_TRUE(bridge_.Input(ctx_, session, opened->Handoff->ID, input));
  ASSERT_TRUE(bridge_.Resume(ctx_, session, opened->Handoff->ID));
  ASSERT_TRUE(bridge_.Navigate(ctx_, session, "https://seller-br.tiktok.com/order/"));

  runner::RecordingBatch recorded = bridge_.RecordingEvents(ctx_, session, 0);
  ASSERT_TRUE(recorded.Outcome) << recorded.Outcome.error();
  ASSERT_EQ(recorded.Events.size(), 3u);
  EXPECT_EQ(recorded.Events[1].Kind, "type");
  EXPECT_EQ(recorded.Events[1].Value, "77");
  EXPECT_FALSE(recorded.Events[1].ValueRedacted);
  EXPECT_EQ(recorded.Events[2].Kind, "navigation");
  EXPECT_EQ(recorded.Events[2].Actor, "agent");
  EXPECT_EQ(recorded.Events[2].URL, "https://seller-br.tiktok.com/order/");
  // Reading after the last one gives nothing more.
  EXPECT_TRUE(bridge_.RecordingEvents(ctx_, session, recorded.After).Events.empty());
}

TEST_F(HandoffBrowserTest, RefusesMalformedHandoffRequests) {
  const std::string session = Open();
  ASSERT_FALSE(session.empty());
  struct Case {
    std::string path;
    json::Value body;
  };
  auto handoff = [](std::string_view reason, std::string_view mode, std::int64_t ttl) {
    return Obj({{"reason", json::Value(reason)},
                {"mode", json::Value(mode)},
                {"ttl_seconds", json::Value(ttl)}});
  };
  const std::vector<Case> cases = {
      {runner::HandoffPath(session), handoff("boredom", "relay", 60)},
      {runner::HandoffPath(session), handoff("captcha", "window", 60)},
      {runner::HandoffPath(session), handoff("captcha", "relay", 0)},
      {runner::HandoffPath(session), handoff("captcha", "relay", 3601)},
      {runner::HandoffPath(session), Obj({{"ttl_seconds", json::Value("60")}})},
      {runner::ResumePath(session), Obj({})},
      {runner::InputPath(session), Obj({{"handoff_id", json::Value("h")}})},
      {runner::InputPath(session),
       Obj({{"handoff_id", json::Value("h")},
            {"events", json::Value(json::Array{Obj({{"type", json::Value("tap")}})})}})},
      {runner::RecordingStartPath(session), Obj({{"frames", json::Value("some")}})},
      {runner::RecordingStartPath(session), Obj({{"max_events", json::Value(5001)}})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodeOf(bridge_.Transport().Call(ctx_, "POST", c.path, &c.body, nullptr)),
              "invalid_request")
        << c.path;
  }
  EXPECT_EQ(
      CodeOf(bridge_.Transport().Call(
          ctx_, "GET", "/v1/sessions/" + session + "/recording/events?after=x", nullptr, nullptr)),
      "invalid_request");
  runner::EventStream events = bridge_.Events(ctx_, session, "not-a-number");
  auto [ctx, cancel] = platform::WithTimeout(ctx_, 10s);
  Result<platform::Error> refused = events.Errors().Receive(ctx);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code(), "remote_status_400");
  // None of them opened a handoff.
  EXPECT_TRUE(bridge_.Handoff(ctx_, session, "captcha", "relay", 60));
}

class ShortHandoffBrowserTest : public HandoffBrowserTest {
 protected:
  ShortHandoffBrowserTest() { handoff_second_ = 100ms; }
  // Long enough for the input to arrive first on a loaded machine.
  static constexpr std::int64_t kSeconds = 20;
};

TEST_F(ShortHandoffBrowserTest, AHandoffEndsAtItsTimeToLiveAndTheAgentDrivesAgain) {
  const std::string session = Open();
  ASSERT_FALSE(session.empty());
  Result<runner::HandoffResponse> opened = bridge_.Handoff(ctx_, session, "mfa", "relay", kSeconds);
  ASSERT_TRUE(opened && opened->Handoff);
  const std::string id = opened->Handoff->ID;
  ASSERT_TRUE(bridge_.Input(ctx_, session, id, Click(kFieldX, kFieldY)));
  // A stream opened after the takeover still learns of it.
  runner::EventStream events = bridge_.Events(ctx_, session, "");
  SessionEvent taken = Next(events);
  EXPECT_EQ(OwnerOf(taken), (std::pair<std::string, std::string>{"human", id}));
  SessionEvent expired = Next(events);
  EXPECT_EQ(expired.Event, "handoff_expired");
  EXPECT_EQ(OwnerOf(expired).second, id);
  SessionEvent back = Next(events);
  EXPECT_EQ(OwnerOf(back), (std::pair<std::string, std::string>{"agent", id}));
  EXPECT_EQ(std::stoll(back.ID), std::stoll(taken.ID) + 2);

  EXPECT_TRUE(bridge_.Evaluate(ctx_, session, kResult));
  EXPECT_EQ(CodeOf(bridge_.Resume(ctx_, session, id)), "conflict");
  // From an event id on, only what came after it.
  runner::EventStream later = bridge_.Events(ctx_, session, expired.ID);
  EXPECT_EQ(Next(later).ID, back.ID);
}

TEST_F(HandoffBrowserTest, TheScreencastSendsPicturesOfThePageOneStreamAtATime) {
  const std::string session = Open();
  ASSERT_FALSE(session.empty());
  runner::ScreencastStream cast = bridge_.Screencast(ctx_, session);
  // Pages are painted, and so cast, as they load.
  Result<runner::ScreencastFrame> frame = platform::Fail("no_frame");
  for (int attempt = 0; attempt < 20 && !frame; ++attempt) {
    ASSERT_TRUE(bridge_.Navigate(
        ctx_, session, attempt % 2 ? kVerification : "https://seller-br.tiktok.com/order/"));
    auto [ctx, cancel] = platform::WithTimeout(ctx_, 1s);
    frame = cast.Items().Receive(ctx);
  }
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(frame->Data.substr(0, 2), "\xff\xd8");  // a JPEG image

  runner::ScreencastStream second = bridge_.Screencast(ctx_, session);
  auto [ctx, cancel] = platform::WithTimeout(ctx_, 10s);
  Result<platform::Error> refused = second.Errors().Receive(ctx);
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(refused->code(), "remote_status_409");
}

}  // namespace
}  // namespace vantorra::devbridge
