// A person at work, end to end (CTest label "e2e"): devbridge with real headless Chromium on the
// demo seller site, devplane, and the runner's entry (e2e_runner: the runner program with its
// relay on a free port). The guarded order list shows a captcha the first time the collection
// goes past page 1, so the collection step fails with "challenge_unknown" and waits. devplane's
// `ticket claim` hands the browser over; a scripted person redeems the one-time token at the
// runner's relay and clicks the captcha away through the relay's input route; `ticket assert`
// makes the runner check the list itself (collecting it again) and go on. The database then
// holds every page and every order once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "internal/devplane/child_process.h"
#include "internal/devplane/e2e_system.h"
#include "internal/devplane/store.h"
#include "internal/devplane/test_support.h"
#include "internal/platform/http_client.h"
#include "internal/testing/eventually.h"

#ifndef VANTORRA_BUILD_DIR
#error "VANTORRA_BUILD_DIR must name the build folder holding cmd/<program>/<program>"
#endif

namespace vantorra::devplane {
namespace {

using namespace std::chrono_literals;
using test::kDemoOrders;
using test::ReadFile;
using ::testing::HasSubstr;
using vantorra::testing::Eventually;

constexpr std::string_view kWorkflow = "examples/workflows/order-collection-guarded.json";
constexpr std::int64_t kCollectStep = 2;
// The centre of the captcha's button (seller.css fixes its place).
constexpr double kCaptchaX = 160, kCaptchaY = 190;

std::string Program(std::string_view name) {
  return std::string(VANTORRA_BUILD_DIR) + "/cmd/" + std::string(name) + "/" + std::string(name);
}

// Runs a devplane command to its end; its output (standard output and error).
std::string Devplane(const std::vector<std::string>& args, const std::string& log, int* status) {
  std::vector<std::string> argv = {Program("devplane")};
  argv.insert(argv.end(), args.begin(), args.end());
  std::remove(log.c_str());
  test::ChildProcess p(argv, log);
  *status = p.Wait(20s);
  return ReadFile(log);
}

// The first match of `pattern`'s group 1 in `text`, or "".
std::string Find(const std::string& text, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : std::string();
}

TEST(DevplaneHumanEndToEndTest, APersonClearsTheCaptchaThroughTheRelayAndTheTaskCompletes) {
  vantorra::testing::TempDir dir;
  const std::string work = dir.Path("work");
  std::filesystem::create_directories(work);
  const std::string data = work + "/devplane";
  const std::string bridge_file = work + "/agent-bridge.json";
  auto logs = [&] {
    return "\ndevplane:\n" + ReadFile(work + "/devplane.log") + "\nrunner:\n" +
           ReadFile(work + "/runner.log") + "\ndevbridge:\n" + ReadFile(work + "/devbridge.log");
  };

  test::ChildProcess bridge({Program("devbridge"), "--sites", test::SourcePath("testdata/sites"),
                             "--credentials", bridge_file},
                            work + "/devbridge.log");
  ASSERT_TRUE(Eventually([&] { return !ReadFile(bridge_file).empty(); }, 20s)) << logs();
  test::ChildProcess plane(
      {Program("devplane"), "serve", "--data", data, "--listen", "127.0.0.1:0"},
      work + "/devplane.log");
  ASSERT_TRUE(Eventually([&] { return !ReadFile(data + "/runner.json").empty(); }, 20s)) << logs();

  int status = 0;
  std::string out = Devplane({"enqueue", "--data", data, "--workflow", test::SourcePath(kWorkflow),
                              "--account", "1", "--origin", std::string(test::kOrigin)},
                             work + "/enqueue.log", &status);
  ASSERT_EQ(status, 0) << out;
  ASSERT_THAT(out, HasSubstr("task-1"));
  test::ChildProcess runner(
      {E2E_RUNNER_BINARY, "-config", data + "/runner.json", "-bridge-config", bridge_file},
      work + "/runner.log");

  Result<std::unique_ptr<Store>> store = Store::Open(data + "/devplane.db");
  ASSERT_TRUE(store) << store.error();
  // The collection met the captcha on its way to page 2, and the runner waits for a person.
  ASSERT_TRUE(Eventually(
      [&] {
        Result<std::optional<HumanCase>> c = (*store)->Case("task-1");
        return c && *c && !(*c)->session_id.empty();
      },
      40s))
      << logs();
  Result<std::optional<HumanCase>> waiting = (*store)->Case("task-1");
  ASSERT_TRUE(waiting && *waiting);
  EXPECT_EQ((*waiting)->code, "challenge_unknown");
  EXPECT_EQ((*waiting)->step_index, kCollectStep);

  out = Devplane({"ticket", "--data", data, "task-1", "claim", "--mode", "relay"},
                 work + "/claim.log", &status);
  ASSERT_EQ(status, 0) << out;
  const std::string token = Find(out, "token: ([0-9a-f]{64})");
  ASSERT_FALSE(token.empty()) << out;

  // The runner confirms the operator session, then hands the browser over in relay mode.
  auto reported = [&](std::string_view kind, std::string_view what) {
    Result<std::vector<ReportRow>> reports = (*store)->Reports("task-1");
    if (!reports) return false;
    for (const ReportRow& r : *reports) {
      if (r.kind == kind && (r.request.HandoffEvent == what || r.request.Code == what)) return true;
    }
    return false;
  };
  ASSERT_TRUE(Eventually([&] { return reported("handoff-event", "handoff_started"); }, 20s))
      << logs();
  EXPECT_TRUE((*store)->Case("task-1").value().value().operator_confirmed);

  test::RelayPerson person{
      .relay = Find(ReadFile(work + "/runner.log"),
                    "local relay listening at http://(127\\.0\\.0\\.1:[0-9]+)"),
      .cookie = ""};
  ASSERT_FALSE(person.relay.empty()) << logs();
  Result<platform::HttpClientReply> redeemed =
      person.Post("/redeem", R"({"token":")" + token + R"("})");
  ASSERT_TRUE(redeemed) << redeemed.error();
  ASSERT_EQ(redeemed->status, 200) << redeemed->body;
  const std::string set_cookie(redeemed->headers.Get("Set-Cookie").value_or(""));
  person.cookie = Find(set_cookie, "(relay_session=[^;]+)");
  ASSERT_FALSE(person.cookie.empty()) << set_cookie;

  const std::string at =
      R"("x":)" + std::to_string(kCaptchaX) + R"(,"y":)" + std::to_string(kCaptchaY);
  Result<platform::HttpClientReply> clicked = person.Post(
      "/input", R"({"events":[{"type":"mouseMoved",)" + at +
                    R"(,"button":"none"},{"type":"mousePressed",)" + at +
                    R"(,"button":"left","buttons":1,"clickCount":1},{"type":"mouseReleased",)" +
                    at + R"(,"button":"left","buttons":0,"clickCount":1}]})");
  ASSERT_TRUE(clicked) << clicked.error();
  ASSERT_EQ(clicked->status, 200) << clicked->body;

  out = Devplane({"ticket", "--data", data, "task-1", "assert"}, work + "/assert.log", &status);
  ASSERT_EQ(status, 0) << out;

  ASSERT_TRUE(
      Eventually([&] { return (*store)->Task("task-1").value().status == "completed"; }, 40s))
      << logs();

  // Every page and every order once; the step's resume carries the collection's summary.
  std::optional<test::StoredCollection> stored = test::ExpectWholeDemoCollection(**store, "task-1");
  ASSERT_TRUE(stored);

  Result<std::vector<ReportRow>> reports = (*store)->Reports("task-1");
  ASSERT_TRUE(reports);
  std::vector<std::string> exceptions;
  std::vector<std::int64_t> resumed;
  for (const ReportRow& r : *reports) {
    if (r.kind == "exception") exceptions.push_back(r.request.Code);
    if (r.kind == "assert-resume") {
      resumed.push_back(r.request.Index);
      EXPECT_EQ(r.request.Count, kDemoOrders);
      EXPECT_EQ(r.request.Digest, stored->summary.Digest);
    }
    EXPECT_EQ(r.request.Relay, "") << "no relay secret is stored";
  }
  EXPECT_EQ(exceptions, std::vector<std::string>{"challenge_unknown"}) << logs();
  EXPECT_EQ(resumed, std::vector<std::int64_t>{kCollectStep});
  EXPECT_TRUE(reported("handoff-event", "handoff_resumed"));
  EXPECT_TRUE(reported("redeem", ""));
  EXPECT_EQ(ReadFile(work + "/runner.log").find(token), std::string::npos) << "no token logged";
  EXPECT_EQ(ReadFile(work + "/devplane.log").find(token), std::string::npos);
}

}  // namespace
}  // namespace vantorra::devplane
