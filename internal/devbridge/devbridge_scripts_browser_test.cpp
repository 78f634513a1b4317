// The allowed-script list against a real bridge: a session launched with exactly the list
// assignmentScripts gives for a workflow evaluates every program the workflow uses, and the
// bridge refuses a program the list leaves out (CTest label "browser").
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/devbridge/browser_test_support.h"
#include "internal/operations/programs.h"
#include "internal/platform/crypto.h"
#include "internal/runner/client.h"
#include "internal/runner/paths.h"
#include "internal/runner/scripts.h"
#include "internal/testing/workflows.h"

namespace vantorra::devbridge {
namespace {

using operations::Locator;
using operations::PageProgram;

constexpr std::string_view kOrders = "https://seller-br.tiktok.com/order/";

// The order reading workflow with more to read: a search step with a submit locator, a
// postcondition and alternatives, and a scroll step.
operations::Workflow ReadingWorkflow(std::string version) {
  operations::Workflow w = testing::OrderReadingWorkflow();
  w.InspectionVersion = std::move(version);
  operations::Step search{
      .Submit = Locator{.Role = "button", .Name = "Buscar"},
      .Postcondition = Locator{.Text = "Pedidos"},
      .Alternatives = {Locator{.Label = "Buscar pedidos"}, Locator{.Selector = "#order-search"}},
      .ID = "search",
      .Action = "type",
      .Locator = Locator{.Role = "textbox", .Name = "Buscar pedidos"},
      .Timeout = 30};
  operations::Step down{.ID = "down", .Action = "scroll", .Timeout = 10};
  w.Steps.insert(w.Steps.begin() + 2, {search, down});
  return w;
}

// The filled texts of the programs the workflow evaluates: its observation program for every
// locator it observes (each step's, the empty one and the repair one), the native login
// program and, for its scroll step, the scroll program.
std::vector<std::string> ProgramsOf(const operations::Workflow& w) {
  std::vector<std::string> out;
  Result<PageProgram> program = operations::ObservationProgram(w.InspectionVersion);
  EXPECT_TRUE(program) << program.error();
  if (!program) return out;
  std::vector<Locator> locators = {Locator{}, runner::repairLocator()};
  bool scroll = false;
  for (const operations::Step& step : w.Steps) {
    locators.push_back(step.Locator);
    if (step.Submit) locators.push_back(*step.Submit);
    if (step.Postcondition) locators.push_back(*step.Postcondition);
    locators.insert(locators.end(), step.Alternatives.begin(), step.Alternatives.end());
    scroll = scroll || step.Action == "scroll";
  }
  for (const Locator& l : locators) {
    Result<std::string> text = operations::BuildProgram(*program, l);
    EXPECT_TRUE(text) << text.error();
    if (text) out.push_back(std::move(*text));
  }
  Result<std::string> login = operations::BuildProgram(PageProgram::kNativeLogin, Locator{});
  if (login) out.push_back(std::move(*login));
  if (scroll) out.emplace_back(runner::kScrollProgram);
  return out;
}

class DevbridgeScriptsBrowserTest : public BridgeBrowserTest {
 protected:
  DevbridgeScriptsBrowserTest() : BridgeBrowserTest("devbridge-scripts-") {}

  // Launches account 1 with `allowed` as its allowed-script list; the session id.
  Result<std::string> Launch(const std::vector<std::string>& allowed) {
    json::Value session;
    if (auto r = CallLaunch("1", allowed, &session); !r) return platform::Fail(r.error());
    const json::Value* id = session.Find("session_id");
    if (id == nullptr || !id->IsString()) return platform::Fail("response_invalid");
    return id->AsString();
  }
  Result<void> Post(const std::string& path, const json::Value& body) {
    json::Value reply;
    return bridge_.Transport().Call(ctx_, "POST", path, &body, &reply);
  }
  Result<void> Evaluate(const std::string& session, std::string_view script) {
    return Post(runner::EvaluatePath(session),
                Obj({{"script", json::Value(script)},
                     {"script_sha256", json::Value(operations::ScriptSHA256(script))}}));
  }
};

TEST_F(DevbridgeScriptsBrowserTest, ALaunchWithTheListEvaluatesTheWorkflowsProgramsOnly) {
  for (std::string version : {"", "tiktok-orders.v4-br", "tiktok-read.semantic.v1"}) {
    SCOPED_TRACE("inspection version \"" + version + "\"");
    operations::Assignment assignment;
    assignment.Workflow = ReadingWorkflow(version);
    Result<std::vector<std::string>> allowed = runner::assignmentScripts(assignment);
    ASSERT_TRUE(allowed) << allowed.error();

    Result<std::string> id = Launch(*allowed);
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(
        Post(runner::SessionActionPath(*id, "navigate"), Obj({{"url", json::Value(kOrders)}})));

    for (const std::string& program : ProgramsOf(assignment.Workflow)) {
      Result<void> r = Evaluate(*id, program);
      EXPECT_TRUE(r) << r.error() << " for a program of " << program.size() << " bytes";
    }

    // A program the list leaves out: the semantic orders program is for its own version only.
    Result<std::string> unlisted = operations::BuildProgram(PageProgram::kSemanticOrders,
                                                            assignment.Workflow.Steps[1].Locator);
    ASSERT_TRUE(unlisted) << unlisted.error();
    EXPECT_EQ(platform::CodeOf(Evaluate(*id, *unlisted)), "script_hash_not_allowed");

    ASSERT_TRUE(Post(runner::SessionClosePath(*id), json::Value(json::Object{})));
  }
}

}  // namespace
}  // namespace vantorra::devbridge
