#include "internal/runner/observe.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/operations/constants.h"
#include "internal/operations/digest.h"
#include "internal/operations/inspection.h"
#include "internal/platform/encoding.h"
#include "internal/runner/step_test_support.h"

namespace vantorra::runner {
namespace {

using operations::LocatorCandidate;
using platform::CodeOf;
using vantorra::testing::FakeBridge;
using vantorra::testing::OnePixelPng;
using vantorra::testing::Reply;

class ObserveTest : public testing::StepFixture {
 protected:
  // One observation of `locator` on a fresh session of a task of `version`.
  StepOutcome ObserveOnce(const std::string& version, const Locator& locator, bool tolerated) {
    Assignment a =
        Task({Step{.ID = "s", .Action = "wait", .Locator = locator, .Timeout = 1}}, version);
    Session s = Launch(a);
    return engine_->observe(Context::Background(), tolerated, a, s, locator);
  }
};

TEST_F(ObserveTest, ScreenshotHashAcceptsOnlyANonEmptyStandardBase64Png) {
  struct Case {
    const char* name;
    std::optional<Reply> reply;  // nullopt: the fake's own PNG answer
    std::string code;            // "" for success
  };
  const std::vector<Case> cases = {
      {"png", std::nullopt, ""},
      {"jpeg",
       Reply::JsonText(R"({"content_type":"image/jpeg","data_base64":")" +
                       platform::Base64Encode(OnePixelPng()) + "\"}"),
       "screenshot_invalid"},
      {"png with parameters",
       Reply::JsonText(R"({"content_type":"image/png; q=1","data_base64":")" +
                       platform::Base64Encode(OnePixelPng()) + "\"}"),
       "screenshot_invalid"},
      {"bad base64", Reply::JsonText(R"({"content_type":"image/png","data_base64":"iVBO*w=="})"),
       "screenshot_invalid"},
      {"url-safe base64", Reply::JsonText(R"({"content_type":"image/png","data_base64":"-_-_"})"),
       "screenshot_invalid"},
      {"empty data", Reply::JsonText(R"({"content_type":"image/png","data_base64":""})"),
       "screenshot_invalid"},
      {"bridge refusal", Reply::Error(503, "bridge_busy"), "bridge_busy"},
  };
  Session s = Launch(Task({}));
  for (const Case& c : cases) {
    if (c.reply) {
      bridge_.Script(FakeBridge::kScreenshot, *c.reply);
    } else {
      bridge_.Unscript(FakeBridge::kScreenshot);
    }
    Result<std::string> hash = screenshotHash(Context::Background(), engine_->Bridge, s.ID);
    EXPECT_EQ(CodeOf(hash), c.code) << c.name;
    if (c.code.empty() && hash) {
      EXPECT_EQ(*hash, operations::Hash(OnePixelPng())) << c.name;
    }
  }
}

TEST_F(ObserveTest, ABadScreenshotIsReturnedWithTheOtherwiseCompleteObservation) {
  bridge_.SetScreenshot("");
  ServePage({Page("/order")});
  StepOutcome out = ObserveOnce("", Locator{.Role = "table"}, false);
  EXPECT_EQ(CodeOf(out.Outcome), "screenshot_invalid");
  EXPECT_EQ(out.Observation.URL, At("/order"));
  EXPECT_TRUE(out.Observation.Found);
  EXPECT_EQ(out.Observation.Digest, operations::Hash("orders table"));
  EXPECT_EQ(out.Observation.ScreenshotHash, "");
}

TEST_F(ObserveTest, AFailedEvaluationGivesAnEmptyObservationWithTheBridgeError) {
  bridge_.Script(FakeBridge::kEvaluate, Reply::Error(500, "evaluate_failed"));
  StepOutcome out = ObserveOnce("", Locator{.Role = "table"}, false);
  EXPECT_EQ(CodeOf(out.Outcome), "evaluate_failed");
  EXPECT_EQ(out.Observation, Observation{});
}

TEST_F(ObserveTest, ASessionThatCannotBeReadIsLostBeforeAnyEvaluation) {
  Assignment a = Task({});
  Session s = Launch(a);
  ASSERT_TRUE(engine_->Bridge.Close(Context::Background(), s.ID));
  StepOutcome out = engine_->observe(Context::Background(), false, a, s, Locator{});
  EXPECT_EQ(CodeOf(out.Outcome), "session_lost");
  EXPECT_EQ(bridge_.Count(FakeBridge::kEvaluate), 0u);
}

TEST_F(ObserveTest, EachInspectionVersionEvaluatesItsOwnProgramWithTheLocator) {
  const Locator locator{.Role = "table"};
  std::vector<std::string> versions = {""};
  versions.insert(versions.end(), operations::kInspectionVersions.begin(),
                  operations::kInspectionVersions.end());
  ServePage({Page("/order", false)});
  for (const std::string& version : versions) {
    bridge_.ClearRequests();
    StepOutcome out = ObserveOnce(version, locator, false);
    EXPECT_TRUE(out.Outcome) << version << ": " << out.Outcome.error();
    EXPECT_EQ(EvaluatedHashes(), std::vector<std::string>{ProgramHash(version, locator)})
        << version;
  }
}

TEST_F(ObserveTest, AnUnknownInspectionVersionIsDeniedWithoutEvaluating) {
  StepOutcome out = ObserveOnce("tiktok-orders.v9", Locator{.Role = "table"}, false);
  EXPECT_EQ(CodeOf(out.Outcome), "policy_denied");
  EXPECT_EQ(bridge_.Count(FakeBridge::kEvaluate), 0u);
}

TEST_F(ObserveTest, ThePageMustBeInsideTheEnvelopeAndTheBoundary) {
  struct Case {
    std::string url;
    std::int64_t count;
    std::string code;
  };
  const std::vector<Case> cases = {
      {At("/order"), 2, ""},
      {At("/order"), 500, ""},  // max_records itself
      {At("/order"), 501, "policy_denied"},
      {"https://evil.example.com/order", 0, "policy_denied"},
      // Allowed by the envelope but not by the session's navigation hosts.
      {"https://seller-mx.example.com/order", 0, "policy_denied"},
      {"about:blank", 0, "policy_denied"},
      {"", 0, "policy_denied"},
  };
  Assignment a = Task({});
  a.Envelope.Origins.push_back("https://seller-mx.example.com");
  ASSERT_EQ(a.Envelope.MaxRecords, 500);
  Session s = Launch(a);
  for (const Case& c : cases) {
    Observation page = Page();
    page.URL = c.url;
    page.Count = c.count;
    ServePage({page});
    StepOutcome out = engine_->observe(Context::Background(), false, a, s, Locator{});
    EXPECT_EQ(CodeOf(out.Outcome), c.code) << c.url << " " << c.count;
    EXPECT_EQ(out.Observation.URL, c.url) << "returned with its error";
    EXPECT_EQ(out.Observation.Count, c.count);
  }
}

TEST_F(ObserveTest, AChallengeIsTheErrorButAnExpiredLoginWhenTolerated) {
  struct Case {
    std::string challenge;
    bool tolerated;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"", false, ""},
      {"login_expired", true, ""},
      {"login_expired", false, "login_expired"},
      {"platform_forbidden", true, "platform_forbidden"},
      {"challenge_unknown", false, "challenge_unknown"},
      {"Verifique que você é humano", true, "challenge_unknown"},
  };
  Assignment a = Task({});
  Session s = Launch(a);
  for (const Case& c : cases) {
    Observation page = Page();
    page.Challenge = c.challenge;
    ServePage({page});
    StepOutcome out = engine_->observe(Context::Background(), c.tolerated, a, s, Locator{});
    EXPECT_EQ(CodeOf(out.Outcome), c.code) << c.challenge << " " << c.tolerated;
    EXPECT_EQ(out.Observation.Challenge, c.challenge);
  }
}

TEST_F(ObserveTest, PlainSnapshotMatchLendsItsReferenceAndAmbiguityOrMarksACssFallback) {
  const Locator buscar{.Role = "button", .Name = "Buscar"};
  const Locator css{.Candidates = {LocatorCandidate{.Kind = "css", .Selector = "#orders"}}};
  struct Case {
    const char* name;
    Locator locator;
    std::optional<std::string> snapshot;  // nullopt: the snapshot fails
    std::string ref;
    bool ambiguous;
    std::string fallback;
  };
  const std::vector<Case> cases = {
      {"one line", buscar, R"(- button "Buscar" [ref=e12])", "e12", false, ""},
      {"two lines", buscar, "- button \"Buscar\" [ref=e12]\n- button \"Buscar\" [ref=e13]", "e12",
       true, ""},
      {"no line", buscar, R"(- link "Sair" [ref=e9])", "p7", false, ""},
      {"failed snapshot", buscar, std::nullopt, "p7", false, ""},
      {"css candidate", css, R"(- button "Buscar" [ref=e12])", "p7", false, "css"},
      {"css candidate, failed snapshot", css, std::nullopt, "p7", false, ""},
  };
  Assignment a = Task({Step{.ID = "a", .Action = "wait", .Locator = buscar, .Timeout = 1},
                       Step{.ID = "b", .Action = "wait", .Locator = css, .Timeout = 1}});
  Session s = Launch(a);
  Observation page = Page();
  page.Ref = "p7";  // the program's own reference, kept when the snapshot has none
  ServePage({page});
  for (const Case& c : cases) {
    if (c.snapshot) {
      bridge_.Unscript(FakeBridge::kSnapshot);
      bridge_.SetSnapshotText(*c.snapshot);
    } else {
      bridge_.Script(FakeBridge::kSnapshot, Reply::Error(500, "snapshot_failed"));
    }
    StepOutcome out = engine_->observe(Context::Background(), false, a, s, c.locator);
    EXPECT_TRUE(out.Outcome) << c.name << ": " << out.Outcome.error();
    EXPECT_EQ(out.Observation.Ref, c.ref) << c.name;
    EXPECT_EQ(out.Observation.Ambiguous, c.ambiguous) << c.name;
    EXPECT_EQ(out.Observation.LocatorFallback, c.fallback) << c.name;
  }
}

TEST_F(ObserveTest, SemanticVersionsRefuseAProgramThatDisagreesWithTheSnapshot) {
  const Locator two{.Candidates = {
                        LocatorCandidate{.Kind = "role_name", .Role = "button", .Name = "Buscar"},
                        LocatorCandidate{.Kind = "text", .Text = "Pedidos"},
                    }};
  const std::string button = R"(- button "Buscar" [ref=e12])";
  const std::string heading = R"(- heading "Pedidos" [ref=e3])";
  const std::string unrelated = R"(- link "Sair" [ref=e9])";
  const std::string semantic(operations::kTikTokOrdersSemanticV1);
  const std::string read(operations::kTikTokReadSemanticV1);
  struct Case {
    const char* name;
    std::string version;
    Locator locator;
    std::optional<std::string> snapshot;  // nullopt: the snapshot fails
    bool found;
    std::optional<std::int64_t> candidate;
    bool locator_ambiguous;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"agree on 0", semantic, two, button, true, 0, false, ""},
      {"agree on 1", read, two, heading, true, 1, false, ""},
      {"program 1, snapshot 0", semantic, two, button, true, 1, false, "low_confidence"},
      {"program 0, snapshot 1", read, two, heading, true, 0, false, "low_confidence"},
      {"no candidate reported", semantic, two, button, true, std::nullopt, false, "low_confidence"},
      {"program ambiguous", semantic, two, button, true, 0, true, "low_confidence"},
      {"program ambiguous, nothing found", read, two, button, false, std::nullopt, true,
       "low_confidence"},
      {"snapshot ambiguous", semantic, two, button + "\n" + button, true, 0, false,
       "low_confidence"},
      {"snapshot failed, program found", semantic, two, std::nullopt, true, 0, false,
       "low_confidence"},
      {"snapshot failed, nothing found", semantic, two, std::nullopt, false, std::nullopt, false,
       ""},
      {"snapshot matched nothing, program found", read, two, unrelated, true, 0, false,
       "low_confidence"},
      {"nothing found either way", semantic, two, unrelated, false, std::nullopt, false, ""},
      // A lone selector is a "css" candidate in wildcard mode.
      {"css candidate", semantic, Locator{.Selector = "#orders"}, button, true, 0, false, ""},
      // Plain versions do not cross-check.
      {"plain version", std::string(operations::kTikTokOrdersV2), two, button, true, 1, false, ""},
  };
  for (const Case& c : cases) {
    if (c.snapshot) {
      bridge_.Unscript(FakeBridge::kSnapshot);
      bridge_.SetSnapshotText(*c.snapshot);
    } else {
      bridge_.Script(FakeBridge::kSnapshot, Reply::Error(500, "snapshot_failed"));
    }
    Observation page = Page("/order", c.found);
    page.LocatorCandidate = c.candidate;
    page.LocatorAmbiguous = c.locator_ambiguous;
    ServePage({page});
    StepOutcome out = ObserveOnce(c.version, c.locator, false);
    EXPECT_EQ(CodeOf(out.Outcome), c.code) << c.name;
    EXPECT_EQ(out.Observation.Found, c.found) << c.name << ": returned with its error";
  }
}

TEST_F(ObserveTest, SemanticObservationTakesTheSnapshotReferenceAndTheCssFallback) {
  bridge_.SetSnapshotText(R"(- button "Buscar" [ref=e12])");
  Observation page = Page();
  page.LocatorCandidate = 0;
  ServePage({page});
  StepOutcome by_name = ObserveOnce(std::string(operations::kTikTokOrdersSemanticV1),
                                    Locator{.Role = "button", .Name = "Buscar"}, false);
  ASSERT_TRUE(by_name.Outcome) << by_name.Outcome.error();
  EXPECT_EQ(by_name.Observation.Ref, "e12");
  EXPECT_EQ(by_name.Observation.LocatorFallback, "");

  StepOutcome by_css = ObserveOnce(std::string(operations::kTikTokReadSemanticV1),
                                   Locator{.Selector = "#orders"}, false);
  ASSERT_TRUE(by_css.Outcome) << by_css.Outcome.error();
  EXPECT_EQ(by_css.Observation.Ref, "");
  EXPECT_EQ(by_css.Observation.LocatorFallback, "css");
}

TEST_F(ObserveTest, ConfirmationComparesDigestPageKindCountAndFoundOnly) {
  struct Case {
    const char* name;
    void (*change)(Observation&);
    std::string code;
  };
  const std::vector<Case> cases = {
      {"unchanged", [](Observation&) {}, ""},
      {"summary", [](Observation& o) { o.Summary = "other table"; }, "result_uncertain"},
      {"page kind", [](Observation& o) { o.PageKind = "products"; }, "result_uncertain"},
      {"count", [](Observation& o) { o.Count = 3; }, "result_uncertain"},
      {"found", [](Observation& o) { o.Found = false; }, "result_uncertain"},
      {"selector only", [](Observation& o) { o.Selector = "#other"; }, ""},
      {"address only", [](Observation& o) { o.URL = At("/order?page=2"); }, ""},
  };
  Assignment a = Task({});
  Session s = Launch(a);
  Observation before = Page();
  before.PageKind = "orders";
  before.Count = 2;
  for (const Case& c : cases) {
    ServePage({before});
    StepOutcome first = engine_->observe(Context::Background(), false, a, s, Locator{});
    ASSERT_TRUE(first.Outcome) << first.Outcome.error();
    Observation after = before;
    c.change(after);
    ServePage({after});
    StepOutcome again = engine_->confirmObservation(Context::Background(), false, a, s, Locator{},
                                                    first.Observation);
    EXPECT_EQ(CodeOf(again.Outcome), c.code) << c.name;
    EXPECT_EQ(again.Observation.Selector, after.Selector) << c.name << ": the new observation";
  }
}

TEST_F(ObserveTest, ConfirmationPassesTheObservationErrorOn) {
  Assignment a = Task({});
  Session s = Launch(a);
  ServePage({Page()});
  StepOutcome first = engine_->observe(Context::Background(), false, a, s, Locator{});
  ASSERT_TRUE(first.Outcome) << first.Outcome.error();
  Observation challenged = Page();
  challenged.Challenge = "login_expired";
  ServePage({challenged});
  EXPECT_EQ(CodeOf(engine_
                       ->confirmObservation(Context::Background(), false, a, s, Locator{},
                                            first.Observation)
                       .Outcome),
            "login_expired");
  EXPECT_TRUE(
      engine_->confirmObservation(Context::Background(), true, a, s, Locator{}, first.Observation)
          .Outcome);
}

}  // namespace
}  // namespace vantorra::runner
