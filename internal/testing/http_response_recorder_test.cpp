#include "internal/testing/http_response_recorder.h"

#include <gtest/gtest.h>

namespace vantorra::testing {
namespace {

using platform::CodeOf;

TEST(HttpResponseRecorder, RecordsOneReplyAndFailsScriptedWrites) {
  HttpResponseRecorder sent;
  sent.Header().Set("X-A", "1");
  EXPECT_TRUE(sent.Send(403, "text/plain", "invalid_host\n").has_value());
  EXPECT_EQ(CodeOf(sent.Send(200, "", "")), platform::kHttpReplyAlreadySent);
  EXPECT_EQ(sent.status, 403);
  EXPECT_EQ(sent.headers.Get("Content-Type"), "text/plain");
  EXPECT_EQ(sent.body, "invalid_host\n");

  HttpResponseRecorder stream;
  stream.fail_writes_after = 1;
  EXPECT_EQ(CodeOf(stream.Write("early")), platform::kHttpStreamNotStarted);
  EXPECT_TRUE(stream.StartStream(200, "text/event-stream").has_value());
  EXPECT_TRUE(stream.Write("data: 1\n\n").has_value());
  EXPECT_EQ(CodeOf(stream.Write("data: 2\n\n")), platform::kHttpClientGone);
  EXPECT_TRUE(stream.streamed);
  EXPECT_EQ(stream.body, "data: 1\n\n");
}

}  // namespace
}  // namespace vantorra::testing
