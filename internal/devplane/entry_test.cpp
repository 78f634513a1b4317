/*
 * Drives the devplane program in-process: argument lists go to ParseCommandLine for the parser's
 * codes, or to DevplaneMain with captured streams for exit status and exact output. The command
 * tests share one data folder between the program and a store held by the fixture. The commands
 * queue, read or change a task there, while the test plays the runner by calling Acquire and
 * Report on that store. The serve test instead runs the real service on a thread, finds it through
 * its pairing file, talks to it with the runner's HTTP client, and stops it by cancelling its
 * context.
 */
#include "internal/devplane/entry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/devplane/test_support.h"
#include "internal/runner/control_plane_client.h"
#include "internal/testing/eventually.h"
#include "internal/testing/workflows.h"

namespace vantorra::devplane {
namespace {

using platform::CodeOf;
using test::OrdersPage;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// DevplaneMain with these arguments: its exit status, standard output and standard error.
struct Outcome {
  // None of the program's exit codes is -1, so an Outcome that was never filled in cannot pass for
  // a success or an expected failure.
  int status = -1;
  std::string out;
  std::string err;
};
// Calls DevplaneMain on the calling thread, so it returns only when the command ends. Without ctx,
// a serve that starts successfully would run until an interrupt or termination request; tests that
// want it running pass a context they can cancel.
Outcome Main(std::vector<std::string> args, std::optional<platform::Context> ctx = std::nullopt) {
  std::ostringstream out, err;
  Outcome r;
  // The options hold plain pointers to the two local streams, which is why their text is copied
  // out only after the call has returned. Polling every 5 ms instead of the default 200 ms keeps
  // the watch tests quick.
  r.status = DevplaneMain(
      args, {.out = &out, .err = &err, .context = ctx, .watch_poll = std::chrono::milliseconds(5)});
  r.out = out.str();
  r.err = err.str();
  return r;
}

TEST(DevplaneCommandLineTest, ParsesEachCommandAndRefusesWhatItDoesNotTake) {
  // Covers two spellings at once: a flag with its value as the next argument, and a flag with one
  // dash and its value after an equals sign.
  Result<CommandLine> serve =
      ParseCommandLine(std::vector<std::string>{"serve", "--data", "d", "-listen=127.0.0.1:8030"});
  ASSERT_TRUE(serve) << serve.error();
  EXPECT_EQ(serve->command, "serve");
  EXPECT_EQ(serve->data, "d");
  EXPECT_EQ(serve->listen, "127.0.0.1:8030");
  // The task is positional and may stand between flags: task-3 is found after --data=d and before
  // --format.
  Result<CommandLine> records = ParseCommandLine(
      std::vector<std::string>{"records", "--data=d", "task-3", "--format", "csv"});
  ASSERT_TRUE(records) << records.error();
  EXPECT_EQ(records->task, "task-3");
  EXPECT_EQ(records->format, "csv");

  struct Case {
    std::vector<std::string> args;
    std::string code;
  };
  // Each row is expected to give one code. Flags belong to commands, so --format is flag_unknown
  // for serve. A ticket flag used with the wrong action is argument_unexpected instead: open
  // refuses --mode and claim refuses --step, while resume, which has no --mode at all, reports
  // flag_unknown. For --listen, both a non-loopback address and port 80 on loopback are invalid
  // values.
  const std::vector<Case> cases = {
      {{}, "argument_missing"},
      {{"start", "--data", "d"}, "command_unknown"},
      {{"serve"}, "argument_missing"},
      {{"serve", "--data"}, "flag_value_missing"},
      {{"serve", "--data", "d", "--listen", "0.0.0.0:8030"}, "flag_value_invalid"},
      {{"serve", "--data", "d", "--listen", "127.0.0.1:80"}, "flag_value_invalid"},
      {{"serve", "--data", "d", "--lease-seconds", "0"}, "flag_value_invalid"},
      {{"serve", "--data", "d", "--format", "csv"}, "flag_unknown"},
      {{"tasks", "--data", "d", "task-1"}, "argument_unexpected"},
      {{"records", "--data", "d"}, "argument_missing"},
      {{"records", "--data", "d", "task-1", "--format", "xml"}, "flag_value_invalid"},
      {{"enqueue", "--data", "d", "--workflow", "w.json", "--account", "1"}, "argument_missing"},
      {{"watch", "--data", "d", "task-1", "--timeout", "soon"}, "flag_value_invalid"},
      {{"ticket", "--data", "d", "task-1"}, "argument_missing"},
      {{"ticket", "--data", "d", "task-1", "close"}, "command_unknown"},
      {{"ticket", "--data", "d", "task-1", "claim", "--mode", "window"}, "flag_value_invalid"},
      {{"ticket", "--data", "d", "task-1", "open", "--mode", "relay"}, "argument_unexpected"},
      {{"ticket", "--data", "d", "task-1", "claim", "--step", "2"}, "argument_unexpected"},
      {{"ticket", "--data", "d", "task-1", "assert", "--step", "-1"}, "flag_value_invalid"},
      {{"ticket", "--data", "d", "task-1", "assert", "now"}, "argument_unexpected"},
      {{"resume", "--data", "d"}, "argument_missing"},
      {{"resume", "--data", "d", "task-1", "--mode", "relay"}, "flag_unknown"},
  };
  for (const Case& c : cases) {
    // Prints the row's arguments with a failure, since the expected code alone is shared by
    // several rows.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(CodeOf(ParseCommandLine(c.args)), c.code);
  }
}

TEST(DevplaneCommandLineTest, TicketTakesItsTaskActionAndOptions) {
  Result<CommandLine> claim = ParseCommandLine(
      std::vector<std::string>{"ticket", "--data", "d", "task-2", "claim", "--mode=local_window"});
  ASSERT_TRUE(claim) << claim.error();
  EXPECT_EQ(claim->task, "task-2");
  EXPECT_EQ(claim->action, "claim");
  EXPECT_EQ(claim->mode, "local_window");
  Result<CommandLine> assert_step = ParseCommandLine(
      std::vector<std::string>{"ticket", "--data", "d", "task-2", "assert", "--step", "3"});
  ASSERT_TRUE(assert_step) << assert_step.error();
  // step is an optional, so this comparison also fails if the flag was parsed but left unset.
  EXPECT_EQ(assert_step->step, 3);
  Result<CommandLine> resume =
      ParseCommandLine(std::vector<std::string>{"resume", "--data", "d", "task-2"});
  ASSERT_TRUE(resume) << resume.error();
  EXPECT_EQ(resume->task, "task-2");
}

TEST(DevplaneCommandLineTest, HelpSaysItIsADevelopmentServiceOnLoopbackOnly) {
  Outcome help = Main({"--help"});
  EXPECT_EQ(help.status, kExitOK);
  EXPECT_THAT(help.out, HasSubstr("development and test control plane"));
  EXPECT_THAT(help.out, HasSubstr("127.0.0.1 only"));
  EXPECT_THAT(help.out, HasSubstr("not the production control plane"));
  // A bad command line exits 2 and has the usage after its message, unlike the failures of a
  // well-formed command below, which exit 1 with a single line.
  Outcome bad = Main({"serve"});
  EXPECT_EQ(bad.status, kExitUsage);
  EXPECT_THAT(bad.err, StartsWith("devplane: --data DIR is required\nusage:"));
}

// Gives each test its own StoreFixture, whose store stays open while commands open the same folder
// by path. What a command writes is therefore visible through f_.store, and the reverse. As each
// test starts afresh, the first task queued is task-1.
class DevplaneCommandsTest : public ::testing::Test {
 protected:
  std::string Data() const { return f_.folder->Dir().string(); }
  test::StoreFixture f_;
};

TEST_F(DevplaneCommandsTest, ErrorsAreOneLineAndExitOne) {
  const std::string workflow = test::SourcePath("examples/workflows/order-detail.json");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string message;
  };
  // The rows tell apart a folder that does not exist from one that exists without a database:
  // dir.Path("none") gives data_folder_missing, and dir.Path("") gives data_folder_empty. The
  // paths are part of the expected messages, so they are built from the fixture at run time.
  const std::vector<Case> cases = {
      {"an unknown task", {"records", "--data", Data(), "task-7"}, "devplane: task_not_found\n"},
      {"no data folder",
       {"tasks", "--data", f_.dir.Path("none")},
       "devplane: data_folder_missing: " + f_.dir.Path("none") + " does not exist\n"},
      {"a folder without a database",
       {"tasks", "--data", f_.dir.Path("")},
       "devplane: data_folder_empty: no devplane database in " + f_.dir.Path("") +
           " (start devplane serve)\n"},
      {"a missing workflow file",
       {"enqueue", "--data", Data(), "--workflow", f_.dir.Path("w.json"), "--account", "1",
        "--origin", "https://seller-br.tiktok.com"},
       "devplane: workflow_file_unreadable: " + f_.dir.Path("w.json") +
           " is not a readable file\n"},
      {"an origin without https",
       {"enqueue", "--data", Data(), "--workflow", workflow, "--account", "1", "--origin",
        "seller-br.tiktok.com"},
       "devplane: origin_invalid: the workflow cannot be queued: the origin must be https:// and a "
       "lower-case host, no port\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = Main(c.args);
    EXPECT_EQ(r.status, kExitFailed);
    // Comparing the whole text, final newline included, proves that nothing else, such as the
    // usage, was printed.
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(DevplaneCommandsTest, EnqueueTasksRecordsAndWatchShowOneTaskAsItRuns) {
  Outcome queued = Main({"enqueue", "--data", Data(), "--workflow",
                         test::SourcePath("examples/workflows/order-collection.json"), "--account",
                         "1", "--origin", "https://seller-br.tiktok.com"});
  ASSERT_EQ(queued.status, kExitOK) << queued.err;
  EXPECT_EQ(queued.out, "task-1\n");
  Outcome listed = Main({"tasks", "--data", Data()});
  // The STEP column counts from one, so index 0 of four steps reads 1/4. The watch output further
  // down prints the index itself, so index 2 reads "step 2".
  EXPECT_EQ(listed.out,
            "ID      STATE   STEP      LAST REPORT  RECORDS\n"
            "task-1  queued  1/4 open  -            0\n");

  // The runner's side, straight on the store (the store's clock stands at its start).
  Result<Assignment> a = f_.store->Acquire("runner-1");
  ASSERT_TRUE(a && a->Task.ID == "task-1");
  // Adds the lease from Acquire to each request, so the calls below give only what differs. A
  // failed ASSERT_TRUE in here leaves the lambda, not the test. The finish thread uses this lambda
  // too, so a must stay unchanged until that thread is joined.
  auto report = [&](std::string kind, operations::RunnerRequest r) {
    r.Lease = a->Task.Lease;
    ASSERT_TRUE(f_.store->Report("runner-1", "task-1", kind, r));
  };
  // Steps 0 and 1 each begin and finish, giving four reports. Step 2 then begins and delivers two
  // pages but no receipt, so the task is still running when records is first called.
  for (std::int64_t i = 0; i < 2; ++i) {
    report("begin", {.Index = i});
    report("receipt", {.Index = i});
  }
  report("begin", {.Index = 2});
  // The second id contains a comma and double quotes to exercise CSV quoting: 5781,"x" must come
  // out as "5781,""x""", enclosed in quotes with each inner quote doubled.
  report("page", {.Page = OrdersPage(1, {"578120349911", "5781,\"x\""}, false), .Index = 2});
  report("page", {.Page = OrdersPage(2, {"578120349913"}, true), .Index = 2});

  Outcome table = Main({"records", "--data", Data(), "task-1"});
  ASSERT_EQ(table.status, kExitOK) << table.err;
  EXPECT_THAT(table.out, StartsWith("PAGE  ID            STATUS\n"
                                    "1     578120349911  to ship\n"));
  // Two records on page 1 and one on page 2 make three. The summary says complete because page 2
  // was sent as the last page, although the step has no receipt yet.
  EXPECT_THAT(table.out, HasSubstr("2 page(s), 3 record(s), complete, sha256 "));
  Outcome csv = Main({"records", "--data", Data(), "task-1", "--format", "csv"});
  EXPECT_EQ(csv.out,
            "page,id,status\n1,578120349911,to ship\n1,\"5781,\"\"x\"\"\",to ship\n"
            "2,578120349913,to ship\n");
  Outcome js = Main({"records", "--data", Data(), "task-1", "--format=json"});
  EXPECT_THAT(js.out, StartsWith(R"({"task_id":"task-1","summary":{"pages":2,"record_count":3,)"));
  EXPECT_THAT(js.out, HasSubstr(R"({"page":2,"id":"578120349913","status":"to ship"}]})"));

  // watch lists what came so far, then the rest as it comes, and ends with the task.
  std::thread finish([&] {
    // Gives watch time to start and print the stored reports, so the rest arrive while it polls.
    // The checks below do not depend on that timing, because reports stored earlier are printed as
    // well.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    report("receipt", {.Index = 2, .Count = 3});
    report("begin", {.Index = 3});
    report("receipt", {.Index = 3});
  });
  Outcome watched = Main({"watch", "--data", Data(), "task-1", "--timeout", "30"});
  // Joined before any check, since the thread uses locals of this test by reference and destroying
  // a joinable std::thread ends the process.
  finish.join();
  EXPECT_EQ(watched.status, kExitOK) << watched.err;
  EXPECT_THAT(watched.out, HasSubstr("task-1  "));
  EXPECT_THAT(watched.out,
              HasSubstr("page       step 2 collect: page 2: 1 record(s), last page\n"));
  EXPECT_THAT(watched.out, HasSubstr("receipt    step 3 close: 0 record(s)\ntask-1 completed\n"));
  // Seven reports were stored before watch began: two each for steps 0 and 1, then a begin and two
  // pages for step 2. The thread adds three, and the closing "task-1 completed" line makes 11. A
  // report printed twice or skipped between polls would change the count.
  std::size_t lines = static_cast<std::size_t>(std::ranges::count(watched.out, '\n'));
  EXPECT_EQ(lines, 11u) << "one line per report and the end:\n" << watched.out;
}

TEST_F(DevplaneCommandsTest, TicketAndResumeChangeTheCaseOfAWaitingTask) {
  Outcome queued = Main({"enqueue", "--data", Data(), "--workflow",
                         test::SourcePath("examples/workflows/order-collection-guarded.json"),
                         "--account", "1", "--origin", "https://seller-br.tiktok.com"});
  ASSERT_EQ(queued.status, kExitOK) << queued.err;
  // The task is only queued here, so there is no case to claim. The exception report below is what
  // opens one.
  EXPECT_EQ(Main({"ticket", "--data", Data(), "task-1", "claim"}).err,
            "devplane: human_case_not_found: task task-1 does not wait for a person\n");
  Result<Assignment> a = f_.store->Acquire("runner-1");
  ASSERT_TRUE(a);
  ASSERT_TRUE(f_.store->Report("runner-1", "task-1", "exception",
                               {.Lease = a->Task.Lease, .Code = "challenge_unknown"}));

  Outcome claimed = Main({"ticket", "--data", Data(), "task-1", "claim"});
  ASSERT_EQ(claimed.status, kExitOK) << claimed.err;
  EXPECT_THAT(claimed.out, HasSubstr("claimed (relay) at step 0\n"));
  EXPECT_THAT(claimed.out, HasSubstr("relay: http://127.0.0.1:18766/\ntoken: "));
  // Claims a case that is already claimed: the new mode replaces relay without an open in between.
  Outcome window = Main({"ticket", "--data", Data(), "task-1", "claim", "--mode", "local_window"});
  EXPECT_THAT(window.out, HasSubstr("claimed (local_window)"));
  EXPECT_THAT(window.out, ::testing::Not(HasSubstr("token")));
  EXPECT_THAT(Main({"ticket", "--data", Data(), "task-1", "open"}).out, HasSubstr("open again"));
  // The case stands at step 0, but the assertion names step 1. The resume below then continues at
  // step 1, which shows that the asserted step is the one used.
  Outcome asserted = Main({"ticket", "--data", Data(), "task-1", "assert", "--step", "1"});
  EXPECT_THAT(asserted.out, HasSubstr(" for step 1\n"));
  // Read through the fixture's store, so this checks what the command saved rather than what it
  // printed.
  EXPECT_EQ(f_.store->Case("task-1").value()->status, "awaiting_assertion");
  EXPECT_EQ(Main({"resume", "--data", Data(), "task-1"}).out,
            "task-1 resumed: running at step 1\n");
  // value() unwraps the Result, leaving an optional that must be empty: resuming removes the case.
  EXPECT_FALSE(f_.store->Case("task-1").value());
}

TEST_F(DevplaneCommandsTest, WatchEndsWithTheFailureOrItsTimeout) {
  Outcome queued = Main({"enqueue", "--data", Data(), "--workflow",
                         test::SourcePath("examples/workflows/order-detail.json"), "--account", "1",
                         "--origin", "https://seller-br.tiktok.com"});
  ASSERT_EQ(queued.status, kExitOK) << queued.err;
  // No runner has taken the task, so watch has no end to find and waits out the full second. Its
  // exit status equals that of a failed task; the watch_timeout message tells the two apart.
  Outcome waiting = Main({"watch", "--data", Data(), "task-1", "--timeout", "1"});
  EXPECT_EQ(waiting.status, kExitFailed);
  EXPECT_EQ(waiting.err, "devplane: watch_timeout: task-1 did not finish within 1 s\n");

  Result<Assignment> a = f_.store->Acquire("runner-1");
  ASSERT_TRUE(a);
  ASSERT_TRUE(f_.store->Report("runner-1", "task-1", "exception",
                               {.Lease = a->Task.Lease, .Code = "session_lost"}));
  // The task waits for a person until its runner gives up and asks for work again.
  ASSERT_TRUE(f_.store->Acquire("runner-1"));
  // The task has already ended, so watch prints the stored reports and the failure without
  // waiting, and no --timeout is needed.
  Outcome failed = Main({"watch", "--data", Data(), "task-1"});
  EXPECT_EQ(failed.status, kExitFailed);
  EXPECT_THAT(failed.out,
              HasSubstr("exception  step 0 open: session_lost\ntask-1 failed: session_lost\n"));
  EXPECT_EQ(Main({"records", "--data", Data(), "task-1"}).out, "no records collected\n");
}

TEST(DevplaneServeTest, ServeWritesThePairingFileAndAnswersTheRunnerUntilStopped) {
  vantorra::testing::TempDir dir;
  const std::string data = dir.Path("data");
  auto [ctx, stop] = platform::WithCancel(platform::Context::Background());
  Outcome served;
  // The context is copied into the lambda, while served is captured by reference. The thread
  // writes served when the command returns, so it may be read only after join.
  std::thread serve([&, ctx = ctx] { served = Main({"serve", "--data", data}, ctx); });
  runner::PairingConfig pairing;
  // serve runs on another thread and gives no direct signal that it is ready, so the test retries
  // until the pairing file can be read. That file is also the source of the port, which is not
  // known in advance because --listen is not given.
  EXPECT_TRUE(vantorra::testing::Eventually(
      [&] {
        return static_cast<bool>(contract::ReadPrivateConfig(data + "/runner.json", pairing));
      },
      std::chrono::seconds(10)));
  EXPECT_THAT(pairing.ControlPlane, StartsWith("http://127.0.0.1:"));
  EXPECT_EQ(pairing.Token.size(), 64u);

  Result<runner::Client> client = runner::NewClient(pairing.ControlPlane, pairing.Token, false);
  ASSERT_TRUE(client) << client.error();
  runner::ControlPlaneClient control(std::move(*client));
  EXPECT_TRUE(control.Heartbeat(platform::Context::Background(), test::DemoHeartbeat()));
  Result<Assignment> none = control.Acquire(platform::Context::Background());
  ASSERT_TRUE(none) << none.error();
  // Having no work is a successful reply with an empty task ID, not an error.
  EXPECT_EQ(none->Task.ID, "");
  // Runs on the test's own thread while the first serve holds the folder. It gets no context to
  // cancel, so it returns only because the folder is refused.
  Outcome twice = Main({"serve", "--data", data});
  EXPECT_EQ(twice.status, kExitFailed);
  EXPECT_EQ(twice.err, "devplane: data_folder_in_use: another devplane serves " + data + "\n");
  // Cancelling the context stands in for the interrupt, and the orderly stop must then exit 0.
  stop();
  serve.join();
  EXPECT_EQ(served.status, kExitOK) << served.err;

  // A second start keeps the key, the token and, the port being free, the address: the same
  // client reaches it.
  auto [ctx2, stop2] = platform::WithCancel(platform::Context::Background());
  std::thread again([&, ctx2 = ctx2] { served = Main({"serve", "--data", data}, ctx2); });
  // Retries with the client built from the first pairing, so success needs both the old address
  // and the old token to work. An answered heartbeat also means the second serve has got past
  // writing its pairing file, which is read next.
  EXPECT_TRUE(vantorra::testing::Eventually(
      [&] {
        return static_cast<bool>(
            control.Heartbeat(platform::Context::Background(), test::DemoHeartbeat()));
      },
      std::chrono::seconds(10)));
  runner::PairingConfig second;
  EXPECT_TRUE(contract::ReadPrivateConfig(data + "/runner.json", second));
  stop2();
  again.join();
  // Compares the whole pairing, so any field that changed across the restart fails the test.
  EXPECT_EQ(second, pairing);
}

}  // namespace
}  // namespace vantorra::devplane
