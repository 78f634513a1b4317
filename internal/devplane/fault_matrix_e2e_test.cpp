// The fault matrix, end to end (CTest label "e2e"): the built devbridge (real headless Chromium),
// devplane and runner (e2e_runner, its relay on a free port) run the demo order collection while
// one outside failure is injected in the middle of it. Every case ends with the task completed or
// failed with its code, no session or browser left, no staging folder left, the database holding
// every order exactly once (or, for a failed task, the next task collecting them once), and no
// secret in any program's log.
//
// The demo list in these cases shows its pages after the first only some seconds after the
// click, which holds the collection step open while the fault happens. The runner keeps its
// real waits (a 10 s lease heartbeat, a 20 s request limit, a 10 s retry), so the outages are
// short ones.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <regex>
#include <string>

#include "internal/devplane/e2e_system.h"

namespace vantorra::devplane {
namespace {

using namespace std::chrono_literals;
using test::System;

// Long enough for the lease heartbeat (every 10 s) to beat while the collection waits.
constexpr auto kSlowPage = 25s;
constexpr auto kQuickPage = 12s;
// How long a case's task may take from the fault to its end.
constexpr auto kTaskLimit = 150s;

struct FaultCase {
  std::string name;
  std::chrono::milliseconds page_delay;
  // Breaks the running system; the task is `task`, leased and running when it is called, unless
  // `before_lease` asks to be called as soon as it is queued.
  std::function<void(System&, const std::string& task)> inject;
  // "completed", or the code the task fails with.
  std::string result;
  // A second end the case may have when the runner's lease heartbeat (every 10 s, not under
  // the test's control) happens to meet the fault first; "" for none.
  std::string or_result{};
  bool before_lease = false;
  // Browser profiles a killed bridge may leave behind.
  std::size_t killed_profiles = 0;
};

// Waits until the first page of the task is stored.
void AfterFirstPage(System& s, const std::string& task) {
  ASSERT_TRUE(System::WaitFor([&] { return s.PagesStored(task) >= 1; }, 60s)) << s.Logs();
}

// Waits until the runner clicked on to the second page: the first page is stored and the guard
// before the click has beaten; the click follows within moments.
void WhileTheNextPageLoads(System& s, const std::string& task) {
  AfterFirstPage(s, task);
  ASSERT_TRUE(System::WaitFor([&] { return s.ReportAfterFirstPage(task, "heartbeat"); }, 30s));
  std::this_thread::sleep_for(2s);
}

// Freezes devplane (SIGSTOP: requests hang, as when the network is gone) until the runner has
// given a waiting request up at its own 20 s limit, then lets it answer again.
void ControlPlaneOutage(System& s) {
  s.Plane().Signal(SIGSTOP);
  EXPECT_TRUE(System::WaitFor([&] { return test::RequestWaiting(s.PlanePort()); }, 30s));
  EXPECT_TRUE(System::WaitFor([&] { return test::RequestAbandoned(s.PlanePort()); }, 60s));
  s.Plane().Signal(SIGCONT);
}

// Stops the runner with SIGTERM and expects its orderly exit (status 0), then starts another.
void StopAndRestartRunner(System& s) {
  s.Runner().Terminate();
  EXPECT_EQ(s.Runner().Wait(20s), 0) << s.Logs();
  ASSERT_NO_FATAL_FAILURE(s.StartRunner());
}

const std::vector<FaultCase>& Cases() {
  static const std::vector<FaultCase> cases = {
      {.name = "BridgeRestartedOnANewPortAndToken",
       .page_delay = kQuickPage,
       .inject =
           [](System& s, const std::string& task) {
             WhileTheNextPageLoads(s, task);
             s.NoteBrowsers();
             s.Bridge().Kill();
             EXPECT_EQ(s.Bridge().Wait(10s), 128 + SIGKILL);
             ASSERT_NO_FATAL_FAILURE(s.StartBridge());
           },
       .result = "session_lost",
       .killed_profiles = 1},
      {.name = "ControlPlaneUnreachableForAWhile",
       .page_delay = kQuickPage,
       .inject =
           [](System& s, const std::string& task) {
             WhileTheNextPageLoads(s, task);
             ControlPlaneOutage(s);
           },
       .result = "completed"},
      {.name = "ControlPlaneUnreachableAtAPageAction",
       .page_delay = kQuickPage,
       .inject =
           [](System& s, const std::string& task) {
             // The guard before the next-page click cannot beat: the step fails closed. Should
             // the lease heartbeat meet the outage first, the task ends without a report and is
             // offered again instead.
             AfterFirstPage(s, task);
             ControlPlaneOutage(s);
           },
       .result = "policy_denied",
       .or_result = "completed"},
      {.name = "LeaseLostMidStep",
       .page_delay = kSlowPage,
       .inject =
           [](System& s, const std::string& task) {
             AfterFirstPage(s, task);
             s.ExpireLease(task);
           },
       .result = "completed"},
      {.name = "ChromiumKilledMidStep",
       .page_delay = kQuickPage,
       .inject =
           [](System& s, const std::string& task) {
             WhileTheNextPageLoads(s, task);
             std::vector<pid_t> browsers = s.Browsers();
             ASSERT_EQ(browsers.size(), 1u);
             ::kill(browsers[0], SIGKILL);
           },
       .result = "policy_denied"},
      {.name = "RunnerStoppedRightAfterTheAcquire",
       .page_delay = 0ms,
       .inject =
           [](System& s, const std::string& task) {
             ASSERT_TRUE(System::WaitFor([&] { return s.Task(task).status == "running"; }, 30s));
             StopAndRestartRunner(s);
           },
       .result = "completed",
       .before_lease = true},
      {.name = "RunnerStoppedDuringTheLaunch",
       .page_delay = 0ms,
       .inject =
           [](System& s, const std::string& task) {
             ASSERT_TRUE(System::WaitFor([&] { return !s.Browsers().empty(); }, 30s));
             EXPECT_FALSE(s.HasReport(task, "begin")) << "the launch was over already";
             StopAndRestartRunner(s);
           },
       .result = "completed",
       .before_lease = true},
      {.name = "RunnerStoppedMidStep",
       .page_delay = kQuickPage,
       .inject =
           [](System& s, const std::string& task) {
             WhileTheNextPageLoads(s, task);
             StopAndRestartRunner(s);
           },
       .result = "completed"},
      {.name = "RunnerStoppedWhileAReportWaits",
       .page_delay = 0ms,
       .inject =
           [](System& s, const std::string& task) {
             ASSERT_TRUE(System::WaitFor([&] { return s.HasReport(task, "begin"); }, 60s));
             s.Plane().Signal(SIGSTOP);
             EXPECT_TRUE(System::WaitFor([&] { return test::RequestWaiting(s.PlanePort()); }, 30s));
             s.Runner().Terminate();
             EXPECT_EQ(s.Runner().Wait(30s), 0) << s.Logs();
             s.Plane().Signal(SIGCONT);
             ASSERT_NO_FATAL_FAILURE(s.StartRunner());
           },
       .result = "completed"},
      {.name = "DevplaneKilledAndRestarted",
       .page_delay = kQuickPage,
       .inject =
           [](System& s, const std::string& task) {
             WhileTheNextPageLoads(s, task);
             s.Plane().Kill();
             EXPECT_EQ(s.Plane().Wait(10s), 128 + SIGKILL);
             ASSERT_NO_FATAL_FAILURE(s.StartPlane());
           },
       .result = "completed"},
  };
  return cases;
}

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class FaultMatrixTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultMatrixTest, TheTaskEndsClosedAndNothingIsLostOrDoubled) {
  const FaultCase& c = GetParam();
  System s({.page_delay = c.page_delay});
  ASSERT_NO_FATAL_FAILURE(s.StartBridge());
  ASSERT_NO_FATAL_FAILURE(s.StartPlane());
  ASSERT_NO_FATAL_FAILURE(s.StartRunner());

  const std::string task = s.Queue();
  if (!c.before_lease) {
    ASSERT_TRUE(System::WaitFor([&] { return s.HasReport(task, "begin"); }, 60s)) << s.Logs();
  }
  ASSERT_NO_FATAL_FAILURE(c.inject(s, task));
  ASSERT_TRUE(System::WaitFor([&] { return s.Ended(task) || s.WaitsForAPerson(task); }, kTaskLimit))
      << s.Logs();
  if (!s.Ended(task)) {
    // A failed step waits for a person, and nobody comes: the runner is stopped (closing the
    // session), and the next runner's acquire fails the task with its step's code.
    ASSERT_NO_FATAL_FAILURE(StopAndRestartRunner(s));
    ASSERT_TRUE(System::WaitFor([&] { return s.Ended(task); }, 30s)) << s.Logs();
  }
  const std::string result = s.EndOf(task) == c.or_result ? c.or_result : c.result;
  EXPECT_EQ(s.EndOf(task), result) << s.Logs();
  EXPECT_LE(s.Task(task).attempts, 3);
  if (result == "completed") {
    s.ExpectCollectedOnce(task);
  } else {
    // The runner goes on: the next task collects every order once.
    const std::string next = s.Queue();
    ASSERT_TRUE(System::WaitFor([&] { return s.Ended(next); }, kTaskLimit)) << s.Logs();
    EXPECT_EQ(s.EndOf(next), "completed") << s.Logs();
    s.ExpectCollectedOnce(next);
  }
  s.ExpectNothingLeft(c.killed_profiles);

  // An orderly stop of every program, then the scan of everything they wrote.
  s.Runner().Terminate();
  EXPECT_EQ(s.Runner().Wait(20s), 0);
  s.Plane().Terminate();
  EXPECT_EQ(s.Plane().Wait(20s), 0);
  s.Bridge().Terminate();
  EXPECT_EQ(s.Bridge().Wait(20s), 0);
  s.ExpectNoSecretInLogs();
  // VANTORRA_E2E_LOGS=1 shows what every program wrote, to follow a case.
  if (std::getenv("VANTORRA_E2E_LOGS") != nullptr) std::cerr << s.Logs();
}

// The runner stopped while it waits for a person: the guarded order list shows a captcha on the
// way to page 2, the collection fails with "challenge_unknown" and the runner waits. Stopped
// then, it closes the session and exits 0; when the next runner asks for work the task fails with
// that code, its first page stored once. The next task meets the captcha with that runner; a
// scripted person clears it through that runner's relay (devplane's ticket, the one-time token
// redeemed, a click on the live picture), and that task completes with every order once. The
// relay's token and cookie join the secrets no log may hold.
TEST(FaultMatrixHumanTest, RunnerStoppedWhileItWaitsForAPerson) {
  System s({.workflow = "examples/workflows/order-collection-guarded.json"});
  ASSERT_NO_FATAL_FAILURE(s.StartBridge());
  ASSERT_NO_FATAL_FAILURE(s.StartPlane());
  ASSERT_NO_FATAL_FAILURE(s.StartRunner());
  auto waiting = [&](const std::string& task) {
    return System::WaitFor(
        [&] {
          Result<std::optional<HumanCase>> c = s.Case(task);
          return c && *c && !(*c)->session_id.empty();
        },
        60s);
  };
  const std::string stopped = s.Queue();
  ASSERT_TRUE(waiting(stopped)) << s.Logs();
  EXPECT_EQ(s.Case(stopped).value().value().code, "challenge_unknown");

  s.Runner().Terminate();
  EXPECT_EQ(s.Runner().Wait(20s), 0) << s.Logs();
  EXPECT_TRUE(System::WaitFor(
      [&] {
        Result<std::vector<runner::Session>> open = s.BridgeSessions();
        return open && open->empty();
      },
      10s))
      << "the stopped runner left its session open";
  // The next runner's acquire ends the stopped one's lease: the task fails with its step's code.
  ASSERT_NO_FATAL_FAILURE(s.StartRunner());
  ASSERT_TRUE(System::WaitFor([&] { return s.Ended(stopped); }, 30s)) << s.Logs();
  EXPECT_EQ(s.EndOf(stopped), "challenge_unknown");
  EXPECT_EQ(s.PagesStored(stopped), 1);

  const std::string task = s.Queue();
  ASSERT_TRUE(waiting(task)) << s.Logs();
  std::string out;
  ASSERT_EQ(s.Devplane({"ticket", task, "claim", "--mode", "relay"}, &out), 0) << out;
  std::smatch token;
  ASSERT_TRUE(std::regex_search(out, token, std::regex("token: ([0-9a-f]{64})"))) << out;
  s.AddSecret(token[1].str());
  ASSERT_TRUE(System::WaitFor([&] { return s.HasHandoffEvent(task, "handoff_started"); }, 30s))
      << s.Logs();

  std::smatch relay;
  const std::string runner_log = s.Log("runner");
  ASSERT_TRUE(std::regex_search(
      runner_log, relay, std::regex("local relay listening at http://(127\\.0\\.0\\.1:[0-9]+)")))
      << runner_log;
  test::RelayPerson person{.relay = relay[1].str(), .cookie = ""};
  Result<platform::HttpClientReply> redeemed =
      person.Post("/redeem", R"({"token":")" + token[1].str() + R"("})");
  ASSERT_TRUE(redeemed) << redeemed.error();
  ASSERT_EQ(redeemed->status, 200) << redeemed->body;
  std::smatch cookie;
  const std::string set_cookie(redeemed->headers.Get("Set-Cookie").value_or(""));
  ASSERT_TRUE(std::regex_search(set_cookie, cookie, std::regex("relay_session=([^;]+)")));
  person.cookie = "relay_session=" + cookie[1].str();
  s.AddSecret(cookie[1].str());
  // The captcha's button (seller.css fixes its place).
  Result<platform::HttpClientReply> clicked = person.Click(160, 190);
  ASSERT_TRUE(clicked) << clicked.error();
  ASSERT_EQ(clicked->status, 200) << clicked->body;
  ASSERT_EQ(s.Devplane({"ticket", task, "assert"}, &out), 0) << out;

  ASSERT_TRUE(System::WaitFor([&] { return s.Ended(task); }, kTaskLimit)) << s.Logs();
  EXPECT_EQ(s.EndOf(task), "completed") << s.Logs();
  EXPECT_LE(s.Task(task).attempts, 3);
  s.ExpectCollectedOnce(task);
  s.ExpectNothingLeft();
  s.Runner().Terminate();
  EXPECT_EQ(s.Runner().Wait(20s), 0);
  s.Plane().Terminate();
  EXPECT_EQ(s.Plane().Wait(20s), 0);
  s.Bridge().Terminate();
  EXPECT_EQ(s.Bridge().Wait(20s), 0);
  s.ExpectNoSecretInLogs();
}

TEST(LogScanTest, FindsEachKindOfSecretInAnyLogAndNamesOnlyItsLength) {
  System s({});
  std::filesystem::create_directories(s.LogDir());
  std::ofstream(s.LogDir() + "/devplane-1.log") << "2027/01/01 00:00:00 devplane listening\n";
  EXPECT_THAT(s.LogsWithSecrets(), ::testing::IsEmpty());
  for (std::string_view secret : {System::kCookieValue, System::kFormValue, System::kProbeKey,
                                  std::string_view("Ana Souza")}) {
    std::ofstream(s.LogDir() + "/runner-1.log") << "x " << secret << " y\n";
    std::vector<std::string> found = s.LogsWithSecrets();
    ASSERT_EQ(found.size(), 1u) << secret;
    EXPECT_TRUE(found[0].starts_with("runner-1.log (a secret of "));
    EXPECT_EQ(found[0].find(secret), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrixTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace vantorra::devplane
