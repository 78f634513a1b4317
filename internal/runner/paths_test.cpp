#include "internal/runner/paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorra::runner {
namespace {

struct PathCase {
  std::string got;
  std::string want;
};

TEST(Paths, BuildEveryRouteWithOrdinaryIdsUnchanged) {
  const std::vector<PathCase> cases = {
      {HeartbeatPath(), "/api/runner/v1/heartbeat"},
      {AcquirePath(), "/api/runner/v1/acquire"},
      {TaskReportPath("task-42_a.b~c", "receipt"), "/api/runner/v1/tasks/task-42_a.b~c/receipt"},
      {TaskReportPath("t1", "video-page"), "/api/runner/v1/tasks/t1/video-page"},
      {TaskHeartbeatPath("t1"), "/api/runner/v1/tasks/t1/heartbeat"},
      {CodexDecisionPath("t1"), "/api/runner/v1/tasks/t1/codex-decision"},
      {ChannelBlobPath("t1"), "/api/runner/v1/tasks/t1/channel-blob"},
      {OperatorSessionConfirmPath("op-7"), "/api/runner/v1/operator-sessions/op-7/confirm"},
      {ManifestPath(), "/v1/manifest"},
      {AccountLaunchPath("acct-1"), "/v1/accounts/acct-1/launch"},
      {SessionsPath(), "/v1/sessions"},
      {SessionPath("s1"), "/v1/sessions/s1"},
      {SessionClosePath("s1"), "/v1/sessions/s1/close"},
      {SessionActionPath("s1", "navigate"), "/v1/sessions/s1/navigate"},
      {EvaluatePath("s1"), "/v1/sessions/s1/evaluate"},
      {ScreenshotPath("s1"), "/v1/sessions/s1/screenshot"},
      {SnapshotPath("s1"), "/v1/sessions/s1/snapshot"},
      {EgressPath("s1"), "/v1/sessions/s1/egress"},
      {TabsPath("s1"), "/v1/sessions/s1/tabs"},
      {TabActivatePath("s1", "tab-2"), "/v1/sessions/s1/tabs/tab-2/activate"},
      {TabClosePath("s1", "tab-2"), "/v1/sessions/s1/tabs/tab-2/close"},
      {UploadPath("s1"), "/v1/sessions/s1/upload"},
      {HandoffPath("s1"), "/v1/sessions/s1/handoff"},
      {ResumePath("s1"), "/v1/sessions/s1/resume"},
      {InputPath("s1"), "/v1/sessions/s1/input"},
      {RecordingStartPath("s1"), "/v1/sessions/s1/recording/start"},
      {RecordingStopPath("s1"), "/v1/sessions/s1/recording/stop"},
      {RecordingEventsPath("s1", 0), "/v1/sessions/s1/recording/events?after=0"},
      {RecordingEventsPath("s1", 9007199254740993),
       "/v1/sessions/s1/recording/events?after=9007199254740993"},
      {EventsPath("s1"), "/v1/sessions/s1/events"},
      {ScreencastPath("s1"), "/v1/sessions/s1/screencast"},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(Paths, KeepHostileIdsInsideTheirOwnSegment) {
  const std::vector<PathCase> cases = {
      {TaskReportPath("../../heartbeat", "begin"),
       "/api/runner/v1/tasks/..%2F..%2Fheartbeat/begin"},
      {TaskReportPath("..", "begin"), "/api/runner/v1/tasks/%2E%2E/begin"},
      {TaskReportPath(".", "begin"), "/api/runner/v1/tasks/%2E/begin"},
      {TaskReportPath("t?x=1#frag", "begin"), "/api/runner/v1/tasks/t%3Fx=1%23frag/begin"},
      {TaskReportPath("t 1%2F", "begin"), "/api/runner/v1/tasks/t%201%252F/begin"},
      {TaskHeartbeatPath("a/b"), "/api/runner/v1/tasks/a%2Fb/heartbeat"},
      {CodexDecisionPath(".."), "/api/runner/v1/tasks/%2E%2E/codex-decision"},
      {ChannelBlobPath("a?b"), "/api/runner/v1/tasks/a%3Fb/channel-blob"},
      {OperatorSessionConfirmPath("../tasks/x"),
       "/api/runner/v1/operator-sessions/..%2Ftasks%2Fx/confirm"},
      {SessionPath("s/../../manifest"), "/v1/sessions/s%2F..%2F..%2Fmanifest"},
      {SessionPath(".."), "/v1/sessions/%2E%2E"},
      {AccountLaunchPath("a#b"), "/v1/accounts/a%23b/launch"},
      {TabClosePath("s", "t/../x"), "/v1/sessions/s/tabs/t%2F..%2Fx/close"},
      {EventsPath("s?x"), "/v1/sessions/s%3Fx/events"},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(c.got, c.want);
  }
}

}  // namespace
}  // namespace vantorra::runner
