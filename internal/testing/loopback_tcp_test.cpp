/*
 * Checks the two loopback test doubles through the real platform HTTP client: a port that stays
 * reserved while refusing connections, and a server that gives the same raw bytes to different
 * requests.
 */
#include "internal/testing/loopback_tcp.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/platform/http_client.h"
#include "internal/platform/http_server.h"

namespace vantorra::testing {
namespace {

using platform::CodeOf;
using platform::Context;

TEST(ClosedPort, RefusesConnectionsAndCannotBeTakenWhileHeld) {
  ClosedPort closed;
  ASSERT_NE(closed.Port(), 0);
  EXPECT_EQ(closed.Base(), "http://127.0.0.1:" + std::to_string(closed.Port()));
  platform::HttpClientRequest req{.method = "GET", .url = closed.Base() + "/"};
  EXPECT_EQ(CodeOf(platform::HttpDo(Context::Background(), req, {}, 1024)), "http_dial_failed");
  // Not even a server that asks to reuse addresses can take the port meanwhile.
  EXPECT_EQ(CodeOf(platform::HttpServer::Listen("127.0.0.1:" + closed.PortText())),
            platform::kHttpListenFailed);
}

TEST(RawReplyServer, AnswersEveryRequestWithItsBytes) {
  RawReplyServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi");
  for (const char* method : {"GET", "POST"}) {
    platform::HttpClientRequest req{.method = method, .url = server.Url("/any"), .body = "{}"};
    // Both passes start with a body; clearing it for GET leaves POST as the case where the server
    // has a request body to deal with.
    if (std::string(method) == "GET") req.body.clear();
    platform::Result<platform::HttpClientReply> reply =
        platform::HttpDo(Context::Background(), req, {}, 1024);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "hi");
  }
  // One GET and one POST make 2. The reply says "Connection: close", so the second request cannot
  // reuse the first one's connection.
  EXPECT_EQ(server.Answered(), 2);
}

}  // namespace
}  // namespace vantorra::testing
