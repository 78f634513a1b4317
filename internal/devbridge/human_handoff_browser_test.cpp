// The runner's human handoff end to end: a task whose step waits for a person hands its real
// browser session to them through the development bridge, the person's relay input acts on the
// demo store's verification page, and the runner takes the session back and reports the
// recording (CTest label "browser").
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "contract/manifest.h"
#include "internal/devbridge/engine_browser_test_support.h"
#include "internal/operations/digest.h"
#include "internal/runner/handoff.h"
#include "internal/testing/eventually.h"

namespace vantorra::devbridge {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kVerification = "https://seller-br.tiktok.com/handoff/";
// The centres of the page's code field and confirm button (the page fixes their places).
constexpr double kFieldX = 160, kFieldY = 116;
constexpr double kButtonX = 120, kButtonY = 180;

json::Value Event(std::string_view type, json::Object members) {
  members.emplace(members.begin(), "type", json::Value(type));
  return json::Value(std::move(members));
}

// What the relay page sends for a click at (x, y) and for typing `text`.
void AddClick(std::vector<json::Value>& out, double x, double y) {
  out.push_back(Event("mouseMoved", {{"x", x}, {"y", y}, {"button", "none"}}));
  out.push_back(Event("mousePressed", {{"x", x}, {"y", y}, {"button", "left"}}));
  out.push_back(Event("mouseReleased", {{"x", x}, {"y", y}, {"button", "left"}}));
}
void AddKeys(std::vector<json::Value>& out, std::string_view text) {
  for (char c : text) {
    const std::string key(1, c);
    out.push_back(Event("keyDown", {{"key", key}, {"code", "Digit" + key}, {"text", key}}));
    out.push_back(Event("keyUp", {{"key", key}, {"code", "Digit" + key}}));
  }
}

class HumanHandoffBrowserTest : public EngineBrowserTest {
 protected:
  HumanHandoffBrowserTest() : EngineBrowserTest("devbridge-human-") {}

  std::vector<std::string> HandoffEvents() const {
    std::vector<std::string> out;
    for (const Report& r : TaskReports("handoff-event"))
      out.push_back(r.request.HandoffEvent);
    return out;
  }
};

TEST_F(HumanHandoffBrowserTest, APersonsInputThroughTheRelayIsRecordedAndTheSessionComesBack) {
  ASSERT_TRUE(engine_->Sync(ctx_));  // the bridge's capabilities
  ASSERT_TRUE(engine_->bridgeHas(contract::kHandoffCapability));

  std::string code;
  std::string handoff_id;
  std::string page_after;
  std::vector<runner::SessionEvent> announced;
  engine_->Hooks.waitHuman = [&](const Context& ctx, std::string_view failed, Assignment& a,
                                 const runner::Session& session, const Step& step) -> Result<void> {
    code = std::string(failed);
    const operations::HumanState claimed{.Status = "needs_human",
                                         .TicketStatus = "claimed",
                                         .HandoffMode = "relay",
                                         .TicketExpiresAt = platform::Time::Now().Add(10min)};
    engine_->beginHandoff(ctx, failed, a, session, step, claimed);
    runner::LiveHandoff live = engine_->liveHandoff();
    if (!live.Handoff) return platform::Fail("no_handoff");
    handoff_id = live.Handoff->ID;

    // The person clicks the code field, types the code and confirms, through the relay's gate.
    runner::EventStream events = bridge_.Events(ctx_, session.ID, "");
    std::vector<json::Value> input;
    AddClick(input, kFieldX, kFieldY);
    AddKeys(input, "90817263");  // long enough never to turn up in a time stamp or digest
    AddClick(input, kButtonX, kButtonY);
    if (Result<void> sent = engine_->relayInput(ctx, input, session); !sent) return sent;
    auto [wait, stop] = platform::WithTimeout(ctx_, 10s);
    if (Result<runner::SessionEvent> e = events.Items().Receive(wait)) announced.push_back(*e);

    engine_->endHandoff(ctx, /*resume=*/true, runner::kHandoffResumed, a, session);
    if (Result<runner::Snapshot> seen = bridge_.Snapshot(ctx_, session.ID)) page_after = seen->Text;
    return {};
  };
  Result<void> done = engine_->Execute(
      ctx_, Task({Navigate("orders", "/order"), OnTable("verify", "assert", "orders"),
                  Navigate("open", "/handoff/"),
                  Step{.ID = "confirm", .Action = "approval", .Timeout = 15}, Close()}));
  ASSERT_TRUE(done) << done.error();

  EXPECT_EQ(code, "approval_required");  // the approval step waits for a person
  // The bridge announced that the person took the session.
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].Event, "owner_changed");
  EXPECT_NE(announced[0].Data.find(R"("owner":"human")"), std::string::npos);
  EXPECT_NE(announced[0].Data.find(handoff_id), std::string::npos);
  // The page took the person's input.
  EXPECT_NE(page_after.find("C\u00f3digo recebido (8 d\u00edgitos)"), std::string::npos)
      << page_after;

  EXPECT_EQ(HandoffEvents(), (std::vector<std::string>{"handoff_started", "recording_started",
                                                       "recording_stopped", "handoff_resumed"}));
  std::vector<Report> events = TaskReports("handoff-event");
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].request.Code, handoff_id);
  EXPECT_EQ(events[2].request.Code, "3");
  EXPECT_EQ(events[3].request.Code, handoff_id);
  std::vector<RecordingProxy::Request> asked = Sent("handoff");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].body.find(R"("mode":"relay")"), std::string::npos);
  EXPECT_NE(asked[0].body.find(R"("reason":"payment")"), std::string::npos);
  EXPECT_EQ(Sent("resume").size(), 1u);

  std::vector<Report> candidates = TaskReports("recording-candidate");
  ASSERT_EQ(candidates.size(), 1u);
  const operations::RunnerRequest& c = candidates[0].request;
  ASSERT_EQ(c.Recording.size(), 3u);
  EXPECT_EQ(c.EvidenceDigests.size(), 3u);
  EXPECT_EQ(c.Recording[0].Kind, "click");
  EXPECT_EQ(c.Recording[0].Target.at("id").AsString(), "codigo");
  EXPECT_EQ(c.Recording[1].Kind, "type");
  EXPECT_EQ(c.Recording[1].Target.at("id").AsString(), "codigo");
  EXPECT_EQ(c.Recording[1].Value, "");
  EXPECT_TRUE(c.Recording[1].ValueRedacted);
  EXPECT_EQ(c.Recording[2].Kind, "click");
  EXPECT_EQ(c.Recording[2].Target.at("label").AsString(), "Confirmar");
  for (std::size_t i = 0; i < c.Recording.size(); ++i) {
    EXPECT_EQ(c.Recording[i].Actor, "human");
    EXPECT_EQ(c.EvidenceDigests[i], *operations::digest(c.Recording[i]));
  }
  EXPECT_EQ(c.RecordingSummary, "recording events: 3; pages: " + std::string(kVerification));
  // What the person typed reached the page, never a report.
  for (const Report& r : cp_.Reports()) {
    Result<std::string> body = json::Canonical(r.request);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->find("90817263"), std::string::npos) << r.kind;
  }
  EXPECT_FALSE(engine_->liveHandoff().Handoff);
  EXPECT_TRUE(vantorra::testing::Eventually([&] { return engine_->handoffTasksRunning() == 0; }));
}

}  // namespace
}  // namespace vantorra::devbridge
