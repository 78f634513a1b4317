#include "internal/runner/handoff.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "contract/manifest.h"
#include "internal/operations/digest.h"
#include "internal/runner/task_test_support.h"
#include "internal/testing/eventually.h"

namespace vantorra::runner {
namespace {

using namespace std::chrono_literals;

using operations::HumanState;
using operations::Step;
using platform::CodeOf;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vantorra::testing::BridgeSession;
using vantorra::testing::Eventually;
using vantorra::testing::FakeBridge;
using vantorra::testing::FakeControlPlane;
using vantorra::testing::RecordedRequest;
using vantorra::testing::Reply;
using BridgeEvent = vantorra::testing::SessionEvent;

constexpr std::string_view kSession = "session-1";

std::string ReportRoute(std::string_view kind) {
  return FakeControlPlane::ReportRoute(kind);
}

// A recorded event as the bridge reports it.
RecordingEvent Recorded(std::int64_t seq, std::string url, std::string kind = "click") {
  return RecordingEvent{.Seq = seq,
                        .TS = *platform::Time::Parse("2026-03-01T12:00:00Z"),
                        .Actor = "human",
                        .Kind = std::move(kind),
                        .URL = std::move(url),
                        .Target = {{"tag", json::Value("button")}}};
}

json::Value AsJson(const RecordingEvent& event) {
  Result<std::string> text = json::Canonical(event);
  EXPECT_TRUE(text);
  Result<json::Value> v = json::Parse(text ? *text : "null");
  EXPECT_TRUE(v);
  return v ? *v : json::Value();
}

json::Value Obj(json::Object members) {
  return json::Value(std::move(members));
}

// `v` in the canonical form (object keys sorted), for comparing free-form values.
std::string CanonicalText(const json::Value& v) {
  std::string out;
  json::AppendValue(out, v);
  return out;
}

// An "owner_changed" event for `owner` about handoff `id`.
BridgeEvent OwnerChanged(std::string_view owner, std::string_view id) {
  return BridgeEvent{.Event = "owner_changed",
                     .Data = R"({"owner":")" + std::string(owner) + R"(","handoff":{"id":")" +
                             std::string(id) + R"("}})"};
}

class HandoffTest : public testing::TaskFixture {
 protected:
  void SetUp() override {
    TaskFixture::SetUp();
    if (HasFatalFailure()) return;
    bridge_.AddSession(BridgeSession{.ID = std::string(kSession), .Account = 101});
    assignment_ = Leased();
    session_.ID = std::string(kSession);
    session_.Account = 101;
    now_ = *platform::Time::Parse("2026-03-01T12:00:00Z");
    engine_->Settings.now = [this] { return now_; };
  }

  // The bridge lists `capabilities` besides the healthy ones, as the engine's last Sync saw.
  void Capabilities(std::vector<std::string_view> capabilities) {
    for (std::string_view c : capabilities)
      bridge_.AddCapability(std::string(c));
    ASSERT_TRUE(engine_->Sync(ctx_));
  }
  void AllCapabilities() {
    Capabilities({contract::kHandoffCapability, contract::kRecordingCapability,
                  contract::kEventsCapability});
  }

  // Publishes the task as active, as Execute does once its session passed its checks.
  void Publish() {
    platform::CancelFunc replaced =
        engine_->publishActive(Live{.Assignment = assignment_, .Session = session_});
    replaced();
  }

  // A claimed ticket in `mode` lapsing `left` from now.
  HumanState Claimed(std::string mode = "relay", platform::Clock::duration left = 10min) {
    return HumanState{.Status = "needs_human",
                      .TicketStatus = "claimed",
                      .HandoffMode = std::move(mode),
                      .TicketExpiresAt = now_.Add(left)};
  }

  void Begin(const HumanState& human, std::string_view code = "login_expired") {
    engine_->beginHandoff(ctx_, code, assignment_, session_, Step{.ID = "s1"}, human);
  }
  void End(bool resume = true, std::string_view closing = kHandoffResumed) {
    engine_->endHandoff(ctx_, resume, closing, assignment_, session_);
  }

  // The handoff-event reports as "event code", in arrival order.
  std::vector<std::string> HandoffEvents() const {
    std::vector<std::string> out;
    for (const FakeControlPlane::Report& r : cp_.Reports("handoff-event")) {
      out.push_back(r.request.Code.empty() ? r.request.HandoffEvent
                                           : r.request.HandoffEvent + " " + r.request.Code);
    }
    return out;
  }
  std::vector<RecordedRequest> Sent(std::string_view route) const {
    return bridge_.Requests(route);
  }
  // Waits until `n` handoff-event reports arrived and the handoff's own threads ended.
  void AwaitHandoffEvents(std::size_t n) {
    ASSERT_TRUE(cp_.WaitForRequests(ReportRoute("handoff-event"), n, 10s));
    ASSERT_TRUE(Eventually([&] { return engine_->handoffTasksRunning() == 0; }));
  }

  Assignment assignment_;
  Session session_;
  platform::Time now_;
  Context ctx_ = Context::Background();
};

// --- Beginning ---------------------------------------------------------------------------------

struct TimeToLiveCase {
  const char* name;
  std::string mode;
  platform::Clock::duration left;
  std::optional<std::int64_t> ttl;  // nullopt: no handoff request at all
};

TEST_F(HandoffTest, TheTicketBoundsTheTimeToLiveAndAShortOrModelessTicketOpensNothing) {
  Capabilities({contract::kHandoffCapability});
  Publish();
  const std::vector<TimeToLiveCase> cases = {
      {"two hours are capped at an hour", "relay", 2h, 3600},
      {"the fraction of a second is cut off", "local_window", 90s + 900ms, 90},
      {"a ticket lapsing in 1 s gives 1 s", "relay", 1s, 1},
      {"less than a second gives no handoff", "relay", 800ms, std::nullopt},
      {"a lapsed ticket gives no handoff", "relay", -5s, std::nullopt},
      {"no mode gives no handoff", "", 10min, std::nullopt},
  };
  for (const TimeToLiveCase& c : cases) {
    bridge_.ClearRequests();
    Begin(Claimed(c.mode, c.left));
    std::vector<RecordedRequest> sent = Sent(FakeBridge::kHandoff);
    if (!c.ttl) {
      EXPECT_THAT(sent, IsEmpty()) << c.name;
      continue;
    }
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0].json_body, Obj({{"reason", json::Value("identity")},
                                      {"mode", json::Value(c.mode)},
                                      {"ttl_seconds", json::Value(*c.ttl)}}))
        << c.name;
    EXPECT_EQ(engine_->liveHandoff().Mode, c.mode) << c.name;
    End();
  }
}

struct GatingCase {
  const char* name;
  std::vector<std::string_view> capabilities;
  bool handoff, recording, events;
  std::vector<std::string> reports;  // after begin and end
};

TEST_F(HandoffTest, EachBridgeCapabilityGatesItsOwnRequests) {
  using contract::kEventsCapability, contract::kHandoffCapability, contract::kRecordingCapability;
  const std::vector<GatingCase> cases = {
      {"no handoff_v1: nothing at all",
       {kRecordingCapability, kEventsCapability},
       false,
       false,
       false,
       {}},
      {"handoff only",
       {kHandoffCapability},
       true,
       false,
       false,
       {"handoff_started handoff-1", "handoff_resumed handoff-1"}},
      {"with a recording",
       {kHandoffCapability, kRecordingCapability},
       true,
       true,
       false,
       {"handoff_started handoff-1", "recording_started", "recording_stopped 0",
        "handoff_resumed handoff-1"}},
      {"with the event stream", {kHandoffCapability, kEventsCapability}, true, false, true, {}},
  };
  for (const GatingCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBridge bridge;
    FakeControlPlane cp;
    ASSERT_TRUE(bridge.Start());
    ASSERT_TRUE(cp.Start());
    bridge.AddSession(BridgeSession{.ID = std::string(kSession), .Account = 101});
    for (std::string_view cap : c.capabilities)
      bridge.AddCapability(std::string(cap));
    std::unique_ptr<Engine> engine = testing::PairedEngine(cp, bridge, FastSettings());
    engine->Settings.now = [this] { return now_; };
    ASSERT_TRUE(engine->Sync(ctx_));
    engine->publishActive(Live{.Assignment = assignment_, .Session = session_})();

    engine->beginHandoff(ctx_, "challenge_unknown", assignment_, session_, Step{}, Claimed());
    if (c.events) {
      ASSERT_TRUE(bridge.WaitForRequests(FakeBridge::kEvents, 1, 10s));
    }
    engine->endHandoff(ctx_, true, kHandoffResumed, assignment_, session_);

    EXPECT_EQ(bridge.Count(FakeBridge::kHandoff), c.handoff ? 1u : 0u);
    EXPECT_EQ(bridge.Count(FakeBridge::kResume), c.handoff ? 1u : 0u);
    EXPECT_EQ(bridge.Count(FakeBridge::kRecordingStart), c.recording ? 1u : 0u);
    EXPECT_EQ(bridge.Count(FakeBridge::kRecordingStop), c.recording ? 1u : 0u);
    EXPECT_EQ(bridge.Count(FakeBridge::kRecordingEvents), c.recording ? 2u : 0u);
    EXPECT_EQ(bridge.Count(FakeBridge::kEvents), c.events ? 1u : 0u);
    if (!c.events) {
      std::vector<std::string> got;
      for (const FakeControlPlane::Report& r : cp.Reports("handoff-event")) {
        got.push_back(r.request.Code.empty() ? r.request.HandoffEvent
                                             : r.request.HandoffEvent + " " + r.request.Code);
      }
      EXPECT_EQ(got, c.reports);
    }
    if (c.recording) {
      std::vector<RecordedRequest> start = bridge.Requests(FakeBridge::kRecordingStart);
      ASSERT_EQ(start.size(), 1u);
      EXPECT_EQ(start[0].json_body, Obj({{"capture_values", json::Value(false)},
                                         {"frames", json::Value("all")},
                                         {"max_events", json::Value(5000)}}));
    }
  }
}

TEST_F(HandoffTest, BeginningWhileAHandoffIsOpenDoesNothing) {
  Capabilities({contract::kHandoffCapability});
  Publish();
  Begin(Claimed());
  Begin(Claimed("local_window"));
  EXPECT_EQ(bridge_.Count(FakeBridge::kHandoff), 1u);
  EXPECT_EQ(engine_->liveHandoff().Mode, "relay");
  EXPECT_THAT(HandoffEvents(), ElementsAre("handoff_started handoff-1"));
}

TEST_F(HandoffTest, ARefusedHandoffOrAReplyWithoutOneOpensNothingAndReportsNothing) {
  Capabilities({contract::kHandoffCapability, contract::kRecordingCapability});
  Publish();
  bridge_.ScriptOnce(FakeBridge::kHandoff, Reply::Error(409, "handoff_active"));
  Begin(Claimed());
  bridge_.ScriptOnce(FakeBridge::kHandoff, Reply::JsonText(R"({"owner":"agent"})"));
  Begin(Claimed());
  EXPECT_FALSE(engine_->liveHandoff().Handoff);
  EXPECT_EQ(bridge_.Count(FakeBridge::kRecordingStart), 0u);
  EXPECT_THAT(HandoffEvents(), IsEmpty());

  Begin(Claimed());  // the next polling cycle tries again
  EXPECT_TRUE(engine_->liveHandoff().Handoff);
}

TEST_F(HandoffTest, AHandoffForATaskThatEndedMeanwhileIsNotKept) {
  Capabilities({contract::kHandoffCapability, contract::kEventsCapability});
  Begin(Claimed());  // no task is active
  EXPECT_EQ(bridge_.Count(FakeBridge::kHandoff), 1u);
  EXPECT_FALSE(engine_->liveHandoff().Handoff);
  EXPECT_THAT(HandoffEvents(), IsEmpty());
  EXPECT_EQ(bridge_.Count(FakeBridge::kEvents), 0u);
}

TEST_F(HandoffTest, TheReasonFollowsTheErrorCodeAndTheStepsVerification) {
  struct Case {
    std::string code, verification, reason;
  };
  const std::vector<Case> cases = {
      {"login_expired", "otp", "identity"},
      {"policy_denied", "", "platform_risk"},
      {"platform_forbidden", "", "platform_risk"},
      {"egress_verification_failed", "", "platform_risk"},
      {"approval_required", "mfa", "payment"},
      {"challenge_unknown", "", "captcha"},
      {"verification_failed", "mfa", "mfa"},
      {"verification_failed", "otp", "otp"},
      {"verification_failed", "login", "identity"},
      {"verification_failed", "payment", "unknown_page"},
      {"verification_failed", "", "unknown_page"},
      {"step_timeout", "login", "unknown_page"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HandoffReason(c.code, Step{.Verification = c.verification}), c.reason)
        << c.code << " " << c.verification;
  }
}

// --- Ending and the recording -------------------------------------------------------------------

TEST_F(HandoffTest, ARecordingOf7000EventsGivesACandidateOfTheFirst5000AndCountsAll7000) {
  AllCapabilities();
  bridge_.AddRecordingEvent(kSession, 3, "recording", AsJson(Recorded(3, "https://old")));
  Publish();
  Begin(Claimed());
  ASSERT_TRUE(bridge_.WaitForRequests(FakeBridge::kEvents, 1, 10s));
  EXPECT_EQ(engine_->activeSnapshot()->RecordingAfter, 3);
  for (std::int64_t seq = 4; seq < 4 + 7000; ++seq) {
    bridge_.AddRecordingEvent(kSession, seq, "recording",
                              AsJson(Recorded(seq, "https://seller-br.tiktok.com/order/")));
  }
  End();

  std::vector<RecordedRequest> reads = Sent(FakeBridge::kRecordingEvents);
  ASSERT_GE(reads.size(), 2u);
  EXPECT_EQ(reads[0].raw_query, "after=0");
  EXPECT_EQ(reads[2].raw_query, "after=3");  // after the begin's two pages
  EXPECT_THAT(HandoffEvents(), ElementsAre("handoff_started handoff-1", "recording_started",
                                           "recording_stopped 7000", "handoff_resumed handoff-1"));
  std::vector<FakeControlPlane::Report> candidates = cp_.Reports("recording-candidate");
  ASSERT_EQ(candidates.size(), 1u);
  const RunnerRequest& c = candidates[0].request;
  EXPECT_EQ(candidates[0].decode_error, "");
  ASSERT_EQ(c.Recording.size(), 5000u);
  EXPECT_EQ(c.EvidenceDigests.size(), 5000u);
  EXPECT_EQ(c.Recording.front().Seq, 4);
  EXPECT_EQ(c.Recording.back().Seq, 5003);
  EXPECT_EQ(c.RecordingSummary,
            "recording events: 5000; pages: https://seller-br.tiktok.com/order/");
  EXPECT_EQ(c.Lease, "lease-1");
  EXPECT_EQ(c.HandoffEvent, "");
  EXPECT_FALSE(engine_->liveHandoff().Handoff);
}

TEST_F(HandoffTest, ARecordingReadFailingMidwayCountsWhatWasReadAndSendsNoCandidate) {
  Capabilities({contract::kHandoffCapability, contract::kRecordingCapability});
  bridge_.SetRecordingPageSize(2);
  Publish();
  Begin(Claimed());
  for (std::int64_t seq = 1; seq <= 5; ++seq)
    bridge_.AddRecordingEvent(kSession, seq, "recording", AsJson(Recorded(seq, "https://a")));
  // The begin read one empty page; the end's third page fails.
  bridge_.RefuseNth(FakeBridge::kRecordingEvents, 3, Reply::Error(500, "internal_error"));
  End();
  EXPECT_THAT(HandoffEvents(), ElementsAre("handoff_started handoff-1", "recording_started",
                                           "recording_stopped 4", "handoff_resumed handoff-1"));
  EXPECT_THAT(cp_.Reports("recording-candidate"), IsEmpty());
}

TEST_F(HandoffTest, ARecordingThatCannotStartGoesWithoutRecordingReports) {
  Capabilities({contract::kHandoffCapability, contract::kRecordingCapability});
  bridge_.Script(FakeBridge::kRecordingStart, Reply::Error(409, "conflict"));
  Publish();
  Begin(Claimed());
  End();
  EXPECT_THAT(HandoffEvents(),
              ElementsAre("handoff_started handoff-1", "handoff_resumed handoff-1"));
  EXPECT_EQ(bridge_.Count(FakeBridge::kRecordingStop), 0u);
}

TEST_F(HandoffTest, ARefusedResumeClosesTheHandoffAsExpired) {
  Capabilities({contract::kHandoffCapability});
  Publish();
  Begin(Claimed());
  bridge_.Script(FakeBridge::kResume, Reply::Error(409, "conflict"));
  End();
  std::vector<RecordedRequest> resume = Sent(FakeBridge::kResume);
  ASSERT_EQ(resume.size(), 1u);
  EXPECT_EQ(resume[0].json_body, Obj({{"handoff_id", json::Value("handoff-1")}}));
  EXPECT_THAT(HandoffEvents(),
              ElementsAre("handoff_started handoff-1", "handoff_expired handoff-1"));
  EXPECT_FALSE(engine_->liveHandoff().Handoff);
}

TEST_F(HandoffTest, AResumeCutShortByTheCancelledContextKeepsTheClosingEvent) {
  Capabilities({contract::kHandoffCapability});
  Publish();
  Begin(Claimed());
  bridge_.Script(FakeBridge::kResume, Reply::Stall());
  auto [cancelled, cancel] = platform::WithCancel(Context::Background());
  std::thread canceller([&] {
    (void)bridge_.WaitForRequests(FakeBridge::kResume, 1, 10s);
    cancel();
  });
  engine_->endHandoff(cancelled, true, kHandoffResumed, assignment_, session_);
  canceller.join();
  // The report itself goes out under the cancelled context and is dropped; nothing says expired.
  for (const std::string& e : HandoffEvents())
    EXPECT_NE(e, "handoff_expired handoff-1");
  EXPECT_FALSE(engine_->liveHandoff().Handoff);
}

TEST_F(HandoffTest, TwoConcurrentEndsCloseTheHandoffOnce) {
  Capabilities({contract::kHandoffCapability, contract::kRecordingCapability});
  Publish();
  Begin(Claimed());
  bridge_.AddRecordingEvent(kSession, 1, "recording", AsJson(Recorded(1, "https://a")));
  bridge_.Delay(FakeBridge::kRecordingStop, 50ms);  // the first end is still at work
  std::barrier together(2);
  auto end = [&] {
    together.arrive_and_wait();
    End();
  };
  std::thread a(end), b(end);
  a.join();
  b.join();
  EXPECT_THAT(HandoffEvents(), ElementsAre("handoff_started handoff-1", "recording_started",
                                           "recording_stopped 1", "handoff_resumed handoff-1"));
  EXPECT_EQ(cp_.Reports("recording-candidate").size(), 1u);
  EXPECT_EQ(bridge_.Count(FakeBridge::kResume), 1u);
  EXPECT_EQ(bridge_.Count(FakeBridge::kRecordingStop), 1u);
}

TEST_F(HandoffTest, EndingWithoutAnOpenHandoffDoesNothing) {
  Capabilities({contract::kHandoffCapability});
  End();
  Publish();
  End();
  EXPECT_EQ(bridge_.Count(FakeBridge::kResume), 0u);
  EXPECT_THAT(HandoffEvents(), IsEmpty());
}

// --- The watcher -------------------------------------------------------------------------------

TEST_F(HandoffTest, TheWatcherWaitsForTheTakeoverThenReportsAndEndsOnTheReturnToTheAgent) {
  AllCapabilities();
  Publish();
  // Before the person takes control, none of these counts.
  bridge_.PushEvent(kSession, OwnerChanged("agent", "handoff-1"));
  bridge_.PushEvent(kSession, {.Event = "handoff_expired", .Data = "{}"});
  bridge_.PushEvent(kSession, {.Event = "focus_failed", .Data = "{}"});
  bridge_.PushEvent(kSession, OwnerChanged("human", "handoff-9"));
  bridge_.PushEvent(kSession, {.ID = "5", .Event = "owner_changed", .Data = "not json"});
  // The takeover, then what is reported, then the return.
  bridge_.PushEvent(kSession, OwnerChanged("human", "handoff-1"));
  bridge_.PushEvent(kSession, {.Event = "focus_failed", .Data = "{}"});
  bridge_.PushEvent(kSession, {.Event = "navigation_blocked", .Data = R"({"reason":"host"})"});
  bridge_.PushEvent(kSession, {.Event = "navigation_blocked", .Data = "no json"});
  bridge_.PushEvent(kSession, {.Event = "tab_opened", .Data = "{}"});
  bridge_.PushEvent(kSession, OwnerChanged("agent", "handoff-1"));
  Begin(Claimed());
  AwaitHandoffEvents(7);

  EXPECT_THAT(HandoffEvents(),
              ElementsAre("handoff_started handoff-1", "recording_started", "focus_failed",
                          "navigation_blocked host", "navigation_blocked", "recording_stopped 0",
                          "handoff_expired handoff-1"));
  EXPECT_FALSE(engine_->liveHandoff().Handoff);
  EXPECT_EQ(bridge_.Count(FakeBridge::kResume), 0u);  // the bridge took it back itself
  std::vector<RecordedRequest> streams = Sent(FakeBridge::kEvents);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].Header("Last-Event-ID"), "");
}

TEST_F(HandoffTest, TheWatcherEndsTheHandoffOnTheBridgesExpiry) {
  Capabilities({contract::kHandoffCapability, contract::kEventsCapability});
  Publish();
  bridge_.PushEvent(kSession, OwnerChanged("human", "handoff-1"));
  bridge_.PushEvent(kSession, {.Event = "handoff_expired", .Data = R"({"handoff":{}})"});
  Begin(Claimed());
  AwaitHandoffEvents(2);
  EXPECT_THAT(HandoffEvents(),
              ElementsAre("handoff_started handoff-1", "handoff_expired handoff-1"));
  EXPECT_FALSE(engine_->liveHandoff().Handoff);
}

TEST_F(HandoffTest, AStaleWatchersExpiryLeavesANewerHandoffOpen) {
  // Without events_v1 the engine starts no watcher of its own; this test runs the one watcher,
  // of handoff-1, itself, and it is still reading when handoff-1 has given way to handoff-2.
  Capabilities({contract::kHandoffCapability});
  Publish();
  Begin(Claimed());
  std::thread stale([&] { engine_->watchHandoffEvents(ctx_, "handoff-1", assignment_, session_); });
  ASSERT_TRUE(bridge_.WaitForRequests(FakeBridge::kEvents, 1, 10s));
  End();
  Begin(Claimed());
  ASSERT_EQ(engine_->liveHandoff().Handoff->ID, "handoff-2");

  bridge_.PushEvent(kSession, OwnerChanged("human", "handoff-1"));
  bridge_.PushEvent(kSession, {.Event = "handoff_expired", .Data = "{}"});
  stale.join();  // the watcher ends on the expiry, and whatever it started ends too
  ASSERT_TRUE(Eventually([&] { return engine_->handoffTasksRunning() == 0; }));
  ASSERT_TRUE(engine_->liveHandoff().Handoff);
  EXPECT_EQ(engine_->liveHandoff().Handoff->ID, "handoff-2");
  EXPECT_THAT(HandoffEvents(), ElementsAre("handoff_started handoff-1", "handoff_resumed handoff-1",
                                           "handoff_started handoff-2"));
}

TEST_F(HandoffTest, TheWatcherStopsWhenTheStreamEndsAndTheHandoffStaysOpen) {
  Capabilities({contract::kHandoffCapability, contract::kEventsCapability});
  Publish();
  bridge_.PushEvent(kSession, OwnerChanged("human", "handoff-1"));
  bridge_.EndEvents(kSession);
  Begin(Claimed());
  ASSERT_TRUE(Eventually([&] { return engine_->handoffTasksRunning() == 0; }));
  EXPECT_TRUE(engine_->liveHandoff().Handoff);
  bridge_.PushEvent(kSession, OwnerChanged("agent", "handoff-1"));  // nobody listens any more
  EXPECT_THAT(HandoffEvents(), ElementsAre("handoff_started handoff-1"));
}

TEST_F(HandoffTest, AnExpiryAfterTheStreamsTimeLimitIsNotSeenAndTheHandoffStaysOpen) {
  // The event stream, like every bridge request, ends at the client's limit (20 s in the
  // runner, a fraction of a second here), and the watcher is not started again.
  engine_->Bridge.Transport().HTTP.timeout = 300ms;
  Capabilities({contract::kHandoffCapability, contract::kEventsCapability});
  Publish();
  bridge_.PushEvent(kSession, OwnerChanged("human", "handoff-1"));
  Begin(Claimed());
  ASSERT_TRUE(Eventually([&] { return engine_->handoffTasksRunning() == 0; }));
  bridge_.PushEvent(kSession, {.Event = "handoff_expired", .Data = "{}"});
  EXPECT_TRUE(engine_->liveHandoff().Handoff);
  EXPECT_EQ(bridge_.Count(FakeBridge::kEvents), 1u);
  EXPECT_THAT(HandoffEvents(), ElementsAre("handoff_started handoff-1"));
}

TEST_F(HandoffTest, EndingTheHandoffStopsItsWatcher) {
  Capabilities({contract::kHandoffCapability, contract::kEventsCapability});
  Publish();
  Begin(Claimed());
  ASSERT_TRUE(bridge_.WaitForRequests(FakeBridge::kEvents, 1, 10s));
  EXPECT_EQ(engine_->handoffTasksRunning(), 1u);
  End();
  ASSERT_TRUE(Eventually([&] { return engine_->handoffTasksRunning() == 0; }));
}

// --- The recording candidate -------------------------------------------------------------------

TEST(RecordingCandidate, SummarisesEachPageOnceInTheOrderFirstSeen) {
  std::vector<RecordingEvent> events = {Recorded(1, "A"), Recorded(2, "B"), Recorded(3, ""),
                                        Recorded(4, "A"), Recorded(5, "C")};
  Result<RunnerRequest> c = recordingCandidate(events);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->RecordingSummary, "recording events: 5; pages: A -> B -> C");
  EXPECT_EQ(c->Recording.size(), 5u);
  EXPECT_EQ(c->Lease, "");
  EXPECT_EQ(c->HandoffEvent, "");

  Result<RunnerRequest> none = recordingCandidate({});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->RecordingSummary, "recording events: 0; pages: ");
}

TEST(RecordingCandidate, DropsEveryValueAndDigestsTheEventsAsReported) {
  RecordingEvent typed = Recorded(8, "https://seller-br.tiktok.com/a?b=1&c=2", "type");
  typed.Value = "s3cret";
  typed.Target = {{"tag", json::Value("input")},
                  {"attributes", Obj({{"name", json::Value("pw")}, {"id", json::Value("p")}})}};
  RecordingEvent redacted = Recorded(9, "https://x", "type");
  redacted.ValueRedacted = true;
  Result<RunnerRequest> c = recordingCandidate({typed, redacted});
  ASSERT_TRUE(c) << c.error();
  ASSERT_EQ(c->Recording.size(), 2u);
  EXPECT_EQ(c->Recording[0].Value, "");
  EXPECT_TRUE(c->Recording[0].ValueRedacted);
  // The target's keys are sorted at every depth, so the control plane recomputes the digest.
  const std::string reported =
      R"({"seq":8,"ts":"2026-03-01T12:00:00Z","actor":"human","kind":"type","frame":0,)"
      R"("url":"https://seller-br.tiktok.com/a?b=1\u0026c=2",)"
      R"("target":{"attributes":{"id":"p","name":"pw"},"tag":"input"},"value_redacted":true})";
  EXPECT_EQ(c->EvidenceDigests[0], operations::Hash(reported));
  EXPECT_EQ(c->EvidenceDigests[1], *operations::digest(redacted));
  Result<std::string> whole = json::Canonical(*c);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->find("s3cret"), std::string::npos);
}

// --- Relay input -------------------------------------------------------------------------------

struct InputCase {
  const char* name;
  std::vector<json::Value> events;
  std::string error;  // "" when the events go to the bridge
};

json::Value Key(json::Value text) {
  return Obj({{"type", json::Value("keyDown")}, {"key", json::Value("a")}, {"text", text}});
}

TEST_F(HandoffTest, RelayInputPassesOnlyWellFormedEventsForARelayHandoff) {
  Capabilities({contract::kHandoffCapability});
  const json::Value click = Obj({{"type", json::Value("mousePressed")},
                                 {"x", json::Value(10)},
                                 {"y", json::Value(20)},
                                 {"button", json::Value("left")}});
  std::vector<json::Value> hundred(100, click);
  std::vector<json::Value> too_many(101, click);
  std::vector<json::Value> every_type;
  for (std::string_view t : {"mouseMoved", "mousePressed", "mouseReleased", "mouseWheel", "keyDown",
                             "keyUp", "insertText"}) {
    every_type.push_back(Obj({{"type", json::Value(t)}}));
  }
  const std::vector<InputCase> cases = {
      {"a click", {click}, ""},
      {"every type", every_type, ""},
      {"100 events", hundred, ""},
      {"a text of 64 bytes", {Key(json::Value(std::string(64, 'x')))}, ""},
      {"no events", {}, "input_invalid"},
      {"101 events", too_many, "input_invalid"},
      {"an unknown type", {Obj({{"type", json::Value("touchStart")}})}, "input_invalid"},
      {"a missing type", {Obj({{"x", json::Value(1)}})}, "input_invalid"},
      {"a type that is not text", {Obj({{"type", json::Value(3)}})}, "input_invalid"},
      {"not an object", {json::Value("keyDown")}, "input_invalid"},
      {"a text of 65 bytes", {Key(json::Value(std::string(65, 'x')))}, "input_invalid"},
      {"a text that is not text", {Key(json::Value(7))}, "input_invalid"},
      {"a null text", {Key(json::Value())}, "input_invalid"},
  };
  EXPECT_EQ(CodeOf(engine_->relayInput(ctx_, {click}, session_)), "session_human_owned")
      << "no task";
  Publish();
  EXPECT_EQ(CodeOf(engine_->relayInput(ctx_, {click}, session_)), "session_human_owned")
      << "no handoff";
  Begin(Claimed("local_window"));
  EXPECT_EQ(CodeOf(engine_->relayInput(ctx_, {click}, session_)), "session_human_owned")
      << "a local window handoff";
  End();
  Begin(Claimed("relay"));
  const std::string id = engine_->liveHandoff().Handoff->ID;
  for (const InputCase& c : cases) {
    bridge_.ClearRequests();
    Result<void> r = engine_->relayInput(ctx_, c.events, session_);
    EXPECT_EQ(CodeOf(r), c.error) << c.name;
    std::vector<RecordedRequest> sent = Sent(FakeBridge::kInput);
    if (!c.error.empty()) {
      EXPECT_THAT(sent, IsEmpty()) << c.name;
      continue;
    }
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(CanonicalText(sent[0].json_body),
              CanonicalText(Obj({{"handoff_id", json::Value(id)},
                                 {"events", json::Value(json::Array(c.events))}})))
        << c.name;
  }
  bridge_.ScriptOnce(FakeBridge::kInput, Reply::Error(409, "session_not_ready"));
  EXPECT_EQ(CodeOf(engine_->relayInput(ctx_, {click}, session_)), "session_not_ready");
}

}  // namespace
}  // namespace vantorra::runner
