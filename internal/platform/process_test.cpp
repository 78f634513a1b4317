#include "internal/platform/process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

namespace vantorra::platform {
namespace {

using ::testing::ElementsAre;

TEST(ChildProcessTest, ExitStatusAndSignals) {
  Result<std::unique_ptr<ChildProcess>> ok =
      ChildProcess::Spawn({.path = "/bin/sh", .args = {"-c", "exit 0"}, .environment = {}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE((*ok)->Wait().Success());
  // Waiting again gives the same status, and a reaped child is never signalled.
  EXPECT_TRUE((*ok)->Wait().Success());
  EXPECT_EQ(CodeOf((*ok)->Kill()), kProcessFinished);

  Result<std::unique_ptr<ChildProcess>> three =
      ChildProcess::Spawn({.path = "/bin/sh", .args = {"-c", "exit 3"}, .environment = {}});
  ASSERT_TRUE(three);
  ExitStatus s = (*three)->Wait();
  EXPECT_TRUE(s.exited);
  EXPECT_EQ(s.code, 3);
  EXPECT_FALSE(s.Success());

  Result<std::unique_ptr<ChildProcess>> sleeper =
      ChildProcess::Spawn({.path = "/bin/sleep", .args = {"600"}, .environment = {}});
  ASSERT_TRUE(sleeper);
  ExitStatus killed;
  std::thread watcher([&] { killed = (*sleeper)->Wait(); });
  ASSERT_TRUE((*sleeper)->Kill());
  watcher.join();
  EXPECT_TRUE(killed.Killed());

  Result<std::unique_ptr<ChildProcess>> termed =
      ChildProcess::Spawn({.path = "/bin/sleep", .args = {"600"}, .environment = {}});
  ASSERT_TRUE(termed);
  ASSERT_EQ(::kill((*termed)->Id(), SIGTERM), 0);
  ExitStatus t = (*termed)->Wait();
  EXPECT_TRUE(t.signaled);
  EXPECT_EQ(t.signal, SIGTERM);
  EXPECT_FALSE(t.Killed());
}

TEST(ChildProcessTest, MissingExecutableFailsToStart) {
  EXPECT_EQ(CodeOf(ChildProcess::Spawn({.path = "/nonexistent/program"})), kProcessStartFailed);
  EXPECT_EQ(CodeOf(ChildProcess::Spawn({.path = "/etc/hostname"})), kProcessStartFailed);
}

TEST(ChildProcessTest, EnvironmentIsExactlyTheGivenOne) {
  // The child writes its environment where the shell's own output would go: nowhere. So it
  // reports through its exit status: 0 only when the variables are as given.
  Result<std::unique_ptr<ChildProcess>> child = ChildProcess::Spawn(
      {.path = "/bin/sh",
       .args = {"-c", "[ \"$A\" = one ] && [ -z \"${HOME+set}\" ] && [ ! -t 0 ]"},
       .environment = {"A=one"}});
  ASSERT_TRUE(child);
  EXPECT_TRUE((*child)->Wait().Success());
}

TEST(EnvironmentListTest, WithoutVariableDropsEveryEntryOfThatName) {
  EXPECT_THAT(WithoutVariable({"KEY=1", "KEYS=2", "A=3", "KEY=4", "KEY", "XKEY=5"}, "KEY"),
              ElementsAre("KEYS=2", "A=3", "XKEY=5"));
  EXPECT_FALSE(CurrentEnvironment().empty());
}

TEST(ExecutablePathTest, IsAbsolute) {
  Result<std::string> self = ExecutablePath();
  ASSERT_TRUE(self);
  EXPECT_EQ(self->front(), '/');
  EXPECT_EQ(FindInPath("sh").empty(), false);
  EXPECT_EQ(FindInPath("no-such-program-anywhere"), "");
  EXPECT_EQ(FindInPath("/bin/sh"), "");
}

}  // namespace
}  // namespace vantorra::platform
