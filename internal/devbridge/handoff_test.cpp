// The bridge's handoff state, recording and input reading, without a browser.
#include "internal/devbridge/handoff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "internal/devbridge/input.h"
#include "internal/platform/json.h"

namespace vantorra::devbridge {
namespace {

using namespace std::chrono_literals;
using platform::CodeOf;

const platform::Time kNow = *platform::Time::Parse("2026-03-01T12:00:00Z");

std::vector<std::string> Names(const std::vector<LoggedEvent>& events) {
  std::vector<std::string> out;
  for (const LoggedEvent& e : events)
    out.push_back(e.Event);
  return out;
}

// The events logged after `after`, without waiting for more.
std::vector<LoggedEvent> Logged(SessionHandoff& h, std::int64_t after = -1) {
  auto [ctx, cancel] = platform::WithTimeout(Context::Background(), 20ms);
  Result<std::vector<LoggedEvent>> got = h.Next(ctx, after);
  return got ? *got : std::vector<LoggedEvent>{};
}

TEST(SessionHandoff, ThePersonOwnsTheSessionFromTheFirstInputUntilTheAgentTakesItBack) {
  SessionHandoff h(1s);
  EXPECT_EQ(h.Owner(), "agent");
  Result<contract::Handoff> open = h.Open("handoff-1", "captcha", "relay", 600, kNow);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->ExpiresAt, kNow.Add(600s));
  EXPECT_EQ(h.Owner(), "agent");  // open, but not taken yet
  EXPECT_EQ(CodeOf(h.Open("handoff-2", "captcha", "relay", 600, kNow)), "handoff_active");
  EXPECT_EQ(CodeOf(h.TakeInput("handoff-9")), "conflict");

  EXPECT_EQ(h.TakeInput("handoff-1"), Result<bool>(true));
  EXPECT_EQ(h.TakeInput("handoff-1"), Result<bool>(false));
  EXPECT_TRUE(h.HumanOwned());
  h.PublishWhileHuman("navigation_blocked", "navigation_refused");

  EXPECT_EQ(CodeOf(h.Resume("handoff-9")), "conflict");
  ASSERT_TRUE(h.Resume("handoff-1"));
  EXPECT_EQ(h.Owner(), "agent");
  EXPECT_FALSE(h.Current());
  EXPECT_EQ(CodeOf(h.Resume("handoff-1")), "conflict");
  h.PublishWhileHuman("focus_failed", "");  // nobody holds the session: nothing

  std::vector<LoggedEvent> events = Logged(h);
  EXPECT_EQ(Names(events),
            (std::vector<std::string>{"owner_changed", "navigation_blocked", "owner_changed"}));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].ID, 1);
  const std::string handoff =
      R"("handoff":{"id":"handoff-1","reason":"captcha","mode":"relay",)"
      R"("since":"2026-03-01T12:00:00Z","expires_at":"2026-03-01T12:10:00Z"})";
  EXPECT_EQ(events[0].Data, R"({"owner":"human",)" + handoff + "}");
  EXPECT_EQ(events[1].Data, R"({"reason":"navigation_refused",)" + handoff + "}");
  EXPECT_EQ(events[2].Data, R"({"owner":"agent",)" + handoff + "}");
  EXPECT_EQ(Names(Logged(h, 2)), std::vector<std::string>{"owner_changed"});

  // A new handoff starts a new log; the event ids go on.
  ASSERT_TRUE(h.Open("handoff-2", "mfa", "relay", 60, kNow));
  ASSERT_TRUE(h.TakeInput("handoff-2"));
  events = Logged(h);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].ID, 4);
}

TEST(SessionHandoff, AHandoffExpiresAtItsTimeToLiveAndAWaitingStreamHearsIt) {
  SessionHandoff h(20ms);  // one second of a time to live lasts 20 ms here
  ASSERT_TRUE(h.Open("handoff-1", "otp", "relay", 2, kNow));
  ASSERT_TRUE(h.TakeInput("handoff-1"));
  std::int64_t after = Logged(h).back().ID;
  auto [ctx, cancel] = platform::WithTimeout(Context::Background(), 10s);
  Result<std::vector<LoggedEvent>> next = h.Next(ctx, after);  // wakes at the expiry
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(Names(*next), (std::vector<std::string>{"handoff_expired", "owner_changed"}));
  EXPECT_EQ(next->back().Data.substr(0, 17), R"({"owner":"agent",)");
  EXPECT_EQ(h.Owner(), "agent");
  EXPECT_EQ(CodeOf(h.TakeInput("handoff-1")), "conflict");
  EXPECT_EQ(CodeOf(h.Resume("handoff-1")), "conflict");
  // Once expired, another handoff may open, and it lasts its own time.
  ASSERT_TRUE(h.Open("handoff-2", "otp", "relay", 3600, kNow));
  EXPECT_TRUE(h.Current());
}

TEST(SessionHandoff, ClosingEndsTheHandoffAndEveryWaitingStream) {
  SessionHandoff h(1s);
  ASSERT_TRUE(h.Open("handoff-1", "otp", "relay", 60, kNow));
  std::thread closer([&] {
    std::this_thread::sleep_for(20ms);
    h.Close();
  });
  Result<std::vector<LoggedEvent>> next = h.Next(Context::Background(), -1);
  closer.join();
  EXPECT_EQ(CodeOf(next), "session_closed");
  EXPECT_FALSE(h.Current());
  EXPECT_EQ(CodeOf(h.Open("handoff-2", "otp", "relay", 60, kNow)), "session_not_ready");
}

// --- Recorder ----------------------------------------------------------------------------------

chromium::NodeInfo Node(std::int64_t id, std::string tag, std::string name = "") {
  return chromium::NodeInfo{.node = id,
                            .tag = std::move(tag),
                            .attributes = {{"id", "f" + std::to_string(id)}, {"class", "x"}},
                            .role = "textbox",
                            .name = std::move(name)};
}

json::Value PageOf(Recorder& r, std::int64_t after = 0, std::size_t limit = 500) {
  Result<json::Value> v = json::Parse(r.Page(after, limit));
  EXPECT_TRUE(v);
  return v ? *v : json::Value();
}

std::vector<std::string> Kinds(const json::Value& page) {
  std::vector<std::string> out;
  for (const json::Value& e : page.Find("events")->AsArray())
    out.push_back(e.Find("data")->Find("kind")->AsString());
  return out;
}

TEST(Recorder, GathersTypingPerElementAndRedactsItUnlessValuesAreCaptured) {
  for (bool capture : {false, true}) {
    SCOPED_TRACE(capture);
    Recorder r;
    r.Click("human", Node(1, "input"));  // before the start: not recorded
    r.Start(capture, /*main_frame_only=*/false, 5000, "https://a/");
    r.Click("human", Node(1, "input", "Código"));
    r.Typed("human", Node(1, "input"), "pw");
    r.Typed("human", Node(1, "input"), "d\u00e9");
    r.Erased(Node(1, "input"));
    r.Typed("human", Node(2, "input"), "x");
    r.Navigated("agent", "https://a/next");
    r.Key("human", Node(3, "button"), "Enter");
    r.Stop();
    r.Typed("human", Node(2, "input"), "late");

    json::Value page = PageOf(r);
    EXPECT_EQ(Kinds(page),
              (std::vector<std::string>{"click", "type", "type", "navigation", "key"}));
    const json::Array& events = page.Find("events")->AsArray();
    ASSERT_EQ(events.size(), 5u);
    for (std::size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].Find("seq")->AsInt(), static_cast<std::int64_t>(i + 1));
      EXPECT_EQ(events[i].Find("type")->AsString(), "recording");
      EXPECT_EQ(events[i].Find("data")->Find("seq")->AsInt(), static_cast<std::int64_t>(i + 1));
    }
    const json::Value& click = *events[0].Find("data");
    std::string target;
    json::AppendValue(target, *click.Find("target"));  // names the element, never its value
    EXPECT_EQ(target,
              R"({"editable":true,"id":"f1","label":"Código","role":"textbox","tag":"input"})");
    EXPECT_EQ(click.Find("url")->AsString(), "https://a/");
    EXPECT_EQ(click.Find("actor")->AsString(), "human");
    EXPECT_FALSE(click.Find("value_redacted")->AsBool());
    const json::Value& typed = *events[1].Find("data");
    EXPECT_EQ(typed.Find("value_redacted")->AsBool(), !capture);
    if (capture) {
      EXPECT_EQ(typed.Find("value")->AsString(), "pwd");
      EXPECT_EQ(events[2].Find("data")->Find("value")->AsString(), "x");
    } else {
      EXPECT_FALSE(typed.Find("value"));
      EXPECT_EQ(r.Page(0, 500).find("pwd"), std::string::npos);
    }
    EXPECT_EQ(events[3].Find("data")->Find("url")->AsString(), "https://a/next");
    EXPECT_EQ(events[3].Find("data")->Find("actor")->AsString(), "agent");
    EXPECT_EQ(events[4].Find("data")->Find("url")->AsString(), "https://a/next");
    EXPECT_EQ(events[4].Find("data")->Find("target")->Find("key")->AsString(), "Enter");
  }
}

TEST(Recorder, PagesAfterASequenceNumberKeepsToItsLimitsAndOptionallyToTheMainFrame) {
  Recorder r;
  r.Start(false, /*main_frame_only=*/true, 3, "https://a/");
  chromium::NodeInfo framed = Node(5, "a");
  framed.main_frame = false;
  framed.frame_id = "child";
  r.Click("human", framed);  // in a frame: left out
  for (int i = 0; i < 5; ++i)
    r.Click("human", Node(i, "button"));  // only three fit
  EXPECT_EQ(Kinds(PageOf(r)).size(), 3u);
  EXPECT_EQ(PageOf(r, 1).Find("events")->AsArray().front().Find("seq")->AsInt(), 2);
  EXPECT_EQ(PageOf(r, 0, 2).Find("events")->AsArray().size(), 2u);
  EXPECT_TRUE(PageOf(r, 3).Find("events")->AsArray().empty());

  // A new recording goes on with the sequence numbers, and takes frames when asked to.
  r.Start(false, /*main_frame_only=*/false, 10, "https://a/");
  r.Click("human", framed);
  r.Click("human", Node(9, "button"));
  const json::Value later = PageOf(r, 3);
  const json::Array& events = later.Find("events")->AsArray();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Find("seq")->AsInt(), 4);
  EXPECT_EQ(events[0].Find("data")->Find("frame")->AsInt(), 1);
  EXPECT_EQ(events[1].Find("data")->Find("frame")->AsInt(), 0);
}

// --- Input -------------------------------------------------------------------------------------

json::Value Obj(json::Object members) {
  return json::Value(std::move(members));
}

TEST(ReadInput, MapsEachEventToTheBrowsersInput) {
  Result<std::vector<BrowserInput>> in = ReadInput({
      Obj({{"type", "mouseMoved"}, {"x", 10}, {"y", 20.5}}),
      Obj({{"type", "mousePressed"}, {"x", 10}, {"y", 20}, {"button", "left"}}),
      Obj({{"type", "mouseReleased"}, {"x", 10}, {"y", 20}, {"modifiers", 8}}),
      Obj({{"type", "mouseWheel"}, {"x", 1}, {"y", 2}, {"deltaY", -120}}),
      Obj({{"type", "keyDown"}, {"key", "a"}, {"code", "KeyA"}, {"text", "a"}}),
      Obj({{"type", "keyDown"}, {"key", "Enter"}, {"code", "Enter"}}),
      Obj({{"type", "keyDown"}, {"key", "Backspace"}}),
      Obj({{"type", "keyUp"}, {"key", "a"}, {"text", "a"}}),
      Obj({{"type", "insertText"}, {"text", "ção"}}),
  });
  ASSERT_TRUE(in) << in.error();
  ASSERT_EQ(in->size(), 9u);
  const std::vector<BrowserInput>& e = *in;
  EXPECT_EQ(e[0].mouse.button, "none");
  EXPECT_EQ(e[0].mouse.y, 20.5);
  EXPECT_EQ(e[1].mouse.buttons, 1);
  EXPECT_EQ(e[1].mouse.click_count, 1);
  EXPECT_EQ(e[2].mouse.button, "left");
  EXPECT_EQ(e[2].mouse.buttons, 0);
  EXPECT_EQ(e[2].mouse.modifiers, 8);
  EXPECT_EQ(e[3].mouse.delta_y, -120);
  EXPECT_EQ(e[4].key.type, "keyDown");
  EXPECT_EQ(e[4].key.key_code, 'A');
  EXPECT_EQ(e[5].key.type, "keyDown");
  EXPECT_EQ(e[5].key.text, "\r");
  EXPECT_EQ(e[5].key.key_code, 13);
  EXPECT_EQ(e[6].key.type, "rawKeyDown");
  EXPECT_EQ(e[6].key.key_code, 8);
  EXPECT_EQ(e[7].key.type, "keyUp");
  EXPECT_EQ(e[7].key.text, "");
  EXPECT_EQ(e[8].kind, BrowserInput::Kind::kText);
  EXPECT_EQ(e[8].text, "ção");
}

TEST(ReadInput, RefusesWhatTheBrowserCouldNotTake) {
  const std::vector<std::pair<const char*, json::Value>> cases = {
      {"an unknown type", Obj({{"type", "touchStart"}})},
      {"no type", Obj({{"x", 1}})},
      {"not an object", json::Value("keyDown")},
      {"a press without a place", Obj({{"type", "mousePressed"}, {"x", 1}})},
      {"a place off the page", Obj({{"type", "mouseMoved"}, {"x", -1}, {"y", 1}})},
      {"a coordinate that is text", Obj({{"type", "mouseMoved"}, {"x", "1"}, {"y", 1}})},
      {"an unknown button",
       Obj({{"type", "mousePressed"}, {"x", 1}, {"y", 1}, {"button", "fourth"}})},
      {"a key without a name", Obj({{"type", "keyDown"}})},
      {"a text over 64 bytes", Obj({{"type", "insertText"}, {"text", std::string(65, 'x')}})},
      {"an empty text to insert", Obj({{"type", "insertText"}, {"text", ""}})},
      {"modifiers out of range", Obj({{"type", "keyUp"}, {"key", "a"}, {"modifiers", 16}})},
  };
  for (const auto& [name, event] : cases) {
    EXPECT_EQ(CodeOf(ReadInput({event})), "invalid_request") << name;
  }
  EXPECT_EQ(CodeOf(ReadInput({})), "invalid_request");
  std::vector<json::Value> many(101, Obj({{"type", "keyUp"}, {"key", "a"}}));
  EXPECT_EQ(CodeOf(ReadInput(many)), "invalid_request");
  many.pop_back();
  EXPECT_TRUE(ReadInput(many));
}

}  // namespace
}  // namespace vantorra::devbridge
