/*
 * Exercises HttpDo and HttpStream over real loopback sockets, with hand-written reply bytes so a
 * test can send replies that a proper HTTP server would refuse to produce. A test gives
 * LoopbackServer a handler; the server's accept thread starts one worker per connection, and the
 * worker runs that handler on a Conn. The client call runs on the test's own thread, so captured
 * variables are shared between threads and are read after the reply has arrived, through atomics,
 * or once the server is destroyed. Expected failures are compared by their error code.
 */
#include "internal/platform/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/platform/ascii.h"
#include "internal/platform/context.h"
#include "internal/testing/loopback_tcp.h"

namespace vantorra::platform {
namespace {

using namespace std::chrono_literals;
using vantorra::testing::ClosedPort;

// One accepted connection of LoopbackServer, driven by the test's handler.
class Conn {
 public:
  // Borrows the descriptor. LoopbackServer keeps it open until this worker has been joined, then
  // closes it.
  explicit Conn(int fd) : fd_(fd) {}

  struct Request {
    std::string head;  // request line and header lines, up to and including the blank line
    std::string body;
  };

  // Reads one request head and the Content-Length body after it. Empty head on failure.
  Request ReadRequest() {
    // Both failure paths return what has been gathered so far: no head if the blank line never
    // came, or a head with an empty body if the body stopped short. Bytes of the unfinished part
    // stay in buffer_.
    Request request;
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return request;
    }
    // The + 4 keeps the blank line in the head, so even the last header is followed by "\r\n" and
    // tests can search for whole lines.
    request.head = buffer_.substr(0, end + 4);
    // One recv may bring the head and part of the body together. What follows the head must stay
    // buffered for the body loop below.
    buffer_.erase(0, end + 4);
    std::size_t length = 0;
    const std::string lower = AsciiLower(request.head);
    // The search runs on the lower-cased copy, so any spelling of the name matches.
    // "\r\ncontent-length:" is 17 characters long, and stoul skips the space and stops at the
    // "\r", so "Content-Length: 7" yields 7. Without the header, length stays 0 and the body is
    // empty.
    if (std::size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
      length = std::stoul(lower.substr(at + 17));
    }
    while (buffer_.size() < length) {
      if (!Fill()) return request;
    }
    request.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return request;
  }

  // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
  // connection into an error instead of a SIGPIPE that would kill the test process. On an error
  // the remaining bytes are dropped silently, since a client may rightly hang up early, as when a
  // body exceeds its cap.
  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Blocks until the client closes its end (true) or 5 s pass (false).
  bool WaitClosed() {
    // Bytes that still arrive are read and thrown away, and each arrival starts a new 5 s wait. A
    // recv error counts as closed too, and so does the server's destructor shutting the socket
    // down.
    while (true) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return false;
      char scratch[4096];
      if (::recv(fd_, scratch, sizeof scratch, 0) <= 0) return true;
    }
  }

 private:
  // Waits up to 5 s for input and appends the result of a single recv to buffer_. Returns false on
  // a timeout, an error or the peer's end of stream, so a silent client cannot hang a handler
  // forever.
  bool Fill() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  // Bytes received but not yet handed out by ReadRequest.
  std::string buffer_;
};

// A raw HTTP/1.1 server on 127.0.0.1 and a kernel-chosen port. Each connection runs the handler
// on its own thread; the destructor shuts every socket down and joins every thread.
class LoopbackServer {
 public:
  using Handler = std::function<void(Conn&)>;

  // Port 0 lets the kernel pick a free port, which getsockname then reads back for Url. The socket
  // already listens before the accept thread starts, so a client may connect as soon as the
  // constructor returns; the kernel queues it until accept runs.
  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }

  // The order matters. Shutting down the listening socket makes the blocked accept fail, and
  // joining the acceptor then guarantees that no further descriptor or worker is added. Shutting
  // down the connections wakes handlers still waiting in poll. Descriptors are closed only after
  // the workers are joined, since a closed number could be reused while a handler still uses it.
  ~LoopbackServer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listen_fd_);
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mu_);
      for (int fd : fds_)
        ::shutdown(fd, SHUT_RDWR);
      workers.swap(workers_);
    }
    for (auto& w : workers)
      w.join();
    for (int fd : fds_)
      ::close(fd);
  }

  // The path must bring its own leading slash, as nothing is put between the port and it.
  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // Connections accepted so far, whether or not a request arrived on them. Zero therefore shows
  // that the client did not even get as far as a served connection.
  int accepted() const { return accepted_.load(); }

 private:
  // Runs on acceptor_ until accept fails, which is how the destructor stops it. The descriptor and
  // its worker are recorded under one lock.
  void AcceptLoop() {
    while (true) {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      accepted_.fetch_add(1);
      std::lock_guard lock(mu_);
      fds_.push_back(fd);
      // fd is captured by value because the loop variable is gone by the time the worker runs.
      // After the handler returns, the write side is shut down so the client sees end of stream; a
      // reply without a length relies on this to mark the end of its body.
      workers_.emplace_back([this, fd] {
        Conn conn(fd);
        handler_(conn);
        ::shutdown(fd, SHUT_WR);
      });
    }
  }

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  // Atomic because the test thread reads it while the acceptor may be counting.
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> fds_;              // guarded by mu_
  std::vector<std::thread> workers_;  // guarded by mu_
};

// Builds a complete reply with a matching Content-Length, which is sent even for an empty body.
// extra_headers must be empty or consist of whole lines, each ending in "\r\n", because it is
// pasted in directly before Content-Length.
std::string Reply(int status, std::string_view extra_headers, std::string_view body) {
  return "HTTP/1.1 " + std::to_string(status) + " Whatever\r\n" + std::string(extra_headers) +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         std::string(body);
}

// Frames data as one HTTP chunk with its size in hexadecimal: 600 bytes start with "258\r\n".
// Empty data would give "0\r\n\r\n", which ends a chunked body.
std::string Chunk(std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + std::string(data) + "\r\n";
}

// name must be given in lower case, because only the head is lowered. The "\r\n" in front and the
// colon behind make it match a whole field name at the start of a line, never part of a value or
// of the request line.
bool HasHeaderLine(std::string_view head, std::string_view name) {
  return AsciiLower(head).find("\r\n" + std::string(name) + ":") != std::string::npos;
}

// 1 MiB, well above the reply bodies used here, so the cap matters only in the tests that pass
// their own.
constexpr std::size_t kCap = 1 << 20;

TEST(HttpClientTest, SendsHeadersAndBodyAndReturnsTheReply) {
  // Filled by the handler before it sends the reply, so it is complete once HttpDo has returned
  // one.
  Conn::Request seen;
  LoopbackServer server([&](Conn& c) {
    seen = c.ReadRequest();
    c.Send(Reply(201, "X-Reply: yes\r\nX-Reply: second\r\nX-Blank:\r\n", "{\"ok\":true}"));
  });
  HttpClientRequest req{.method = "POST",
                        .url = server.Url("/v1/sessions/a%2Fb/events?after=3"),
                        .headers = {{"Authorization", "Bearer t0k"},
                                    {"Content-Type", "application/json"},
                                    {"User-Agent", "Vantorra-Runner/2.0"},
                                    {"X-Empty", ""}},
                        .body = "{\"a\":1}"};

  Result<HttpClientReply> reply = HttpDo(Context::Background(), req, {}, kCap);

  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(seen.head.starts_with("POST /v1/sessions/a%2Fb/events?after=3 HTTP/1.1\r\n"))
      << seen.head;
  // The escaped "%2F" above and these lines must arrive exactly as given. X-Empty is matched only
  // up to its colon, so whitespace after it does not matter.
  for (std::string_view line :
       {"\r\nAuthorization: Bearer t0k\r\n", "\r\nContent-Type: application/json\r\n",
        "\r\nUser-Agent: Vantorra-Runner/2.0\r\n", "\r\nContent-Length: 7\r\n", "\r\nX-Empty:"}) {
    EXPECT_NE(seen.head.find(line), std::string::npos) << line;
  }
  // libcurl can add these two headers by itself; the request must carry only what the caller
  // listed, plus Host and Content-Length.
  EXPECT_FALSE(HasHeaderLine(seen.head, "expect"));
  EXPECT_FALSE(HasHeaderLine(seen.head, "accept"));
  EXPECT_EQ(seen.body, "{\"a\":1}");
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->body, "{\"ok\":true}");
  // X-Reply was sent twice, so this checks both the case-insensitive match and that the first
  // value wins. The next two lines tell a present but blank field ("") from a missing one
  // (nullopt).
  EXPECT_EQ(reply->headers.Get("x-REPLY"), "yes");
  EXPECT_EQ(reply->headers.Get("X-Blank"), "");
  EXPECT_EQ(reply->headers.Get("X-Absent"), std::nullopt);
}

TEST(HttpClientTest, SendsEachMethodWithItsBodyAndNoAddedHeaders) {
  struct Case {
    std::string method;
    std::string body;
    std::string_view content_length;  // "" when none must be sent
  };
  // Content-Length is left out only for GET and HEAD without a body. An empty POST or DELETE must
  // announce "0", and a GET with the body "q" must announce "1". The last body is 1536 * 1024 =
  // 1572864 bytes.
  const Case cases[] = {
      {"GET", "", ""},
      {"HEAD", "", ""},
      {"DELETE", "", "0"},
      {"POST", "", "0"},
      {"PUT", "x", "1"},
      {"GET", "q", "1"},
      // Large enough that curl would otherwise ask for "100-continue" first.
      {"PATCH", std::string(1536 * 1024, 'b'), "1572864"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " with " + std::to_string(c.body.size()) + " bytes");
    Conn::Request seen;
    LoopbackServer server([&](Conn& conn) {
      seen = conn.ReadRequest();
      conn.Send(Reply(200, "", ""));
    });
    HttpClientRequest req{.method = c.method, .url = server.Url("/p"), .body = c.body};

    Result<HttpClientReply> reply = HttpDo(Context::Background(), req, {}, kCap);

    ASSERT_TRUE(reply) << reply.error();
    EXPECT_TRUE(seen.head.starts_with(c.method + " /p HTTP/1.1\r\n")) << seen.head;
    EXPECT_EQ(seen.body, c.body);
    if (c.content_length.empty()) {
      EXPECT_FALSE(HasHeaderLine(seen.head, "content-length"));
    } else {
      EXPECT_NE(seen.head.find("\r\nContent-Length: " + std::string(c.content_length) + "\r\n"),
                std::string::npos);
    }
    for (std::string_view added : {"content-type", "expect", "accept", "transfer-encoding"}) {
      EXPECT_FALSE(HasHeaderLine(seen.head, added)) << added;
    }
  }
}

TEST(HttpClientTest, PassesEveryNonRedirectStatusThrough) {
  // The near misses matter most: 300 has a Location but is not one of the refused statuses, 302
  // has no Location at all, and 307 has one with an empty value. All three must come back as
  // ordinary replies.
  const struct {
    int status;
    std::string_view headers;
  } cases[] = {
      {200, ""}, {204, ""}, {300, "Location: /x\r\n"}, {302, ""}, {304, ""}, {401, ""}, {404, ""},
      {500, ""}, {503, ""}, {307, "Location:\r\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    LoopbackServer server([&](Conn& conn) {
      conn.ReadRequest();
      conn.Send(Reply(c.status, c.headers, ""));
    });
    Result<HttpClientReply> reply =
        HttpDo(Context::Background(), {.method = "GET", .url = server.Url("/")}, {}, kCap);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, c.status);
  }
}

TEST(HttpClientTest, SkipsInterimRepliesAndUnfoldsContinuedHeaders) {
  LoopbackServer server([](Conn& conn) {
    conn.ReadRequest();
    // An interim head comes before the real one. Its fields must not leak into the final reply,
    // which is why X-Interim is expected to be absent.
    conn.Send("HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n");
    // The second line begins with spaces and so continues X-Folded. The line break and both spaces
    // collapse into one space, giving "one two".
    conn.Send(Reply(200, "X-Folded: one\r\n  two\r\n", "body"));
  });
  Result<HttpClientReply> reply =
      HttpDo(Context::Background(), {.method = "GET", .url = server.Url("/")}, {}, kCap);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->headers.Get("X-Interim"), std::nullopt);
  EXPECT_EQ(reply->headers.Get("X-Folded"), "one two");
  EXPECT_EQ(reply->body, "body");
}

TEST(HttpClientTest, RefusesEveryRedirectThatNamesALocation) {
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    std::atomic<int> requests{0};
    LoopbackServer server([&](Conn& conn) {
      conn.ReadRequest();
      requests.fetch_add(1);
      conn.Send(Reply(status, "Location: /elsewhere\r\n", "moved"));
    });
    HttpClientRequest req{.method = "POST", .url = server.Url("/"), .body = "{}"};

    EXPECT_EQ(CodeOf(HttpDo(Context::Background(), req, {}, kCap)), "redirect_denied");
    bool data_seen = false;
    // The assignment yields true, so this callback would let the stream go on. If data_seen stays
    // false, the body "moved" was held back by the redirect check and not by the callback.
    Result<int> streamed = HttpStream(Context::Background(), req, {}, nullptr,
                                      [&](std::string_view) { return data_seen = true; });
    EXPECT_EQ(CodeOf(streamed), "redirect_denied");
    EXPECT_FALSE(data_seen);
    // One request from HttpDo and one from HttpStream. A followed redirect would have come back to
    // this same server and raised the count.
    EXPECT_EQ(requests.load(), 2);
  }
}

TEST(HttpClientTest, AcceptsABodyOfExactlyTheCapAndRefusesOneByteMore) {
  const std::string body(1000, 'z');
  // The three framings announce the body's end differently: by a length in the head, by a final
  // zero chunk, or by closing. With the last two the head does not reveal the total, so the cap
  // has to hold while bytes arrive. An empty code stands for success.
  const struct {
    std::string_view framing;
    std::size_t cap;
    std::string_view code;
  } cases[] = {
      {"length", 1000, ""},
      {"length", 999, "http_body_too_large"},
      {"chunked", 1000, ""},
      {"chunked", 999, "http_body_too_large"},
      {"close", 1000, ""},
      {"close", 999, "http_body_too_large"},
      {"length", 0, "http_body_too_large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.framing) + " cap " + std::to_string(c.cap));
    LoopbackServer server([&](Conn& conn) {
      conn.ReadRequest();
      if (c.framing == "length") {
        conn.Send(Reply(200, "", body));
      } else if (c.framing == "chunked") {
        // Split into 600 and 400 bytes, so under the cap of 999 the first chunk still fits and
        // only the running total of both goes over.
        conn.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                  Chunk(body.substr(0, 600)) + Chunk(body.substr(600)) + "0\r\n\r\n");
      } else {
        // Carries no length, so the body ends when the worker shuts down its write side after this
        // handler returns.
        conn.Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body);
      }
    });
    Result<HttpClientReply> reply =
        HttpDo(Context::Background(), {.method = "GET", .url = server.Url("/")}, {}, c.cap);
    EXPECT_EQ(CodeOf(reply), c.code);
    if (reply) {
      EXPECT_EQ(reply->body, body);
    }
  }
}

TEST(HttpClientTest, AcceptsAnEmptyBodyUnderAZeroCap) {
  LoopbackServer server([](Conn& conn) {
    conn.ReadRequest();
    conn.Send(Reply(204, "", ""));
  });
  // Zero bytes are not more than a cap of zero, so a cap of 0 means "no body allowed" and neither
  // "unlimited" nor "always fail".
  Result<HttpClientReply> reply =
      HttpDo(Context::Background(), {.method = "GET", .url = server.Url("/")}, {}, 0);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 204);
}

TEST(HttpClientTest, AClosedPortIsADialFailure) {
  ClosedPort closed;
  HttpClientRequest req{.method = "GET", .url = closed.Base() + "/"};
  EXPECT_EQ(CodeOf(HttpDo(Context::Background(), req, {}, kCap)), "http_dial_failed");
  EXPECT_EQ(CodeOf(HttpStream(Context::Background(), req, {}, nullptr, nullptr)),
            "http_dial_failed");
}

TEST(HttpClientTest, IgnoresProxiesNamedInTheEnvironment) {
  LoopbackServer server([](Conn& conn) {
    conn.ReadRequest();
    conn.Send(Reply(200, "", "direct"));
  });
  // Both variables point at a port where nothing listens, so a client that honoured them would
  // fail to connect instead of receiving "direct".
  ClosedPort closed;
  const std::string proxy = closed.Base();
  ::setenv("http_proxy", proxy.c_str(), 1);
  ::setenv("ALL_PROXY", proxy.c_str(), 1);
  Result<HttpClientReply> reply =
      HttpDo(Context::Background(), {.method = "GET", .url = server.Url("/")}, {}, kCap);
  ::unsetenv("http_proxy");
  ::unsetenv("ALL_PROXY");
  // The variables are removed before this check because a failed ASSERT leaves the test at once,
  // and the environment is shared with the tests that run later in the process.
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->body, "direct");
}

TEST(HttpClientTest, HttpsToAServerThatDoesNotSpeakTlsIsATlsFailure) {
  // Answers in plain text without reading anything, so the client receives these bytes where it
  // expects a TLS handshake message.
  LoopbackServer server(
      [](Conn& conn) { conn.Send("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n"); });
  std::string url = server.Url("/");
  // Replaces the four letters "http" and keeps the rest, so the https URL names the same port.
  url.replace(0, 4, "https");
  EXPECT_EQ(CodeOf(HttpDo(Context::Background(), {.method = "GET", .url = url}, {}, kCap)),
            "http_tls_failed");
}

TEST(HttpClientTest, AReplyThatIsNotHttpIsMalformedNotARequestOrTransportFault) {
  // Each entry breaks a different part of the head: the status line, the version, the status
  // code's digits, the length's value or a header line without a colon. The second entry passes
  // its length of 19 explicitly because it begins with a NUL byte, at which a plain C string would
  // end.
  const std::vector<std::string> replies = {
      "garbage bytes\r\n\r\n",
      std::string("\x00\x01\x02 not http at all", 19),
      "HTTP/1.1 abc\r\n\r\n",
      "HTTP/9.9 200 OK\r\nContent-Length: 0\r\n\r\n",
      "HTTP/1.1 2000 OK\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: zz\r\n\r\n",
      "HTTP/1.1 200 OK\r\nno colon here\r\nContent-Length: 0\r\n\r\n",
  };
  for (const std::string& bytes : replies) {
    // PrintToString escapes control bytes, which keeps the failure message readable.
    SCOPED_TRACE(::testing::PrintToString(bytes));
    LoopbackServer server([&](Conn& conn) {
      conn.ReadRequest();
      conn.Send(bytes);
    });
    HttpClientRequest req{.method = "POST", .url = server.Url("/v1/manifest"), .body = "{}"};
    EXPECT_EQ(CodeOf(HttpDo(Context::Background(), req, {}, kCap)), "http_reply_malformed");
    EXPECT_EQ(CodeOf(HttpStream(Context::Background(), req, {}, nullptr, nullptr)),
              "http_reply_malformed");
  }
}

TEST(HttpClientTest, RefusesRequestsItCannotBuildWithoutSendingThem) {
  LoopbackServer server([](Conn& conn) { conn.ReadRequest(); });
  const std::string ok_url = server.Url("/");
  // Several of these would change the meaning of the bytes on the wire: a space in the method or
  // URL splits the request line differently, and a line break in a value starts a header of its
  // own. A HEAD with a body is refused as well, unlike the GET with a body accepted above.
  const HttpClientRequest cases[] = {
      {.method = "", .url = ok_url},
      {.method = "GE T", .url = ok_url},
      {.method = "GET\r\n", .url = ok_url},
      {.method = "GET", .url = "not a url"},
      {.method = "GET", .url = "/relative"},
      {.method = "GET", .url = "ftp://127.0.0.1/"},
      {.method = "GET", .url = ok_url + "a b"},
      {.method = "GET", .url = ok_url, .headers = {{"Bad Name", "v"}}},
      {.method = "GET", .url = ok_url, .headers = {{"", "v"}}},
      {.method = "GET", .url = ok_url, .headers = {{"X-Evil", "a\r\nInjected: 1"}}},
      {.method = "HEAD", .url = ok_url, .body = "x"},
  };
  for (const auto& req : cases) {
    SCOPED_TRACE(::testing::PrintToString(req.method + " " + req.url));
    EXPECT_EQ(CodeOf(HttpDo(Context::Background(), req, {}, kCap)), "http_request_invalid");
    EXPECT_EQ(CodeOf(HttpStream(Context::Background(), req, {}, nullptr, nullptr)),
              "http_request_invalid");
  }
  // Checked after every case has run both ways: the refusal must come before a connection is made,
  // not merely before the request is written.
  EXPECT_EQ(server.accepted(), 0);
}

TEST(HttpClientTest, AnEndedContextSendsNothing) {
  LoopbackServer server([](Conn& conn) { conn.ReadRequest(); });
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancelled before the call, so the context has to be checked before dialling; the count below
  // would otherwise show a connection.
  cancel();
  EXPECT_EQ(CodeOf(HttpDo(ctx, {.method = "GET", .url = server.Url("/")}, {}, kCap)),
            "context_canceled");
  EXPECT_EQ(server.accepted(), 0);
}

// Runs HttpDo or HttpStream (with callbacks that accept everything) and keeps only the outcome.
Result<void> Exchange(bool stream, const Context& ctx, const HttpClientRequest& req,
                      const HttpClientOptions& options) {
  if (stream) {
    Result<int> status = HttpStream(ctx, req, options, nullptr, nullptr);
    return status ? Result<void>() : Fail(status.error());
  }
  Result<HttpClientReply> reply = HttpDo(ctx, req, options, kCap);
  return reply ? Result<void>() : Fail(reply.error());
}

TEST(HttpClientTest, CancellingTheContextEndsAHangingExchangePromptly) {
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "stream" : "do");
    auto [ctx, cancel] = WithCancel(Context::Background());
    // Holds the clock's raw tick count so that the server thread can store it atomically; it is
    // turned back into a time_point below.
    std::atomic<Clock::rep> cancelled_at{0};
    std::atomic<bool> client_closed{false};
    // Held in an optional so that the test can destroy the server, and thereby join its worker,
    // before the end of the loop body.
    std::optional<LoopbackServer> server;
    server.emplace([&, cancel = cancel](Conn& conn) {
      conn.ReadRequest();
      // The reply head and a first piece of the body have arrived; then nothing more comes.
      conn.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunk("a"));
      std::this_thread::sleep_for(50ms);  // lets the client settle into waiting for more
      // Stored before cancel() so that the measured time covers the whole cancellation, while the
      // connection setup and the 50 ms sleep are left out.
      cancelled_at = Clock::now().time_since_epoch().count();
      cancel();
      client_closed = conn.WaitClosed();
    });

    Result<void> got = Exchange(stream, ctx, {.method = "GET", .url = server->Url("/")}, {});
    Clock::duration waited = Clock::now() - Clock::time_point(Clock::duration(cancelled_at.load()));

    EXPECT_EQ(CodeOf(got), "context_canceled");
    EXPECT_LT(waited, 2s);
    // Joins the worker, so its write to client_closed has happened before the next line reads it.
    server.reset();
    EXPECT_TRUE(client_closed.load()) << "the connection was left open";
  }
}

TEST(HttpClientTest, TheContextDeadlineEndsAnUnansweredRequestWithItsCode) {
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "stream" : "do");
    LoopbackServer server([](Conn& conn) {
      conn.ReadRequest();
      conn.WaitClosed();
    });
    // Far shorter than the options' default timeout of 20 s, so the context ends first and its own
    // code must be reported, not "http_timeout".
    auto [ctx, cancel] = WithTimeout(Context::Background(), 50ms);
    Clock::time_point start = Clock::now();

    Result<void> got = Exchange(stream, ctx, {.method = "GET", .url = server.Url("/")}, {});

    EXPECT_EQ(CodeOf(got), "context_deadline_exceeded");
    EXPECT_LT(Clock::now() - start, 2s);
  }
}

TEST(HttpClientTest, TheOptionsTimeoutBoundsTheWholeExchange) {
  const struct {
    std::string_view name;
    bool stream;
    bool send_head;  // the reply head arrives, then the body stalls
    std::string_view code;
  } cases[] = {
      {"do, no reply", false, false, "http_timeout"},
      {"do, stalled body", false, true, "http_body_failed"},
      {"stream, no reply", true, false, "http_timeout"},
      {"stream, stalled body", true, true, "http_timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server([&](Conn& conn) {
      conn.ReadRequest();
      // Announces 10 bytes but sends 3, so the client keeps waiting for the missing 7.
      if (c.send_head) conn.Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
      conn.WaitClosed();
    });
    // The background context sets no limit of its own, which leaves this timeout as the one that
    // ends the exchange.
    HttpClientOptions options{.timeout = 100ms};
    Clock::time_point start = Clock::now();

    Result<void> got = Exchange(c.stream, Context::Background(),
                                {.method = "GET", .url = server.Url("/")}, options);

    EXPECT_EQ(CodeOf(got), c.code);
    EXPECT_LT(Clock::now() - start, 2s);
  }
}

TEST(HttpClientTest, StreamDeliversChunksAsTheyArriveAndStopsWhenAsked) {
  // Used here as a signal between threads, not to cancel the exchange: the data callback ends this
  // context to release the handler for its second event.
  auto [second, send_second] = WithCancel(Context::Background());
  // Records whether the signal came within 5 s. If the client held the first chunk back, the
  // handler would go on after that wait, so the test fails with a message instead of hanging.
  std::atomic<bool> second_was_requested{false};
  LoopbackServer server([&, second = second](Conn& conn) {
    conn.ReadRequest();
    conn.Send(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n" +
        Chunk("id: 1\ndata: one\n\n"));
    // The second event goes out only once the client has seen the first.
    second_was_requested = second.WaitFor(5s);
    conn.Send(Chunk("id: 2\ndata: two\n\n"));
    conn.WaitClosed();  // the stream never ends by itself
  });
  int head_status = 0;
  std::string content_type;
  std::string received;
  int calls_after_stop = 0;
  bool stopped = false;

  Result<int> status = HttpStream(
      Context::Background(), {.method = "GET", .url = server.Url("/v1/sessions/s/events")},
      {.timeout = 10s},
      [&](int code, const HttpClientHeaders& headers) {
        head_status = code;
        content_type = std::string(headers.Get("content-type").value_or(""));
        return true;
      },
      [&](std::string_view chunk) {
        // Counts calls made after the callback has returned false; none may follow.
        if (stopped) ++calls_after_stop;
        received += chunk;
        // The search covers everything received so far, because an event may be split over several
        // calls. The first event stays in the text, so send_second is called again on later chunks
        // and has to tolerate that.
        if (received.find("data: one\n\n") != std::string::npos) send_second();
        stopped = received.find("data: two\n\n") != std::string::npos;
        return !stopped;
      });

  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 200);
  EXPECT_EQ(head_status, 200);
  EXPECT_EQ(content_type, "text/event-stream");
  EXPECT_TRUE(second_was_requested.load()) << "the first chunk was held back";
  EXPECT_EQ(received, "id: 1\ndata: one\n\nid: 2\ndata: two\n\n");
  EXPECT_EQ(calls_after_stop, 0);
}

TEST(HttpClientTest, StreamEndsWithTheStatusWhenTheHeadIsDeclined) {
  LoopbackServer server([](Conn& conn) {
    conn.ReadRequest();
    conn.Send(Reply(404, "", "{\"error\":\"not_found\"}"));
  });
  bool data_seen = false;
  // Declining the head is not an error: the call succeeds with status 404 and the body is never
  // handed over. The data callback returns true, so it cannot be what stopped the stream.
  Result<int> status = HttpStream(
      Context::Background(), {.method = "GET", .url = server.Url("/")}, {},
      [](int code, const HttpClientHeaders&) { return code >= 200 && code <= 299; },
      [&](std::string_view) { return data_seen = true; });
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 404);
  EXPECT_FALSE(data_seen);
}

TEST(HttpClientTest, StreamReturnsTheStatusWhenTheBodyEnds) {
  LoopbackServer server([](Conn& conn) {
    conn.ReadRequest();
    conn.Send(Reply(200, "", "data: x\n\n"));
  });
  std::string received;
  // Here the body ends by itself after its announced length, and the missing header callback must
  // not stop the stream. Pieces are appended because the body need not arrive in one call.
  Result<int> status = HttpStream(Context::Background(), {.method = "GET", .url = server.Url("/")},
                                  {}, nullptr, [&](std::string_view chunk) {
                                    received += chunk;
                                    return true;
                                  });
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 200);
  EXPECT_EQ(received, "data: x\n\n");
}

TEST(HttpClientTest, ServesManyThreadsAtOnce) {
  LoopbackServer server([](Conn& conn) {
    Conn::Request request = conn.ReadRequest();
    // A view into request.head, valid because request lives until the handler returns.
    std::string_view line(request.head);
    line = line.substr(0, line.find("\r\n"));
    // Echoes the request line as the body, so a client thread can tell its own reply from another
    // thread's.
    conn.Send(Reply(200, "", line));
  });
  constexpr int kThreads = 6;
  constexpr int kEach = 5;
  std::atomic<int> right{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value because the loop changes it while earlier threads are still running.
    threads.emplace_back([&, i] {
      for (int j = 0; j < kEach; ++j) {
        std::string path = "/t" + std::to_string(i) + "/" + std::to_string(j);
        Result<HttpClientReply> reply =
            HttpDo(Context::Background(), {.method = "GET", .url = server.Url(path)}, {}, kCap);
        // For i = 2 and j = 3 the expected body is "GET /t2/3 HTTP/1.1". A failed call or a
        // mixed-up reply is simply not counted, which leaves the total below 6 * 5 = 30.
        if (reply && reply->body == "GET " + path + " HTTP/1.1") right.fetch_add(1);
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(right.load(), kThreads * kEach);
}

}  // namespace
}  // namespace vantorra::platform
