// The runner's own step execution (Engine::executeStep, no step hook) inside Engine::Execute,
// against the development bridge with real headless Chromium and the demo store (CTest label
// "browser"): the page program's observations and their digests, the click, scroll and close
// actions on the real page, the settle loop, the repair proposal after a failed assertion, and
// a navigation the session's browser policy refuses. The engine reaches the bridge through a
// recording relay, so that every bridge request of the task can be examined.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/devbridge/engine_browser_test_support.h"
#include "internal/operations/digest.h"
#include "internal/operations/programs.h"
#include "internal/operations/validation.h"
#include "internal/platform/crypto.h"
#include "internal/runner/engine.h"
#include "internal/runner/scripts.h"
#include "internal/testing/assignments.h"
#include "internal/testing/fake_control_plane.h"
#include "internal/testing/recording_proxy.h"
#include "internal/testing/test_signer.h"
#include "internal/testing/workflows.h"

namespace vantorra::devbridge {
namespace {

using namespace std::chrono_literals;
using operations::Assignment;
using operations::Locator;
using operations::PageProgram;
using operations::Step;
using platform::CodeOf;
using vantorra::testing::FakeControlPlane;
using vantorra::testing::RecordingProxy;
using Report = FakeControlPlane::Report;

// The runner's scroll program (the "scroll" action).
constexpr std::string_view kScrollProgram = "window.scrollBy(0, Math.min(innerHeight, 800)); true";

// The demo order list's button to its next page of five orders, in the same tab.
const Locator kNextPage{.Role = "button", .Name = "Próxima página"};

class StepExecutionBrowserTest : public EngineBrowserTest {
 protected:
  StepExecutionBrowserTest() : EngineBrowserTest("devbridge-step-") {}

  // No person answers here: the wait for a human gives the step's code back at once.
  void SetUp() override {
    EngineBrowserTest::SetUp();
    if (HasFatalFailure()) return;
    engine_->Hooks.waitHuman = [](const Context&, std::string_view code, Assignment&,
                                  const runner::Session&, const operations::Step&) -> Result<void> {
      return platform::Fail(std::string(code), "no person answered");
    };
  }
};

// Navigate, wait, click, assert, scroll and close on the demo order list: one receipt per step,
// each with the digest of the page program's summary and a screenshot hash; the click turned
// the list to its second page; the close proved the session gone.
TEST_F(StepExecutionBrowserTest, RunsEveryStepOnTheRealPageWithOneReceiptEach) {
  const Assignment task =
      Task({Navigate("open", "/order"), OnTable("orders-ready", "wait"),
            Step{.ID = "next-page", .Action = "click", .Locator = kNextPage, .Timeout = 15},
            OnTable("verify", "assert", "orders"), OnTable("scroll", "scroll"), Close()});
  Result<void> done = engine_->Execute(ctx_, task);
  ASSERT_TRUE(done) << done.error();

  EXPECT_EQ(Sequence(), (std::vector<std::string>{"begin 0", "receipt 0", "begin 1", "receipt 1",
                                                  "begin 2", "receipt 2", "begin 3", "receipt 3",
                                                  "begin 4", "receipt 4", "begin 5", "receipt 5"}));
  std::vector<Report> receipts = TaskReports("receipt");
  ASSERT_EQ(receipts.size(), 6u);
  ASSERT_TRUE(receipts[0].request.Runtime);
  const std::string session = receipts[0].request.Runtime->Session;
  ASSERT_FALSE(session.empty());
  for (const Report& r : receipts) {
    SCOPED_TRACE("receipt " + std::to_string(r.request.Index));
    EXPECT_TRUE(platform::IsSha256Hex(r.request.Digest)) << r.request.Digest;
    EXPECT_TRUE(platform::IsSha256Hex(r.request.Screenshot)) << r.request.Screenshot;
    EXPECT_EQ(r.request.Origin, kStoreOrigin) << "every observation was of the store's page";
    EXPECT_EQ(r.request.Closed.has_value(), r.request.Index == 5);
  }
  // The table showed the first five orders before the click and the next five after it.
  EXPECT_EQ(receipts[1].request.Count, 5);
  EXPECT_EQ(receipts[3].request.Count, 5);
  std::vector<std::string> ids;
  for (const operations::Record& r : receipts[3].request.Records)
    ids.push_back(r.ID + " " + r.Status);
  EXPECT_EQ(ids, (std::vector<std::string>{
                     "578120349911000106 enviado", "578120349911000107 entregue",
                     "578120349911000108 conclu\u00eddo", "578120349911000109 aguardando envio",
                     "578120349911000110 enviado"}));
  // Steps that observed the same element of an unchanged page agree; the click changed the
  // table and what the page shows.
  EXPECT_EQ(receipts[3].request.Digest, receipts[4].request.Digest) << "assert, scroll";
  EXPECT_EQ(receipts[0].request.Digest, receipts[5].request.Digest)
      << "no element: navigate, close";
  EXPECT_NE(receipts[1].request.Digest, receipts[3].request.Digest);
  EXPECT_NE(receipts[1].request.Screenshot, receipts[3].request.Screenshot);

  const Report& last = receipts.back();
  ASSERT_TRUE(last.request.Closed);
  EXPECT_EQ(last.request.Closed->Session, session);
  EXPECT_EQ(last.request.Closed->Method, "bridge.sessions.absent");
  CheckSessionGone(session);

  // The bridge saw one navigation to the step's address, one click (by the snapshot's
  // reference), the scroll program and one close: Execute sent no second close.
  std::vector<RecordingProxy::Request> navigations = Sent("navigate");
  ASSERT_EQ(navigations.size(), 1u);
  EXPECT_NE(navigations[0].body.find("\"https://seller-br.tiktok.com/order\""), std::string::npos)
      << navigations[0].body;
  std::vector<RecordingProxy::Request> clicks = Sent("click");
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_NE(clicks[0].body.find("\"ref\""), std::string::npos) << clicks[0].body;
  EXPECT_EQ(std::ranges::count_if(Sent("evaluate"),
                                  [](const RecordingProxy::Request& r) {
                                    return r.body.find(platform::Sha256Hex(kScrollProgram)) !=
                                           std::string::npos;
                                  }),
            1);
  EXPECT_EQ(Sent("close").size(), 1u);

  // The digests are the hashes of the program's summaries: the same program, evaluated in a
  // new session brought to the same page states, gives the same summaries.
  Result<std::vector<std::string>> allowed = runner::assignmentScripts(task);
  ASSERT_TRUE(allowed) << allowed.error();
  json::Value launched;
  ASSERT_TRUE(CallLaunch("1", *allowed, &launched));
  const json::Value* id = launched.Find("session_id");
  ASSERT_TRUE(id && id->IsString());
  const std::string replay = id->AsString();
  Result<runner::ActionResult> went =
      bridge_.Navigate(ctx_, replay, std::string(kStoreOrigin) + "/order");
  ASSERT_TRUE(went && went->OK);
  EXPECT_EQ(operations::Hash(Summary(replay, Locator{})), receipts[0].request.Digest);
  const std::string first_page = Summary(replay, kTable);
  EXPECT_NE(first_page.find("\"rows\":5"), std::string::npos) << first_page;
  EXPECT_EQ(operations::Hash(first_page), receipts[1].request.Digest);
  // The program marks the element it found; the click goes to the mark.
  (void)Summary(replay, kNextPage);
  Result<runner::ActionResult> clicked =
      bridge_.Click(ctx_, replay, "", "[data-vantorra-target=\"current\"]");
  ASSERT_TRUE(clicked && clicked->OK);
  EXPECT_EQ(operations::Hash(Summary(replay, kNextPage)), receipts[2].request.Digest);
  const std::string second_page = Summary(replay, kTable);
  EXPECT_NE(second_page.find("\"rows\":5"), std::string::npos) << second_page;
  EXPECT_EQ(operations::Hash(second_page), receipts[3].request.Digest);
  EXPECT_EQ(operations::Hash(Summary(replay, Locator{})), receipts[5].request.Digest);
  EXPECT_TRUE(bridge_.Close(ctx_, replay));
}

// An assertion of the products page on the order list fails at once: the exception
// "assertion_failed", the table proposed as the repair, no receipt for the step, and the
// session closed on the way out (this build has no human wait).
TEST_F(StepExecutionBrowserTest, AWrongPageKindFailsTheAssertionAndProposesTheTable) {
  Result<void> done =
      engine_->Execute(ctx_, Task({Navigate("open", "/order"), OnTable("orders-ready", "wait"),
                                   OnTable("verify", "assert", "products", 5), Close()}));
  EXPECT_EQ(CodeOf(done), "assertion_failed");

  EXPECT_EQ(Sequence(), (std::vector<std::string>{"begin 0", "receipt 0", "begin 1", "receipt 1",
                                                  "begin 2", "exception", "repair 2"}));
  std::vector<Report> exceptions = TaskReports("exception");
  ASSERT_EQ(exceptions.size(), 1u);
  EXPECT_EQ(exceptions[0].request.Code, "assertion_failed");
  std::vector<Report> repairs = TaskReports("repair");
  ASSERT_EQ(repairs.size(), 1u);
  EXPECT_EQ(repairs[0].request.Proposed, kTable);

  std::vector<Report> receipts = TaskReports("receipt");
  ASSERT_FALSE(receipts.empty());
  ASSERT_TRUE(receipts[0].request.Runtime);
  CheckSessionGone(receipts[0].request.Runtime->Session);
  EXPECT_EQ(Sent("close").size(), 1u) << "Execute's own close";
}

// A navigation to an address the session's browser policy blocks is refused by the runner
// before anything is sent: the exception "policy_denied", and the bridge saw no navigation
// for that step.
TEST_F(StepExecutionBrowserTest, ANavigationOutsideTheBoundaryIsRefusedBeforeTheBridge) {
  Result<void> done =
      engine_->Execute(ctx_, Task({Navigate("open", "/order"), Navigate("leave", "/logout", 5),
                                   OnTable("verify", "assert", "orders", 5), Close()}));
  EXPECT_EQ(CodeOf(done), "policy_denied");

  EXPECT_EQ(Sequence(), (std::vector<std::string>{"begin 0", "receipt 0", "begin 1", "exception"}));
  std::vector<Report> exceptions = TaskReports("exception");
  ASSERT_EQ(exceptions.size(), 1u);
  EXPECT_EQ(exceptions[0].request.Code, "policy_denied");

  std::vector<RecordingProxy::Request> navigations = Sent("navigate");
  ASSERT_EQ(navigations.size(), 1u) << "the first step's only";
  EXPECT_NE(navigations[0].body.find("/order"), std::string::npos) << navigations[0].body;
  for (const RecordingProxy::Request& r : proxy_->Requests()) {
    EXPECT_EQ(r.target.find(kBlockedFragment), std::string::npos) << r.target;
    EXPECT_EQ(r.body.find(kBlockedFragment), std::string::npos) << r.target;
  }
  std::vector<Report> receipts = TaskReports("receipt");
  ASSERT_EQ(receipts.size(), 1u);
  ASSERT_TRUE(receipts[0].request.Runtime);
  CheckSessionGone(receipts[0].request.Runtime->Session);
}

}  // namespace
}  // namespace vantorra::devbridge
