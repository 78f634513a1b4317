#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/encoding.h"
#include "internal/runner/bridge_client.h"
#include "internal/runner/test_support.h"

namespace vantorra::runner {
namespace {

using namespace std::chrono_literals;
using platform::HttpRequest;
using platform::HttpResponder;
using testing::Bridge;
using testing::Reply;
using testing::StreamChunks;
using testing::TestServer;

// Everything a stream delivered, read until both channels closed.
template <class T>
struct Drained {
  std::vector<T> items;
  std::vector<std::string> errors;
};

// Both loops share one 10 s deadline, so that is the budget for the whole stream, not for each
// item. A closed channel is the one accepted way out; a timeout yields a different error, which
// fails the expectation and still leaves the loop.
template <class T>
Drained<T> Drain(Stream<T>& stream) {
  // A stuck reader fails the test instead of hanging it.
  auto [ctx, cancel] = platform::WithTimeout(Context::Background(), 10s);
  Drained<T> out;
  for (;;) {
    Result<T> item = stream.Items().Receive(ctx);
    if (!item) {
      EXPECT_EQ(item.error(), platform::kChannelClosed);
      break;
    }
    out.items.push_back(std::move(*item));
  }
  for (;;) {
    Result<Error> error = stream.Errors().Receive(ctx);
    if (!error) {
      EXPECT_EQ(error.error(), platform::kChannelClosed);
      break;
    }
    out.errors.push_back(error->code());
  }
  return out;
}

// The stream split into pieces of `size` bytes, each written on its own.
std::vector<std::string> Pieces(std::string_view text, std::size_t size) {
  std::vector<std::string> out;
  // `size` must be above zero or `at` would not advance. The last piece may be shorter: 7 bytes in
  // pieces of 3 give 3, 3 and 1.
  for (std::size_t at = 0; at < text.size(); at += size)
    out.emplace_back(text.substr(at, size));
  return out;
}

// Data lines of at most `per_line` bytes each, `total` bytes of data in all, with empty lines
// between them (which dispatch nothing without an id or event name).
std::string DataLines(std::size_t total, std::size_t per_line) {
  std::string out;
  for (std::size_t left = total; left > 0;) {
    const std::size_t n = std::min(left, per_line);
    out += "data: " + std::string(n, 'd') + "\n\n";
    left -= n;
  }
  return out;
}

// `chunks` are separate writes of one reply body, `want` the events in order of arrival. Empty
// `errors` means the stream must close without reporting anything.
struct EventCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<SessionEvent> want;
  std::vector<std::string> errors;
};

TEST(Events, FollowsTheLineRules) {
  const std::string mib_line(kMaxEventLineBytes - 6, 'x');  // "data: " plus this is 1 MiB
  const std::vector<EventCase> cases = {
      {"data lines joined without a separator",
       {"event: update\ndata: ab\ndata: cd\n\n"},
       {{.Event = "update", .Data = "abcd"}},
       {}},
      {"data carried over until an id arrives",
       {"data: a\n\ndata: b\n\n\n", "id: 7\n\n"},
       {{.ID = "7", .Data = "ab"}},
       {}},
      {"crlf line ends",
       {"id: 1\r\nevent: e\r\ndata: d\r\n\r\n"},
       {{.ID = "1", .Event = "e", .Data = "d"}},
       {}},
      {"pending event dispatched at the end of the body",
       {"id: 9\ndata: last"},
       {{.ID = "9", .Data = "last"}},
       {}},
      {"each dispatch clears id, event and data",
       {"id: 1\ndata: a\n\ndata: b\nevent: e\n\n"},
       {{.ID = "1", .Data = "a"}, {.Event = "e", .Data = "b"}},
       {}},
      {"later id and event lines replace earlier ones",
       {"id: 1\nid: 2\nevent: a\nevent: b\n\n"},
       {{.ID = "2", .Event = "b"}},
       {}},
      {"prefixes must match exactly",
       {"id:5\nevent:x\ndata:y\nData: z\n id: 1\nretry: 10\n: note\n\n"},
       {},
       {}},
      {"an empty id is no id", {"id: \ndata: x\n\n"}, {}, {}},
      {"data keeps its own blanks",
       {"event: e\ndata:  {\"a\": 1} \ndata: \n\n"},
       {{.Event = "e", .Data = " {\"a\": 1} "}},
       {}},
      {"events split across many writes",
       Pieces("id: 1\r\nevent: a\r\ndata: x\r\n\r\nid: 2\ndata: y\n\n", 3),
       {{.ID = "1", .Event = "a", .Data = "x"}, {.ID = "2", .Data = "y"}},
       {}},
      {"a line of exactly 1 MiB is accepted",
       {"event: big\r\ndata: " + mib_line + "\r\n\r\n"},
       {{.Event = "big", .Data = mib_line}},
       {}},
      {"a longer line ends the stream",
       {"id: 1\ndata: ok\n\n", "data: " + mib_line + "x\n", "id: 2\n\n"},
       {{.ID = "1", .Data = "ok"}},
       {"stream_line_too_long"}},
      {"an event cut by a line that is too long is dropped",
       {"id: 5\ndata: x\n", "data: " + mib_line + "x\n"},
       {},
       {"stream_line_too_long"}},
      {"data of exactly 1 MiB gathered over many lines is one event",
       {DataLines(kMaxEventLineBytes, 1000), "\n", "id: 3\n\n"},
       {{.ID = "3", .Data = std::string(kMaxEventLineBytes, 'd')}},
       {}},
      {"data gathered beyond 1 MiB without an id ends the stream",
       {"id: 1\ndata: ok\n\n", DataLines(kMaxEventLineBytes + 1, 1000), "\n", "id: 2\n\n"},
       {{.ID = "1", .Data = "ok"}},
       {"stream_event_too_large"}},
      {"one line may not carry pending data over the limit either",
       {"event: e\ndata: " + std::string(kMaxEventLineBytes / 2, 'a') + "\n",
        "data: " + std::string(kMaxEventLineBytes / 2 + 1, 'b') + "\n\n"},
       {},
       {"stream_event_too_large"}},
  };
  for (const EventCase& c : cases) {
    TestServer server(StreamChunks(c.chunks));
    EventStream stream = Bridge(server.Base()).Events(Context::Background(), "s1", "");
    Drained<SessionEvent> got = Drain(stream);
    EXPECT_EQ(got.items, c.want) << c.name;
    EXPECT_EQ(got.errors, c.errors) << c.name;
  }
}

TEST(Events, SendsOnlyTheAuthorizationAndLastEventIdHeaders) {
  TestServer server(StreamChunks({"id: 42\n\n"}));
  BridgeClient client = Bridge(server.Base(), "tok");
  // The session id "s/1" holds a slash that must reach the server as %2F, or it would split the
  // path. The empty second value must leave the header out, not send it blank.
  for (std::string last : {"41", ""}) {
    EventStream stream = client.Events(Context::Background(), "s/1", last);
    // Draining each stream before the next one opens fixes the order of the recorded requests, so
    // seen[0] belongs to "41".
    EXPECT_EQ(Drain(stream).items.size(), 1u);
  }
  std::vector<HttpRequest> seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const HttpRequest& req : seen) {
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.target, "/v1/sessions/s%2F1/events");
    EXPECT_EQ(req.headers.Get("Authorization"), "Bearer tok");
    EXPECT_FALSE(req.headers.Get("Content-Type"));
    EXPECT_FALSE(req.headers.Get("User-Agent"));
  }
  EXPECT_EQ(seen[0].headers.Get("Last-Event-ID"), "41");
  EXPECT_FALSE(seen[1].headers.Get("Last-Event-ID"));
}

TEST(Events, ReportsARefusalAsRemoteStatus) {
  // The body carries its own code, yet the expected error is built from the status alone.
  TestServer server(Reply(404, R"({"code":"not_found"})"));
  EventStream stream = Bridge(server.Base()).Events(Context::Background(), "s1", "");
  Drained<SessionEvent> got = Drain(stream);
  EXPECT_TRUE(got.items.empty());
  EXPECT_EQ(got.errors, std::vector<std::string>{"remote_status_404"});
}

TEST(Events, ReportsAnUnreachableBridgeUnmapped) {
  std::string base;
  {
    // The server lives only for this block. Its destructor shuts it down, so the copied address
    // then has no listener and the dial fails.
    TestServer gone(Reply(200, ""));
    base = gone.Base();
  }
  EventStream stream = Bridge(base).Events(Context::Background(), "s1", "");
  EXPECT_EQ(Drain(stream).errors, std::vector<std::string>{"http_dial_failed"});
}

// Streams `head`, then holds the stream open until the client goes away.
platform::HttpHandler HangAfter(std::string head) {
  // The wait ends with the request's context; the 5 s cap keeps a missed disconnect from blocking
  // the server's shutdown for long. A failed start or write skips the wait.
  return [head = std::move(head)](const Context& ctx, const HttpRequest&, HttpResponder& res) {
    if (res.StartStream(200, "text/event-stream") && res.Write(head)) ctx.WaitFor(5s);
  };
}

TEST(Events, EndsWithATimeoutWhenTheClientLimitPasses) {
  // The second event has no closing blank line, so it is still pending when the limit passes. It
  // must be delivered all the same, ahead of the error.
  TestServer server(HangAfter("id: 1\n\nid: 2\n"));
  BridgeClient client = Bridge(server.Base());
  client.Transport().HTTP.timeout = 250ms;
  EventStream stream = client.Events(Context::Background(), "s1", "");
  Drained<SessionEvent> got = Drain(stream);
  EXPECT_EQ(got.items, (std::vector<SessionEvent>{{.ID = "1"}, {.ID = "2"}}));
  EXPECT_EQ(got.errors, std::vector<std::string>{"http_timeout"});
}

TEST(Events, EndsWhenTheCallersContextEnds) {
  TestServer server(HangAfter("id: 1\n\n"));
  BridgeClient client = Bridge(server.Base());
  // Far longer than the test can run, so the end can only come from the cancellation and not from
  // the client's own limit.
  client.Transport().HTTP.timeout = std::chrono::minutes(10);
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  EventStream stream = client.Events(ctx, "s1", "");
  // The first read has its own deadline, separate from the context under test. Receiving one event
  // before cancel() proves that the stream was open, so the cancellation hits a running reader and
  // not the dial.
  auto [wait, stop] = platform::WithTimeout(Context::Background(), 10s);
  Result<SessionEvent> first = stream.Items().Receive(wait);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->ID, "1");
  cancel();
  Drained<SessionEvent> rest = Drain(stream);
  EXPECT_TRUE(rest.items.empty());
  EXPECT_EQ(rest.errors, std::vector<std::string>{"context_canceled"});
}

TEST(Events, DroppingTheHandleStopsAReaderBlockedOnAFullChannel) {
  std::string many;
  // The reader blocks only if these events outnumber kEventChannelCapacity; raising the capacity
  // to 100 or more would defeat the test.
  for (int i = 0; i < 100; ++i)
    many += "id: " + std::to_string(i) + "\n\n";
  TestServer server(HangAfter(many));
  BridgeClient client = Bridge(server.Base());
  client.Transport().HTTP.timeout = std::chrono::minutes(10);
  {
    EventStream stream = client.Events(Context::Background(), "s1", "");
    // Nothing receives here, so the size can only grow until the channel is full. The poll gives
    // up after 5000 sleeps of 1 ms and leaves the failure to the expectation below.
    for (int i = 0; i < 5000 && stream.Items().Size() < kEventChannelCapacity; ++i)
      std::this_thread::sleep_for(1ms);
    EXPECT_EQ(stream.Items().Size(), kEventChannelCapacity);
  }  // joins the reader; a reader that ignored cancellation would hang here
  EventStream moved = client.Events(Context::Background(), "s1", "");
  // The reader must follow the move: Stop on the new handle has to close the channel, and
  // destroying the emptied handle afterwards must do no harm.
  EventStream target = std::move(moved);
  target.Stop();
  EXPECT_TRUE(target.Items().Closed());
}

struct FrameCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::string> want;  // decoded images
  std::vector<std::string> errors;
};

TEST(Screencast, DecodesEachDataLineAsOneImage) {
  using platform::Base64Encode;
  const std::string large(2 << 20, '\x89');  // its line is longer than 1 MiB, within 4 MiB
  const std::vector<FrameCase> cases = {
      {"frames with other lines between",
       {"event: frame\ndata: " + Base64Encode("img-1") + "\n: keep-alive\n\n",
        "data:  " + Base64Encode("img-2") + " \t\r\n"},
       {"img-1", "img-2"},
       {}},
      {"last line without a line end", {"data: " + Base64Encode("end")}, {"end"}, {}},
      {"a large frame", {"data: " + Base64Encode(large) + "\n"}, {large}, {}},
      {"a frame that does not decode ends the stream",
       {"data: " + Base64Encode("ok") + "\ndata: !!!!\ndata: " + Base64Encode("late") + "\n"},
       {"ok"},
       {"base64_invalid"}},
      {"unpadded base64 is refused", {"data: aGk\n"}, {}, {"base64_invalid"}},
      {"prefixes must match exactly", {"data:" + Base64Encode("x") + "\n"}, {}, {}},
      {"a frame's line over 4 MiB ends the stream",
       {"data: " + Base64Encode("ok") + "\n",
        "data: " + std::string(kMaxFrameLineBytes, 'A') + "\n"},
       {"ok"},
       {"stream_line_too_long"}},
  };
  for (const FrameCase& c : cases) {
    TestServer server(StreamChunks(c.chunks));
    ScreencastStream stream = Bridge(server.Base()).Screencast(Context::Background(), "s1");
    Drained<ScreencastFrame> got = Drain(stream);
    std::vector<std::string> images;
    for (const ScreencastFrame& frame : got.items) {
      images.push_back(frame.Data);
      EXPECT_EQ(frame.Event, "frame");
    }
    EXPECT_EQ(images, c.want) << c.name;
    EXPECT_EQ(got.errors, c.errors) << c.name;
  }
}

TEST(Screencast, SendsOnlyAuthorizationAndReportsRefusals) {
  TestServer server(Reply(500, ""));
  ScreencastStream stream = Bridge(server.Base(), "tok").Screencast(Context::Background(), "s1");
  // The empty body shows that the status alone is enough to form the code.
  EXPECT_EQ(Drain(stream).errors, std::vector<std::string>{"remote_status_500"});
  std::vector<HttpRequest> seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v1/sessions/s1/screencast");
  EXPECT_EQ(seen[0].headers.Get("Authorization"), "Bearer tok");
  EXPECT_FALSE(seen[0].headers.Get("Content-Type"));
  EXPECT_FALSE(seen[0].headers.Get("User-Agent"));
  EXPECT_FALSE(seen[0].headers.Get("Last-Event-ID"));
}

}  // namespace
}  // namespace vantorra::runner
