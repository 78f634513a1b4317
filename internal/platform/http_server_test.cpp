/*
 * Runs the HTTP server on real loopback sockets and checks what reaches the wire, what its
 * handlers see and when its connections and threads end. Most tests go the same way: StartServer
 * binds a free port and serves a lambda or one of the stream writers, a blocking raw client sends
 * hand-written bytes, and the reply is parsed from the client's own buffer. Handlers run on the
 * server's threads, so results come back to the test through promises, atomics or a mutex.
 * Promises also fix the order of events, such as a handler being inside its wait before Shutdown
 * begins. Time-outs are shortened when they are under test and set far away when something else
 * must act first.
 */
#include "internal/platform/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/http_client.h"
#include "internal/platform/local_service.h"
#include "internal/platform/thread.h"

namespace vantorra::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// --- A raw TCP client, so that each test controls the bytes on the wire ---------------------

struct Reply {
  int status = 0;
  HttpHeaders headers;
  std::string body;
};

// A blocking IPv4 client that owns one descriptor. Received bytes stay in `buffered_` until a
// reply is parsed or Consume is called, so several replies on a kept-alive connection can be read
// one after another even when a single recv delivers parts of two.
class RawClient {
 public:
  // A non-zero `receive_buffer` sets the socket's receive buffer (before connecting, so that the
  // window follows it): a slow reader with a small buffer takes data in small, steady steps.
  explicit RawClient(std::uint16_t port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The limit holds for each recv, not for a whole reply. A recv that runs into it returns -1,
    // which the readers below report as a failure.
    timeval tv{.tv_sec = 5, .tv_usec = 0};  // a stuck test fails instead of hanging
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (receive_buffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port and address go into the structure in network byte order.
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes the handshake for a listening socket before the server accepts, so
    // `connected_` shows that something listens on the port, not that a thread already serves this
    // client. A failure is kept here rather than reported, because some tests expect it.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { Close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }

  // Resetting `fd_` to -1 makes a second call harmless. The destructor calls this again after a
  // test has closed the client by hand, and by then the old number could belong to another socket
  // of the process.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // True means the kernel took all the bytes, not that the server read them. One send may accept
  // just a part, so the loop drops what was taken and goes on with the rest.
  bool Send(std::string_view data) {
    while (!data.empty()) {
      // Without MSG_NOSIGNAL, sending on a connection that the server has closed would raise
      // SIGPIPE and end the whole test process instead of returning an error.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads until `needle` has arrived; false on end of stream, reset or the 5 s guard.
  bool ReadUntil(std::string_view needle) {
    // Bytes that are already buffered are searched first, so this may return without a recv.
    // Nothing is removed: waiting twice for the same text finds the first occurrence again unless
    // the buffer was cleared in between.
    while (buffered_.find(needle) == std::string::npos) {
      if (!Fill()) return false;
    }
    return true;
  }

  // Reads one reply (Content-Length or chunked body); nullopt when the connection ends first.
  std::optional<Reply> ReadReply() {
    // Takes exactly one reply off the front of the buffer: first the head with its blank line,
    // then as much body as the framing fields announce. Bytes beyond that belong to the next reply
    // and stay buffered.
    if (!ReadUntil("\r\n\r\n")) return std::nullopt;
    std::size_t head_end = buffered_.find("\r\n\r\n");
    std::string head = buffered_.substr(0, head_end);
    buffered_.erase(0, head_end + 4);
    Reply reply;
    std::size_t line_end = head.find("\r\n");
    std::string status_line = head.substr(0, line_end);
    // "HTTP/1.1 200" has 12 characters: nine up to and including the space, then the three digits
    // that substr(9, 3) picks out. A shorter line has no status to parse.
    if (status_line.size() < 12) return std::nullopt;
    reply.status = std::stoi(status_line.substr(9, 3));
    // A head without any CRLF is a status line with no fields; `pos` then starts at the end and
    // the loop is skipped.
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      std::size_t end = head.find("\r\n", pos);
      if (end == std::string::npos) end = head.size();
      std::string line = head.substr(pos, end - pos);
      std::size_t colon = line.find(':');
      // For "X-A: b" the colon is at 3 and the search from 4 finds the value at 5. A field with
      // nothing after the colon gives npos, which becomes an empty value because substr would
      // throw on it.
      std::size_t value = line.find_first_not_of(' ', colon + 1);
      reply.headers.Add(line.substr(0, colon),
                        value == std::string::npos ? "" : line.substr(value));
      // The last field has no CRLF of its own, since the head was cut before it. There `pos` ends
      // up two past the size, which ends the loop just as well.
      pos = end + 2;
    }
    // Chunked framing is looked at first and Content-Length is used without it. A reply with
    // neither gets an empty body, and the call does not wait for the connection to close.
    if (auto te = reply.headers.Get("Transfer-Encoding"); te && *te == "chunked") {
      for (;;) {
        if (!ReadUntil("\r\n")) return std::nullopt;
        std::size_t size_end = buffered_.find("\r\n");
        // Chunk sizes are hexadecimal: "10" announces 16 bytes. The conversion stops at the first
        // character that is not a hex digit.
        std::size_t size = std::stoul(buffered_.substr(0, size_end), nullptr, 16);
        buffered_.erase(0, size_end + 2);
        // The two extra bytes are the CRLF behind the chunk's data. For the last chunk, of size 0,
        // they are the blank line that ends the body; waiting for them keeps them from standing in
        // front of the next reply.
        while (buffered_.size() < size + 2) {
          if (!Fill()) return std::nullopt;
        }
        reply.body += buffered_.substr(0, size);
        buffered_.erase(0, size + 2);
        if (size == 0) break;
      }
    } else if (auto length = reply.headers.Get("Content-Length")) {
      // This trusts the announced length, so a reply to HEAD, which announces a length but carries
      // no body, cannot be read with this method: it would wait for bytes that do not come.
      std::size_t size = std::stoul(std::string(*length));
      while (buffered_.size() < size) {
        if (!Fill()) return std::nullopt;
      }
      reply.body = buffered_.substr(0, size);
      buffered_.erase(0, size);
    }
    return reply;
  }

  // True when the server closed the connection (end of stream or reset) before the 5 s guard.
  bool WaitClosed() {
    // Whatever still arrives is appended to the buffer, so a test can check afterwards what was
    // sent before the close, or that nothing was.
    for (;;) {
      char chunk[4096];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n == 0) return true;
      // A reset also counts as closed, since closing a socket that still holds unread input may
      // reset the connection instead of ending it in order. When the receive limit passes, errno
      // is a different one and the result is false.
      if (n < 0) return errno == ECONNRESET;
      buffered_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Reads at most `chunk` bytes at a time with `pause` before each read, as a slow client does,
  // until `needle` has arrived at the end of what was read; false on end of stream, reset or
  // the 5 s guard of a single read.
  bool ReadSlowlyUntilEnd(std::string_view needle, std::size_t chunk, Clock::duration pause) {
    std::string piece(chunk, '\0');
    // Only the tail is compared, which stays cheap while megabytes pile up in the buffer. The text
    // must therefore be the last thing the server sends for now; followed by more bytes in the
    // same read, it would not be recognised.
    while (!buffered_.ends_with(needle)) {
      std::this_thread::sleep_for(pause);
      ssize_t n = ::recv(fd_, piece.data(), piece.size(), 0);
      if (n <= 0) return false;
      buffered_.append(piece.data(), static_cast<std::size_t>(n));
    }
    return true;
  }

  const std::string& buffered() const { return buffered_; }
  void Consume() { buffered_.clear(); }

 private:
  // One recv of up to 4096 bytes. End of stream, reset and the receive limit all give false, so
  // callers cannot tell them apart; WaitClosed does its own recv for that reason.
  bool Fill() {
    char chunk[4096];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffered_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string buffered_;
};

// `extra` must consist of whole field lines, each with its own CRLF, such as "X-Custom: One\r\n".
// The final CRLF added here is the blank line that ends the head.
std::string Get(std::uint16_t port, std::string_view path, std::string_view extra = "") {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\n" + std::string(extra) + "\r\n";
}

// Test options: short time-outs, so that a test never waits long.
HttpServerOptions ShortOptions() {
  // The header limit is below the read limit because both run from the same start. `stall_timeout`
  // keeps its default of 10 s, so under these options a blocked reply meets the 5 s
  // `write_timeout` first.
  HttpServerOptions options;
  options.header_timeout = 200ms;
  options.read_timeout = 400ms;
  options.write_timeout = 5s;
  options.idle_timeout = 1s;
  return options;
}

// Returns nullptr when the address could not be bound. The fatal ASSERT macros work only in
// functions returning void, so this helper records the failure with EXPECT and each caller asserts
// on the pointer before using it.
std::unique_ptr<HttpServer> StartServer(HttpHandler handler,
                                        HttpServerOptions options = ShortOptions()) {
  auto server = HttpServer::Listen("127.0.0.1:0", std::move(options));
  EXPECT_TRUE(server.has_value()) << server.error();
  if (!server) return nullptr;
  EXPECT_TRUE((*server)->Serve(std::move(handler)).has_value());
  return std::move(*server);
}

// A context that ends after `d`: a grace period for Shutdown, a bound for Wait.
Context Grace(Clock::duration d) {
  return WithTimeout(Context::Background(), d).ctx;
}

// --- Listening -------------------------------------------------------------------------------

TEST(HttpServerListen, AcceptsLoopbackLiteralsOnlyAndReportsThePort) {
  struct Case {
    std::string address;
    std::string code;  // "" for success
  };
  // The malformed forms fail for different reasons: a name instead of a literal, a missing or
  // empty port, 70000 above the 16-bit limit of 65535, a letter in the port, an IPv6 literal
  // without brackets and an IPv4 one with them. The last two addresses are well formed but not
  // loopback, and they must be refused with that code, not with a failed bind.
  const std::vector<Case> cases = {
      {"127.0.0.1:0", ""},
      {"localhost:0", std::string(kHttpListenAddressInvalid)},
      {"127.0.0.1", std::string(kHttpListenAddressInvalid)},
      {"127.0.0.1:", std::string(kHttpListenAddressInvalid)},
      {"127.0.0.1:70000", std::string(kHttpListenAddressInvalid)},
      {"127.0.0.1:8o", std::string(kHttpListenAddressInvalid)},
      {"::1:0", std::string(kHttpListenAddressInvalid)},
      {"[127.0.0.1]:0", std::string(kHttpListenAddressInvalid)},
      {"0.0.0.0:0", std::string(kHttpListenNotLoopback)},
      {"192.0.2.1:0", std::string(kHttpListenNotLoopback)},
  };
  for (const Case& c : cases) {
    auto server = HttpServer::Listen(c.address, ShortOptions());
    EXPECT_EQ(CodeOf(server), c.code) << c.address;
    if (server) {
      // Port 0 was asked for, so a number other than 0 shows that Port and Address report what the
      // system chose.
      EXPECT_NE((*server)->Port(), 0);
      EXPECT_EQ((*server)->Address(), "127.0.0.1:" + std::to_string((*server)->Port()));
    }
  }
}

TEST(HttpServerListen, RefusesATakenPortAndInvalidDefaultHeaders) {
  auto first = HttpServer::Listen("127.0.0.1:0");
  ASSERT_TRUE(first.has_value());
  // `first` is still alive and holds the port, although it was never told to serve: binding alone
  // reserves it.
  auto second = HttpServer::Listen((*first)->Address());
  EXPECT_EQ(CodeOf(second), kHttpListenFailed);

  HttpServerOptions options;
  // The CR LF inside the value would start a second header field in each reply, so Listen must
  // refuse the options before a socket ever serves with them.
  options.default_headers.Set("X-Bad", "a\r\nSet-Cookie: x=1");
  EXPECT_EQ(CodeOf(HttpServer::Listen("127.0.0.1:0", options)), kHttpOptionsInvalid);
}

// The process's sockets bound to `port` on this side (the listener and the accepted
// connections), each with whether it is close-on-exec.
std::vector<bool> CloseOnExecOfSocketsOn(std::uint16_t port) {
  std::vector<bool> out;
  // Tries the descriptor numbers one by one; getsockname fails for unused numbers and for files
  // that are not sockets, and those are skipped. The test's own client socket does not match,
  // because the server's port is its remote port, not its local one.
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) continue;
    if (addr.sin_family != AF_INET || ntohs(addr.sin_port) != port) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    out.push_back(flags >= 0 && (flags & FD_CLOEXEC) != 0);
  }
  return out;
}

// The handler runs inside the test's process, so it can inspect the server's descriptors while its
// own connection is open. `port` is set before the client connects, and `seen` is read after the
// reply has arrived, which is after the handler filled it.
TEST(HttpServerListen, TheListeningAndTheAcceptedSocketsAreCloseOnExec) {
  std::vector<bool> seen;
  std::uint16_t port = 0;
  auto server = StartServer([&](const Context&, const HttpRequest&, HttpResponder& res) {
    seen = CloseOnExecOfSocketsOn(port);  // while the connection is open
    (void)res.Send(200, "text/plain", "ok\n");
  });
  ASSERT_TRUE(server);
  port = server->Port();
  RawClient client(port);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(client.ReadUntil("ok\n"));
  // The length matters as well as the values: exactly two sockets may be bound to the port at that
  // moment.
  EXPECT_EQ(seen, (std::vector<bool>{true, true}));  // the listener and the one connection
}

// --- Requests and replies --------------------------------------------------------------------

TEST(HttpServer, RoundTripsGetAndPostOnOneKeptAliveConnection) {
  std::mutex mu;
  std::vector<HttpRequest> seen;
  auto server = StartServer([&](const Context&, const HttpRequest& req, HttpResponder& res) {
    {
      // Handlers run on connection threads while the vector belongs to the test thread, so both
      // sides take the lock.
      std::lock_guard lock(mu);
      seen.push_back(req);
    }
    res.Header().Add("X-Echo-Method", req.method);
    res.Send(req.method == "POST" ? 201 : 200, "text/plain; charset=utf-8",
             "path=" + req.path + " query=" + req.raw_query + " body=" + req.body);
  });
  ASSERT_TRUE(server);
  RawClient client(server->Port());
  ASSERT_TRUE(client.connected());

  // The query "id=7&x" has a parameter without a value; it must reach the handler as one raw
  // string, neither split nor completed.
  ASSERT_TRUE(client.Send(Get(server->Port(), "/items?id=7&x", "X-Custom: One\r\n")));
  auto get = client.ReadReply();
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 200);
  EXPECT_EQ(get->body, "path=/items query=id=7&x body=");
  EXPECT_EQ(get->headers.Get("x-echo-method"), "GET");
  EXPECT_EQ(get->headers.Get("Content-Type"), "text/plain; charset=utf-8");

  // The body is the nine characters of {"a":"b"} plus CR LF, 11 in all as declared. The echo must
  // contain the line break too, which shows that the body is cut by its length and not at a line
  // end. Being sent on the same socket, this request also fails if the first reply was framed
  // wrongly.
  ASSERT_TRUE(
      client.Send("POST /submit HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->Port()) +
                  "\r\nContent-Type: application/json\r\nContent-Length: 11\r\n\r\n"
                  "{\"a\":\"b\"}\r\n"));
  auto post = client.ReadReply();
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 201);
  EXPECT_EQ(post->body, "path=/submit query= body={\"a\":\"b\"}\r\n");

  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/items?id=7&x");
  EXPECT_EQ(seen[0].headers.Get("x-custom"), "One");  // names compare ignoring case
  EXPECT_EQ(seen[0].version, 11);
  EXPECT_THAT(seen[0].remote_address, StartsWith("127.0.0.1:"));
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].headers.Get("Content-Type"), "application/json");
}

TEST(HttpServer, DecodesAChunkedBodyAndAnswersExpectContinue) {
  auto server = StartServer([](const Context&, const HttpRequest& req, HttpResponder& res) {
    res.Send(200, "text/plain", req.body);
  });
  ASSERT_TRUE(server);
  std::string host = "Host: 127.0.0.1:" + std::to_string(server->Port()) + "\r\n";

  // Two chunks of 5 and 6 bytes must reach the handler as one body of 11 bytes, with the sizes and
  // line breaks removed.
  RawClient chunked(server->Port());
  ASSERT_TRUE(
      chunked.Send("POST / HTTP/1.1\r\n" + host +
                   "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"));
  auto reply = chunked.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "hello world");

  RawClient expect(server->Port());
  ASSERT_TRUE(expect.Send("POST / HTTP/1.1\r\n" + host +
                          "Expect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
  // The client holds its body back until the interim reply arrives. A server that waited for the
  // body first would leave both sides waiting until a time-out.
  ASSERT_TRUE(expect.ReadUntil("HTTP/1.1 100 Continue\r\n\r\n"));
  ASSERT_TRUE(expect.Send("data"));
  // ReadReply would take the interim 100 for the reply, so this waits for the echoed body and then
  // looks for the final status in everything received.
  ASSERT_TRUE(expect.ReadUntil("data"));
  EXPECT_THAT(expect.buffered(), HasSubstr("200 OK"));
}

// A refused call must not use up the request's one reply: after four refusals the fifth call still
// succeeds. The codes are collected in call order and compared as a list, where an empty string
// stands for success.
TEST(HttpServer, EnforcesTheReplyRules) {
  std::promise<std::vector<std::string>> codes;
  auto server = StartServer([&](const Context&, const HttpRequest& req, HttpResponder& res) {
    // Returning here also keeps the second request away from the promise, which can be set just
    // once.
    if (req.path == "/silent") return;  // no reply: the server answers 500
    std::vector<std::string> got;
    res.Header().Set("X-Injected", "a\r\nSet-Cookie: stolen=1");
    got.push_back(CodeOf(res.Send(200, "text/plain", "x")));
    // The bad field has to go before the next calls; left in place, it would make the valid Send
    // further down fail too.
    res.Header().Remove("X-Injected");
    got.push_back(CodeOf(res.Send(204, "", "not empty")));
    got.push_back(CodeOf(res.Send(99, "", "")));
    got.push_back(CodeOf(res.Write("early")));
    got.push_back(CodeOf(res.Send(200, "text/plain", "fine")));
    got.push_back(CodeOf(res.Send(200, "text/plain", "again")));
    got.push_back(CodeOf(res.StartStream(200, "text/event-stream")));
    codes.set_value(got);
  });
  ASSERT_TRUE(server);

  RawClient client(server->Port());
  ASSERT_TRUE(client.Send(Get(server->Port(), "/rules")));
  auto reply = client.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "fine");
  // The status and the fields of the refused attempts must not show up in the reply that was
  // finally sent.
  EXPECT_FALSE(reply->headers.Get("Set-Cookie"));
  EXPECT_THAT(codes.get_future().get(),
              ::testing::ElementsAre(kHttpReplyInvalid, kHttpReplyInvalid, kHttpReplyInvalid,
                                     kHttpStreamNotStarted, "", kHttpReplyAlreadySent,
                                     kHttpReplyAlreadySent));

  ASSERT_TRUE(client.Send(Get(server->Port(), "/silent")));
  auto silent = client.ReadReply();
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->status, 500);
}

TEST(HttpServer, AnswersHeadWithTheHeadOnly) {
  auto server = StartServer([](const Context&, const HttpRequest&, HttpResponder& res) {
    res.Send(200, "text/plain", "twelve bytes");
  });
  ASSERT_TRUE(server);
  RawClient client(server->Port());
  ASSERT_TRUE(client.Send("HEAD / HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The length of 12 is that of the text "twelve bytes". ReadReply would wait for those 12 bytes,
  // so the head is read up to its blank line and then dropped from the buffer.
  ASSERT_TRUE(client.ReadUntil("\r\n\r\n"));
  EXPECT_THAT(client.buffered(), HasSubstr("Content-Length: 12\r\n"));
  client.Consume();

  // Had the HEAD reply carried its body, the next reply would not start with a status line.
  ASSERT_TRUE(client.Send(Get(server->Port(), "/")));
  auto reply = client.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "twelve bytes");
}

// --- Limits and time-outs --------------------------------------------------------------------

TEST(HttpServer, RefusesAnOversizedHeaderWith431AndKeepsServing) {
  HttpServerOptions options = ShortOptions();
  // The 4000-byte field below is far over this limit, while the plain request that follows fits in
  // it easily.
  options.max_header_bytes = 1024;
  SetSecurityHeaders(options.default_headers);
  std::atomic<int> calls{0};
  auto server = StartServer(
      [&](const Context&, const HttpRequest&, HttpResponder& res) {
        ++calls;
        res.Send(200, "text/plain", "ok");
      },
      options);
  ASSERT_TRUE(server);

  RawClient big(server->Port());
  ASSERT_TRUE(big.Send(Get(server->Port(), "/", "X-Big: " + std::string(4000, 'a') + "\r\n")));
  auto refused = big.ReadReply();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 431);
  EXPECT_EQ(refused->headers.Get("Connection"), "close");
  EXPECT_EQ(refused->headers.Get("X-Frame-Options"), "DENY");  // the server's own replies too
  EXPECT_TRUE(big.WaitClosed());
  // The request was refused while its head was being read, so the handler must not have run.
  EXPECT_EQ(calls.load(), 0);

  RawClient next(server->Port());
  ASSERT_TRUE(next.Send(Get(server->Port(), "/")));
  auto ok = next.ReadReply();
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

TEST(HttpServer, RefusesABodyOverTheLimitWith413) {
  HttpServerOptions options = ShortOptions();
  // With a limit of 16, a body of 16 passes and one of 17 does not. The chunked case declares no
  // total: its chunks are hex 10, which is 16, and then 1, so the limit is crossed while the body
  // is being decoded.
  options.max_body_bytes = 16;
  std::atomic<int> calls{0};
  auto server = StartServer(
      [&](const Context&, const HttpRequest& req, HttpResponder& res) {
        ++calls;
        res.Send(200, "text/plain", req.body);
      },
      options);
  ASSERT_TRUE(server);
  std::string host = "Host: 127.0.0.1:" + std::to_string(server->Port()) + "\r\n";
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"at the limit",
       "POST / HTTP/1.1\r\n" + host + "Content-Length: 16\r\n\r\n" + std::string(16, 'b'), 200},
      {"declared length over",
       "POST / HTTP/1.1\r\n" + host + "Content-Length: 17\r\n\r\n" + std::string(17, 'b'), 413},
      {"chunks over",
       "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n10\r\n" +
           std::string(16, 'c') + "\r\n1\r\nc\r\n0\r\n\r\n",
       413},
      {"malformed", "POST / HTTP/1.1\r\n" + host + "Content-Length: nope\r\n\r\n", 400},
      {"absolute target", "GET http://evil.example/ HTTP/1.1\r\n" + host + "\r\n", 400},
  };
  for (const Case& c : cases) {
    // Each case has a connection of its own, because a refused request ends the connection it came
    // on.
    RawClient client(server->Port());
    ASSERT_TRUE(client.Send(c.request)) << c.name;
    auto reply = client.ReadReply();
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name;
  }
  // Of the five cases, just the one at the limit may reach the handler.
  EXPECT_EQ(calls.load(), 1);
}

TEST(HttpServer, DisconnectsAClientThatSendsItsHeaderTooSlowly) {
  HttpServerOptions options = ShortOptions();
  // Shorter than the header limit of 200 ms, so the two kinds of waiting have different bounds. It
  // applies to the third client below, which waits after a reply; the silent one has made no
  // request yet and falls under the header limit, counted from its acceptance.
  options.idle_timeout = 150ms;
  std::atomic<int> calls{0};
  auto server = StartServer(
      [&](const Context&, const HttpRequest&, HttpResponder& res) {
        ++calls;
        res.Send(200, "text/plain", "ok");
      },
      options);
  ASSERT_TRUE(server);

  RawClient partial(server->Port());
  ASSERT_TRUE(partial.Send("GET / HT"));  // then nothing: the 200 ms header time-out applies
  EXPECT_TRUE(partial.WaitClosed());
  EXPECT_EQ(partial.buffered(), "");  // closed without a reply

  RawClient silent(server->Port());  // connects and never sends a byte
  EXPECT_TRUE(silent.WaitClosed());

  RawClient idle(server->Port());  // one request, then idles past idle_timeout
  ASSERT_TRUE(idle.Send(Get(server->Port(), "/")));
  ASSERT_TRUE(idle.ReadReply());
  EXPECT_TRUE(idle.WaitClosed());
  // The one call comes from the third client; neither the partial head nor the silent connection
  // produced a request.
  EXPECT_EQ(calls.load(), 1);
}

TEST(HttpServer, ABlockedHandlerDoesNotStallAnotherRequest) {
  // `released` holds the first handler in place and `blocked` tells the test that it is there.
  // Without waiting for `blocked`, the second request might be answered before the first one
  // blocks, and the test would prove nothing.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> blocked;
  auto server = StartServer([&](const Context&, const HttpRequest& req, HttpResponder& res) {
    if (req.path == "/block") {
      blocked.set_value();
      released.wait();
    }
    res.Send(200, "text/plain", req.path);
  });
  ASSERT_TRUE(server);

  RawClient slow(server->Port());
  ASSERT_TRUE(slow.Send(Get(server->Port(), "/block")));
  blocked.get_future().wait();

  RawClient fast(server->Port());
  ASSERT_TRUE(fast.Send(Get(server->Port(), "/fast")));
  auto reply = fast.ReadReply();  // arrives while /block is still blocked
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "/fast");

  release.set_value();
  auto late = slow.ReadReply();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->body, "/block");
}

// --- Streams ---------------------------------------------------------------------------------

// Writes an event every 10 ms until a write fails or the context ends; reports which.
struct Ticker {
  // Can be set once, so a Ticker serves a single request. The handler captures `this`, so the
  // Ticker has to outlive the server; the tests declare it first, and the server's destructor
  // waits for the handler.
  std::promise<std::string> ended;

  HttpHandler Handler() {
    return [this](const Context& ctx, const HttpRequest&, HttpResponder& res) {
      std::string why;
      if (auto started_ok = res.StartStream(200, "text/event-stream"); !started_ok) {
        why = started_ok.error().code();
      }
      // An empty `why` means the stream is still going. The end may show up first in a failed
      // Write or in the context during the 10 ms wait, depending on timing, which is why the tests
      // accept either code.
      while (why.empty()) {
        if (auto wrote = res.Write("event: tick\ndata: 1\n\n"); !wrote) {
          why = wrote.error().code();
        } else if (ctx.WaitFor(10ms)) {
          why = ctx.Err().error().code();
        }
      }
      ended.set_value(why);
    };
  }
};

TEST(HttpServerStream, SendsEventsAsChunksAndEndsThemWhenTheHandlerReturns) {
  auto server = StartServer([](const Context&, const HttpRequest&, HttpResponder& res) {
    res.Header().Set("Connection", "keep-alive");  // managed by the server, dropped
    // A failed ASSERT in here returns from the handler alone, not from the test; the checks on the
    // received body then fail as well.
    ASSERT_TRUE(res.StartStream(200, "text/event-stream").has_value());
    ASSERT_TRUE(res.Write("data: a\n\n").has_value());
    ASSERT_TRUE(res.Write("").has_value());  // sends nothing, and does not end the stream
    ASSERT_TRUE(res.Write("data: b\n\n").has_value());
  });
  ASSERT_TRUE(server);
  RawClient client(server->Port());
  ASSERT_TRUE(client.Send(Get(server->Port(), "/events")));
  auto reply = client.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->headers.Get("Content-Type"), "text/event-stream");
  EXPECT_EQ(reply->headers.Get("Transfer-Encoding"), "chunked");
  // In chunked coding a chunk of size 0 ends the body. Had the empty Write sent one, ReadReply
  // would have stopped after the first event.
  EXPECT_EQ(reply->body, "data: a\n\ndata: b\n\n");
}

TEST(HttpServerStream, ShutdownEndsAnOpenStreamPromptly) {
  Ticker ticker;
  auto server = StartServer(ticker.Handler());
  ASSERT_TRUE(server);
  RawClient client(server->Port());
  ASSERT_TRUE(client.Send(Get(server->Port(), "/stream")));
  ASSERT_TRUE(client.ReadUntil("data: 1\n\n"));

  // Success means the stream ended by itself, well before the 10 s grace period.
  EXPECT_TRUE(server->Shutdown(Grace(10s)).has_value());
  auto ended = ticker.ended.get_future();
  // Shutdown returns after every handler has returned, so the result must be there already,
  // without any waiting.
  ASSERT_EQ(ended.wait_for(0s), std::future_status::ready);
  EXPECT_THAT(ended.get(),
              ::testing::AnyOf(std::string(kHttpServerClosed), std::string(kContextCanceled)));
  EXPECT_TRUE(client.WaitClosed());
  EXPECT_TRUE(server->Wait(Grace(1s)).has_value());
  EXPECT_EQ(server->ThreadsForTesting(), 0u);
}

TEST(HttpServerStream, AClientThatLeavesEndsTheStream) {
  Ticker ticker;
  auto server = StartServer(ticker.Handler());
  ASSERT_TRUE(server);
  RawClient client(server->Port());
  ASSERT_TRUE(client.Send(Get(server->Port(), "/stream")));
  ASSERT_TRUE(client.ReadUntil("data: 1\n\n"));
  // The handler gets no direct message about this. It learns of it through its context, when the
  // server notices the close, or through a Write that fails.
  client.Close();

  auto ended = ticker.ended.get_future();
  ASSERT_EQ(ended.wait_for(5s), std::future_status::ready);
  EXPECT_THAT(ended.get(),
              ::testing::AnyOf(std::string(kContextCanceled), std::string(kHttpClientGone)));
}

TEST(HttpServerStream, TheWriteTimeOutCutsAStream) {
  HttpServerOptions options = ShortOptions();
  // Events flow every 10 ms, so no single write is slow; the limit covers the reply as a whole and
  // must cut the stream all the same.
  options.write_timeout = 150ms;
  Ticker ticker;
  auto server = StartServer(ticker.Handler(), options);
  ASSERT_TRUE(server);
  RawClient client(server->Port());
  ASSERT_TRUE(client.Send(Get(server->Port(), "/stream")));
  // Collects the events while waiting, so the next line can show that the stream was running
  // before it was cut.
  EXPECT_TRUE(client.WaitClosed());
  EXPECT_THAT(client.buffered(), HasSubstr("data: 1\n\n"));

  auto ended = ticker.ended.get_future();
  ASSERT_EQ(ended.wait_for(5s), std::future_status::ready);
  EXPECT_THAT(ended.get(), ::testing::AnyOf(std::string(kHttpWriteTimeout),
                                            std::string(kContextDeadlineExceeded)));
}

// --- Shutdown and threads --------------------------------------------------------------------

TEST(HttpServerShutdown, LetsARunningHandlerReplyThenClosesItsConnection) {
  std::promise<void> entered;
  auto server = StartServer([&](const Context& ctx, const HttpRequest&, HttpResponder& res) {
    entered.set_value();
    (void)pause(ctx, 100ms);  // still running when Shutdown begins; its ctx lives on
    // The body reports whether the context had ended by then. During the grace period a handler
    // that is not streaming keeps a live context, so "finished" is expected.
    res.Send(200, "text/plain", ctx.Done() ? "ctx ended" : "finished");
  });
  ASSERT_TRUE(server);
  RawClient busy(server->Port());
  ASSERT_TRUE(busy.Send(Get(server->Port(), "/")));
  RawClient idle(server->Port());  // connected, no request yet: closed by Shutdown
  // Shutdown closes connections that are still reading a request. Waiting until the handler has
  // been entered makes sure that this one counts as running.
  entered.get_future().wait();

  EXPECT_TRUE(server->Shutdown(Grace(10s)).has_value());
  auto reply = busy.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "finished");
  EXPECT_EQ(reply->headers.Get("Connection"), "close");
  EXPECT_TRUE(busy.WaitClosed());
  EXPECT_TRUE(idle.WaitClosed());

  RawClient late(server->Port());  // nobody listens any more
  // Failure at any of the three stages is accepted: no connection, no send or no reply.
  EXPECT_FALSE(late.connected() && late.Send(Get(server->Port(), "/")) && late.ReadReply());
}

TEST(HttpServerShutdown, EndsHandlersWhenTheGracePeriodPassesAndIsIdempotent) {
  std::promise<void> entered;
  std::promise<std::string> seen;
  auto server = StartServer([&](const Context& ctx, const HttpRequest&, HttpResponder& res) {
    entered.set_value();
    // Shutdown's 50 ms are the first thing to end this wait, since `write_timeout` is 5 s.
    ctx.Wait();  // a long poll that only ends with its context
    seen.set_value(ctx.Err().error().code());
    res.Send(200, "text/plain", "too late");
  });
  ASSERT_TRUE(server);
  RawClient client(server->Port());
  ASSERT_TRUE(client.Send(Get(server->Port(), "/poll")));
  entered.get_future().wait();

  // The two codes differ on purpose. Shutdown returns the error of its own context, whose deadline
  // passed, while the handler's context is ended by a cancellation and says so.
  EXPECT_EQ(CodeOf(server->Shutdown(Grace(50ms))), kContextDeadlineExceeded);
  EXPECT_EQ(seen.get_future().get(), kContextCanceled);
  EXPECT_TRUE(client.WaitClosed());
  // The fresh context still has a second left, yet the stored result of the first call is
  // returned.
  EXPECT_EQ(CodeOf(server->Shutdown(Grace(1s))), kContextDeadlineExceeded);  // same result
  EXPECT_EQ(CodeOf(server->Serve([](const Context&, const HttpRequest&, HttpResponder&) {})),
            kHttpServerClosed);
}

TEST(HttpServerShutdown, IsRefusedFromInsideAHandler) {
  HttpServer* self = nullptr;
  std::promise<std::string> code;
  auto server = StartServer([&](const Context&, const HttpRequest&, HttpResponder& res) {
    // Shutdown waits for all handlers to return, including the one calling it, so going ahead
    // would block for good. It must refuse and leave the server working, which the normal reply
    // shows. `self` is set before the request is sent.
    code.set_value(CodeOf(self->Shutdown(Grace(1s))));
    res.Send(200, "text/plain", "still serving");
  });
  ASSERT_TRUE(server);
  self = server.get();
  RawClient client(server->Port());
  ASSERT_TRUE(client.Send(Get(server->Port(), "/")));
  auto reply = client.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "still serving");
  EXPECT_EQ(code.get_future().get(), kHttpShutdownFromHandler);
}

TEST(HttpServerShutdown, ManySequentialConnectionsLeaveNoThreadBehind) {
  HttpServerOptions options = ShortOptions();
  options.max_connections = 2;  // accepting pauses and resumes as connections end
  auto server = StartServer([](const Context&, const HttpRequest&,
                               HttpResponder& res) { res.Send(200, "text/plain", "ok"); },
                            options);
  ASSERT_TRUE(server);
  // Forty connections pass through two places, so the server has to give places back again and
  // again. "Connection: close" makes the server end each connection itself after the reply.
  for (int i = 0; i < 40; ++i) {
    RawClient client(server->Port());
    ASSERT_TRUE(client.Send(Get(server->Port(), "/", "Connection: close\r\n")));
    auto reply = client.ReadReply();
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(reply->status, 200);
    EXPECT_TRUE(client.WaitClosed());
  }
  // Each connection thread is joined shortly after its connection ends.
  for (int i = 0; i < 200 && server->ThreadsForTesting() != 0; ++i) {
    // The client can see the close slightly before the server has joined the thread, so this
    // polls, for at most 200 times 10 ms, or 2 s.
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(server->ThreadsForTesting(), 0u);
  EXPECT_TRUE(server->Shutdown(Grace(5s)).has_value());
  EXPECT_EQ(server->ThreadsForTesting(), 0u);
}

// A client that closes a kept-alive connection after its reply frees the connection's place at
// once, not when the idle time runs out: a client that opens a connection per request must not
// use up the server's connections.
TEST(HttpServer, AClosedKeptAliveConnectionFreesItsPlaceAtOnce) {
  HttpServerOptions options = ShortOptions();
  options.max_connections = 2;
  // Far beyond the client's 5 s receive limit, so a round that had to wait for the idle time-out
  // to free a place would fail.
  options.idle_timeout = 60s;
  auto server = StartServer([](const Context&, const HttpRequest&,
                               HttpResponder& res) { res.Send(200, "text/plain", "ok"); },
                            options);
  ASSERT_TRUE(server);
  for (int i = 0; i < 50; ++i) {
    // The destructor closes the socket at the end of each round without having announced it to the
    // server.
    RawClient client(server->Port());
    ASSERT_TRUE(client.Send(Get(server->Port(), "/")));
    auto reply = client.ReadReply();
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(reply->status, 200);
  }
  // The same with the platform's client, which opens a connection for each request.
  for (int i = 0; i < 50; ++i) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), 3s);
    auto reply =
        HttpDo(ctx,
               HttpClientRequest{.method = "POST",
                                 .url = "http://127.0.0.1:" + std::to_string(server->Port()) + "/x",
                                 .body = "{}"},
               {}, 1 << 20);
    cancel();
    ASSERT_TRUE(reply) << i << reply.error();
  }
}

// Options under which only the server's own room-making can free a place: no time-out would
// end an idle or slow connection while a test runs.
HttpServerOptions PatientOptions(std::size_t max_connections) {
  HttpServerOptions options;
  // These limits lie well beyond the client's 5 s receive limit. A reply or a close that a client
  // sees in time can therefore not come from one of them.
  options.header_timeout = 120s;
  options.read_timeout = 120s;
  options.idle_timeout = 120s;
  options.max_connections = max_connections;
  return options;
}

TEST(HttpServerCap, ConnectionsWithoutARequestCannotKeepARequestWaiting) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> blocked;
  auto server = StartServer(
      [&](const Context&, const HttpRequest& req, HttpResponder& res) {
        if (req.path == "/block") {
          blocked.set_value();
          released.wait();
        }
        res.Send(200, "text/plain", req.path);
      },
      PatientOptions(2));
  ASSERT_TRUE(server);
  const std::uint16_t port = server->Port();

  RawClient busy(port);  // handling: never closed to make room
  ASSERT_TRUE(busy.Send(Get(port, "/block")));
  // Now one of the two places is held by a request being handled, which must not be given up for a
  // newcomer.
  blocked.get_future().wait();
  RawClient slow(port);  // the cap is reached by a client that never finishes its head
  ASSERT_TRUE(slow.Send("GET /slow HTTP/1.1\r\nHost: 127.0.0.1"));

  // Both places are taken. No connection is waiting between requests, so the one with the
  // unfinished head has to go to let this client in.
  RawClient authorised(port);
  ASSERT_TRUE(authorised.Send(Get(port, "/now")));
  auto reply = authorised.ReadReply();  // within the client's 5 s guard, not a time-out's 120 s
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "/now");
  EXPECT_TRUE(slow.WaitClosed());

  // The blocked request gets its reply in the end, which shows that making room did not touch its
  // connection.
  release.set_value();
  auto late = busy.ReadReply();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->body, "/block");
}

TEST(HttpServerCap, IdleConnectionsBeyondHalfTheCapAreClosedOldestFirst) {
  auto server = StartServer([](const Context&, const HttpRequest& req,
                               HttpResponder& res) { res.Send(200, "text/plain", req.path); },
                            PatientOptions(4));
  ASSERT_TRUE(server);
  const std::uint16_t port = server->Port();
  // Two kept-alive connections after a request each, then a third that sends nothing: three
  // idle where two may wait, so the one idle longest goes.
  RawClient first(port);
  ASSERT_TRUE(first.Send(Get(port, "/1")));
  ASSERT_TRUE(first.ReadReply());
  RawClient second(port);
  ASSERT_TRUE(second.Send(Get(port, "/2")));
  ASSERT_TRUE(second.ReadReply());
  // With a cap of 4, half is 2, and this client is the third one without a request. A kept-alive
  // connection goes before a new one and the longest waiting goes first, so `first` is closed
  // although the cap itself is not reached.
  RawClient silent(port);
  EXPECT_TRUE(first.WaitClosed());
  // The others still serve.
  for (RawClient* c : {&second, &silent}) {
    ASSERT_TRUE(c->Send(Get(port, "/again")));
    auto reply = c->ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "/again");
  }
}

TEST(HttpServerCap, AThreadThatCannotStartIsAnErrorOfServe) {
  auto server = HttpServer::Listen("127.0.0.1:0", ShortOptions());
  ASSERT_TRUE(server);
  // Makes a thread start fail while Serve tries to start its I/O thread. The failure must come
  // back as an error code, and the server object must still be destroyed cleanly at the end of the
  // test.
  FailThreadStartsForTesting refuse(1);
  auto served = (*server)->Serve([](const Context&, const HttpRequest&, HttpResponder&) {});
  EXPECT_EQ(CodeOf(served), kHttpListenerFailed);
}

TEST(HttpServerShutdown, ClosesTheListeningSocketWhileTheServerObjectLives) {
  auto server = StartServer([](const Context&, const HttpRequest&, HttpResponder& res) {
    (void)res.Send(200, "text/plain", "ok");
  });
  ASSERT_TRUE(server);
  std::uint16_t port = server->Port();
  // The temporary client connects and closes within this statement, so the first round shuts down
  // a server that has just had a connection.
  ASSERT_TRUE(RawClient(port).connected());
  for (int round = 0; round < 20; ++round) {  // the close must not depend on thread timing
    ASSERT_TRUE(server->Shutdown(Grace(5s)).has_value());
    // Checked while the old server object still exists. It is destroyed by the assignment below,
    // so a refused connection here is the work of Shutdown and not of the destructor.
    EXPECT_FALSE(RawClient(port).connected());
    server = StartServer([](const Context&, const HttpRequest&, HttpResponder&) {});
    ASSERT_TRUE(server);
    port = server->Port();
  }
}

TEST(HttpServerShutdown, TheDestructorEndsEverythingAtOnce) {
  Ticker ticker;
  std::future<std::string> ended = ticker.ended.get_future();
  {
    // Locals are destroyed in reverse order, so the server goes first while the client is still
    // connected. The other way round, the client's close could end the stream and the destructor
    // would not be tested.
    std::unique_ptr<RawClient> client;  // outlives the server: the server ends the stream
    auto server = StartServer(ticker.Handler());
    ASSERT_TRUE(server);
    client = std::make_unique<RawClient>(server->Port());
    ASSERT_TRUE(client->Send(Get(server->Port(), "/stream")));
    ASSERT_TRUE(client->ReadUntil("data: 1\n\n"));
  }
  // The destructor waits for running handlers, so the result is there as soon as the scope has
  // ended.
  ASSERT_EQ(ended.wait_for(0s), std::future_status::ready);
}

// A stream handler that writes `piece` until a write fails or `length` passes, recording how the
// stream ended and when its last write succeeded.
struct Flood {
  // The server's send buffer is 128 KiB, so a few pieces of 64 KiB fill it and the client's
  // receive buffer when nobody reads; the next Write then blocks.
  std::string piece = std::string(64 * 1024, 'x');
  Clock::duration length = Clock::duration::max();
  std::promise<std::string> ended;  // "" when the handler stopped by itself
  std::atomic<Clock::rep> last_ok{0};
  std::atomic<Clock::rep> failed_at{0};
  std::atomic<Clock::rep> longest_write{0};  // the longest a successful Write was blocked
  std::atomic<bool> ctx_ended{false};

  HttpHandler Handler() {
    return [this](const Context& ctx, const HttpRequest&, HttpResponder& res) {
      std::string why;
      const Clock::time_point start = Clock::now();
      if (auto started = res.StartStream(200, "application/octet-stream"); !started) {
        why = started.error().code();
      }
      // Compares the elapsed time with `length` instead of computing an end time, because `start`
      // plus the default maximum would overflow.
      while (why.empty() && Clock::now() - start < length) {
        const Clock::time_point before = Clock::now();
        if (auto wrote = res.Write(piece); !wrote) {
          failed_at = Clock::now().time_since_epoch().count();
          why = wrote.error().code();
        } else {
          last_ok = Clock::now().time_since_epoch().count();
          // Reading and then storing is enough here, since the handler's thread is the one writer
          // of this value.
          longest_write = std::max(longest_write.load(), (Clock::now() - before).count());
        }
      }
      // Returns early when the context ends, as after a stall; on a healthy connection it waits
      // the full second and gives false. The value is stored before the promise is set, so a test
      // that has the result sees the final one. It also delays the end of a healthy stream by a
      // second, as the server sends the last chunk after the handler returns.
      ctx_ended = ctx.WaitFor(1s);
      ended.set_value(why);
    };
  }
  // The time between the last Write that succeeded and the one that failed, which covers the whole
  // blocked call. It has a meaning only after both have happened.
  Clock::duration Stalled() const {
    return Clock::duration(failed_at.load()) - Clock::duration(last_ok.load());
  }
};

TEST(HttpServerStream, AClientThatStopsReadingIsDroppedOnceOneWriteStallsForTheStallTime) {
  HttpServerOptions options = ShortOptions();
  options.write_timeout = 60s;  // far away: only the stall time can end this stream
  options.stall_timeout = 300ms;
  Flood flood;
  auto server = StartServer(flood.Handler(), options);
  ASSERT_TRUE(server);
  RawClient client(server->Port());
  ASSERT_TRUE(client.Send(Get(server->Port(), "/download")));  // and never reads

  auto ended = flood.ended.get_future();
  ASSERT_EQ(ended.wait_for(10s), std::future_status::ready) << "the stalled stream was not cut";
  EXPECT_EQ(ended.get(), kHttpWriteStalled);
  EXPECT_TRUE(flood.ctx_ended.load());  // the handler's Context ended with the connection
  // `last_ok` is taken before the failing Write starts, so the measured time cannot be shorter
  // than the stall limit. The upper bound leaves room for a slow machine and is still far from the
  // 60 s of `write_timeout`.
  EXPECT_GE(flood.Stalled(), 300ms);
  EXPECT_LT(flood.Stalled(), 3s);
  // The client first has to drain what was sent before the cut; the end of the connection comes
  // after those bytes.
  EXPECT_TRUE(client.WaitClosed());
}

TEST(HttpServerStream, ASlowButFlowingStreamLongerThanTheStallTimeIsNotCut) {
  HttpServerOptions options = ShortOptions();
  // Zero switches this limit off, so the stall limit is the one that could cut the reply.
  options.write_timeout = Clock::duration::zero();  // the stream's length is not limited
  options.stall_timeout = 500ms;
  Flood flood;
  flood.length = 1500ms;  // three stall times, with writes blocked by the slow reader
  auto server = StartServer(flood.Handler(), options);
  ASSERT_TRUE(server);
  RawClient client(server->Port(), 64 * 1024);
  ASSERT_TRUE(client.Send(Get(server->Port(), "/download")));
  // 32 KiB every 10 ms: slower than the handler writes, so its writes block, each for much less
  // than the stall time (the small receive buffer opens the window in small steps).
  EXPECT_TRUE(client.ReadSlowlyUntilEnd("\r\n0\r\n\r\n", 32 * 1024, 10ms))
      << client.buffered().size() << " bytes read";

  auto ended = flood.ended.get_future();
  ASSERT_EQ(ended.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(ended.get(), "") << "longest write " << flood.longest_write.load() / 1000000 << " ms";
  // The context was still alive a second after the last write, so the connection survived the
  // whole slow transfer.
  EXPECT_FALSE(flood.ctx_ended.load());
  // The reader held the writes up, each for less than the stall time.
  EXPECT_GT(Clock::duration(flood.longest_write.load()), 5ms);
}

// --- Conventions of the local services -------------------------------------------------------

// The way the relay and the workbench compose the helpers, end to end.
TEST(HttpConventions, ALocalServiceRefusesWrongHostsAndOriginsAndSetsSecurityHeaders) {
  // StartServer does not fit here: the handler compares against the server's own address, which is
  // known after Listen and has to be in place before Serve.
  auto listening = HttpServer::Listen("127.0.0.1:0", ShortOptions());
  ASSERT_TRUE(listening.has_value());
  std::unique_ptr<HttpServer> server = std::move(*listening);
  const std::string base = server->Address();
  auto served = server->Serve([&](const Context&, const HttpRequest& req, HttpResponder& res) {
    // Set before the checks, so the refusals carry these fields too; the loop below expects them
    // in all the cases.
    SetSecurityHeaders(res.Header(), "default-src 'none'; script-src 'self'");
    if (!HostAllowed(req, {base})) {
      res.Send(403, "text/plain; charset=utf-8", "invalid_host\n");
    } else if (!OriginAllowed(req, {"http://" + base}, AbsentOrigin::kRefuse)) {
      res.Send(403, "text/plain; charset=utf-8", "invalid_origin\n");
    } else {
      res.Send(200, "text/plain; charset=utf-8", "ok\n");
    }
  });
  ASSERT_TRUE(served.has_value());
  std::string port = std::to_string(server->Port());
  struct Case {
    std::string request;
    std::string body;
  };
  // The host is compared as written, so localhost is refused although it names the same machine. A
  // missing Origin is accepted for the GET and refused for the POST.
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1\r\nHost: " + base + "\r\n\r\n", "ok\n"},
      {"GET / HTTP/1.1\r\nHost: localhost:" + port + "\r\n\r\n", "invalid_host\n"},
      {"POST /view HTTP/1.1\r\nHost: " + base + "\r\nOrigin: http://" + base +
           "\r\nContent-Length: 2\r\n\r\n{}",
       "ok\n"},
      {"POST /view HTTP/1.1\r\nHost: " + base + "\r\nContent-Length: 2\r\n\r\n{}",
       "invalid_origin\n"},
      {"POST /view HTTP/1.1\r\nHost: " + base +
           "\r\nOrigin: http://evil.example\r\nContent-Length: 2\r\n\r\n{}",
       "invalid_origin\n"},
  };
  for (const Case& c : cases) {
    RawClient client(server->Port());
    ASSERT_TRUE(client.Send(c.request));
    auto reply = client.ReadReply();
    ASSERT_TRUE(reply) << c.request;
    EXPECT_EQ(reply->body, c.body) << c.request;
    EXPECT_EQ(reply->status, c.body == "ok\n" ? 200 : 403);
    EXPECT_EQ(reply->headers.Get("Cache-Control"), "no-store");
    EXPECT_EQ(reply->headers.Get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(reply->headers.Get("X-Frame-Options"), "DENY");
    EXPECT_EQ(reply->headers.Get("Content-Security-Policy"),
              "default-src 'none'; script-src 'self'");
  }
}

TEST(HttpHeaders, LookUpCookiesAndMediaTypes) {
  // The field names differ in case yet both count as Cookie fields. The space inside "tok en"
  // belongs to the value, and the one before the semicolon is trimmed. For a name that occurs
  // twice, CookieValue gives the first value and CookieValues gives both in order.
  HttpHeaders headers = {{"Cookie", "a=1; relay_session=tok en ; b=2"},
                         {"cookie", "relay_session=second"}};
  EXPECT_EQ(CookieValue(headers, "relay_session"), "tok en");
  EXPECT_EQ(CookieValue(headers, "b"), "2");
  EXPECT_EQ(CookieValue(headers, "Relay_session"), std::nullopt);  // names are exact
  EXPECT_EQ(CookieValue(headers, "missing"), std::nullopt);
  EXPECT_EQ(CookieValue(HttpHeaders{}, "a"), std::nullopt);
  EXPECT_EQ(CookieValues(headers, "relay_session"), (std::vector<std::string>{"tok en", "second"}));
  EXPECT_EQ(CookieValues(headers, "missing"), std::vector<std::string>{});

  // Parameters after the semicolon are dropped and the type is put in lower case, so callers can
  // compare it with a plain string.
  EXPECT_EQ(MediaType("Application/JSON; charset=utf-8"), "application/json");
  EXPECT_EQ(MediaType(" text/plain "), "text/plain");
  EXPECT_EQ(MediaType(""), "");

  EXPECT_TRUE(ValidHeaderName("X-Workbench-Token"));
  EXPECT_FALSE(ValidHeaderName("Bad Name"));
  EXPECT_FALSE(ValidHeaderName(""));
  EXPECT_TRUE(ValidHeaderValue("a\tb; c=\"d\""));
  EXPECT_FALSE(ValidHeaderValue("a\nb"));
  // The explicit length of 3 keeps the NUL in the string. Built from the literal alone it would
  // end at the NUL and be just "a", which is a valid value.
  EXPECT_FALSE(ValidHeaderValue(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace vantorra::platform
