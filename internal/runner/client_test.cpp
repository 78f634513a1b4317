#include "internal/runner/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/log.h"
#include "internal/runner/bridge_client.h"
#include "internal/runner/config.h"
#include "internal/runner/test_support.h"
#include "internal/testing/loopback_tcp.h"

namespace vantorra::runner {
namespace {

using namespace std::chrono_literals;
using platform::CodeOf;
using platform::HttpRequest;
using platform::HttpResponder;
using testing::BridgeTransport;
using testing::Reply;
using testing::TempDir;
using testing::TestServer;
using vantorra::testing::ClosedPort;
using vantorra::testing::RawReplyServer;

// A small record sent and read by the tests.
struct Probe {
  std::string Name{};
  std::int64_t Count = 0;
};
constexpr auto jsonFields(json::Tag<Probe>) {
  return json::Fields(json::Field{"name", &Probe::Name}, json::Field{"count", &Probe::Count});
}

std::string Header(const HttpRequest& req, std::string_view name) {
  std::optional<std::string_view> value = req.headers.Get(name);
  return value ? std::string(*value) : "<absent>";
}

struct AddressCase {
  std::string base;
  bool bridge;
  std::string want;  // "" for accepted
};

TEST(NewClient, AppliesTheAddressRulesInOrder) {
  const std::vector<AddressCase> cases = {
      {"http://127.0.0.1:8080", true, ""},
      {"http://127.0.0.1", true, ""},
      {"HTTP://127.0.0.1:9", true, ""},
      {"http://localhost:8080", true, "bridge_must_be_loopback"},
      {"http://127.0.0.2:8080", true, "bridge_must_be_loopback"},
      {"http://127.1:8080", true, "bridge_must_be_loopback"},
      {"http://[::1]:8080", true, "bridge_must_be_loopback"},
      {"https://127.0.0.1:8080", true, "bridge_must_be_loopback"},
      {"ftp://127.0.0.1:8080", true, "bridge_must_be_loopback"},
      {"http://127.0.0.1:8080/", true, "endpoint_invalid"},
      {"http://localhost:8080/", true, "endpoint_invalid"},
      {"http://127.0.0.1:8080/v1", true, "endpoint_invalid"},
      {"http://user@127.0.0.1:8080", true, "endpoint_invalid"},
      {"http://@127.0.0.1:8080", true, "endpoint_invalid"},
      {"http://127.0.0.1:8080?x=1", true, "endpoint_invalid"},
      {"http://127.0.0.1:8080?", true, "endpoint_invalid"},
      {"http://127.0.0.1:8080#top", true, "endpoint_invalid"},
      {"127.0.0.1:8080", true, "endpoint_invalid"},
      {"", true, "endpoint_invalid"},
      {"https://cp.example.com", false, ""},
      {"https://cp.example.com:8443", false, ""},
      {"http://127.0.0.1:18080", false, ""},
      {"http://127.0.0.1", false, ""},
      {"https://cp.example.com/", false, "endpoint_invalid"},
      {"https://cp.example.com/api", false, "endpoint_invalid"},
      {"https://runner:secret@cp.example.com", false, "endpoint_invalid"},
      {"https://cp.example.com#x", false, "endpoint_invalid"},
      {"not a url", false, "endpoint_invalid"},
      {"http://cp.example.com", false, "control_plane_tls_required"},
      {"http://localhost:18080", false, "control_plane_tls_required"},
      {"http://[::1]:18080", false, "control_plane_tls_required"},
      {"ftp://cp.example.com", false, "control_plane_tls_required"},
  };
  for (const AddressCase& c : cases) {
    Result<Client> client = NewClient(c.base, "tok", c.bridge);
    EXPECT_EQ(CodeOf(client), c.want) << c.base << (c.bridge ? " (bridge)" : " (control plane)");
  }
}

TEST(NewClient, KeepsBaseAndTokenWithTheTwentySecondLimit) {
  Result<Client> client = NewClient("https://cp.example.com", "tok", false);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->Base, "https://cp.example.com");
  EXPECT_EQ(client->Token, "tok");
  EXPECT_EQ(client->HTTP.timeout, std::chrono::seconds(20));
  EXPECT_EQ(client->source, nullptr);
}

TEST(Call, SendsTheThreeHeadersAndTheCanonicalBodyOnEveryRequest) {
  TestServer server(Reply(200, R"({"NAME":"back","count":7,"unknown":[1]})"));
  Client client = BridgeTransport(server.Base(), "secret-token");
  auto ctx = Context::Background();

  Probe request{.Name = "a<b", .Count = 3};
  Probe reply;
  ASSERT_TRUE(client.Call(ctx, "GET", "/v1/manifest", nullptr, nullptr));
  ASSERT_TRUE(client.Call(ctx, "POST", "/v1/sessions/s1/close", &request, &reply));
  ASSERT_TRUE(client.Call(ctx, "POST", "/v1/sessions/s1/recording/stop", nullptr, nullptr));
  EXPECT_EQ(reply.Name, "back");
  EXPECT_EQ(reply.Count, 7);

  std::vector<HttpRequest> seen = server.Requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const HttpRequest& req : seen) {
    EXPECT_EQ(Header(req, "Authorization"), "Bearer secret-token") << req.target;
    EXPECT_EQ(Header(req, "Content-Type"), "application/json") << req.target;
    EXPECT_EQ(Header(req, "User-Agent"), "Vantorra-Runner/2.0") << req.target;
  }
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/v1/manifest");
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].body, R"({"name":"a\u003cb","count":3})");
  EXPECT_EQ(seen[2].body, "");
}

TEST(Call, SendsTheBearerHeaderEvenWithAnEmptyToken) {
  TestServer server(Reply(200, "{}"));
  Client client = BridgeTransport(server.Base(), "");
  ASSERT_TRUE(client.Call(Context::Background(), "GET", "/v1/sessions", nullptr, nullptr));
  std::vector<HttpRequest> seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  // The server may drop the blank after "Bearer"; the field itself must be there.
  EXPECT_EQ(Header(seen[0], "Authorization").substr(0, 6), "Bearer");
}

struct StatusCase {
  int status;
  std::string body;
  std::string want;
};

TEST(Call, TurnsRefusalsIntoStatusErrors) {
  const std::vector<StatusCase> cases = {
      {404, R"({"code":"not_found"})", "not_found"},
      {409, R"({"error":"session_not_ready: profile still starting"})", "session_not_ready"},
      {409, R"({"error":"Session not ready: later"})", "remote_status_409"},
      {409, R"({"error":{"code":"conflict"}})", "conflict"},
      {400, R"({"code":"runner_manifest_invalid","error":"invalid_json"})",
       "runner_manifest_invalid"},
      {500, "", "remote_status_500"},
      {503, "<html>busy</html>", "remote_status_503"},
      {300, "{}", "remote_status_300"},
      // A code that is not code text is not taken: the caller's line never carries it.
      {401, R"({"code":"Bearer secret-token-123"})", "remote_status_401"},
      {409, R"({"error":{"code":")" + std::string(1024, 'a') + R"("}})", "remote_status_409"},
  };
  for (const StatusCase& c : cases) {
    TestServer server(Reply(c.status, c.body));
    Client client = BridgeTransport(server.Base());
    Probe reply;
    Result<void> r = client.Call(Context::Background(), "GET", "/v1/x", nullptr, &reply);
    ASSERT_FALSE(r) << c.status << " " << c.body;
    EXPECT_EQ(r.error().code(), c.want) << c.body;
    EXPECT_EQ(r.error().status(), c.status) << c.body;
  }
}

TEST(Call, RefusesRepliesThatDoNotFitTheReplyRecord) {
  for (std::string body : {"not json", R"({"count":"three"})", "", R"({"count":1} {})", "[1]"}) {
    TestServer server(Reply(200, body));
    Client client = BridgeTransport(server.Base());
    Probe reply;
    EXPECT_EQ(CodeOf(client.Call(Context::Background(), "GET", "/v1/x", nullptr, &reply)),
              "response_invalid")
        << body;
    // Without a reply record the body is not looked at.
    EXPECT_TRUE(client.Call(Context::Background(), "GET", "/v1/x", nullptr, nullptr)) << body;
  }
}

TEST(Call, AcceptsEightMebibytesAndRefusesOneByteMore) {
  for (std::size_t size : {kMaxReplyBytes, kMaxReplyBytes + 1}) {
    std::string body = "\"" + std::string(size - 2, 'x') + "\"";
    TestServer server(Reply(200, body));
    Client client = BridgeTransport(server.Base());
    json::Value reply;
    Result<void> r = client.Call(Context::Background(), "GET", "/v1/big", nullptr, &reply);
    if (size == kMaxReplyBytes) {
      ASSERT_TRUE(r) << r.error();
      ASSERT_TRUE(reply.IsString());
      EXPECT_EQ(reply.AsString().size(), size - 2);
    } else {
      EXPECT_EQ(CodeOf(r), "result_size_exceeded");
    }
  }
}

TEST(Call, ReportsABodyCutShortAsResultSizeExceeded) {
  // The server's write limit cuts the reply after its head and a part of its body.
  platform::HttpServerOptions options;
  options.write_timeout = 200ms;
  TestServer server(
      [](const Context& ctx, const HttpRequest&, HttpResponder& res) {
        if (res.StartStream(200, "application/json") && res.Write("{\"name\":")) ctx.WaitFor(5s);
      },
      options);
  Client client = BridgeTransport(server.Base());
  EXPECT_EQ(CodeOf(client.Call(Context::Background(), "GET", "/v1/x", nullptr, nullptr)),
            "result_size_exceeded");
}

TEST(Call, RefusesARedirectAsBridgeUnavailable) {
  TestServer target(Reply(200, "{}"));
  TestServer server([&](const Context&, const HttpRequest&, HttpResponder& res) {
    res.Header().Set("Location", target.Base() + "/v1/manifest");
    (void)res.Send(302, "text/plain", "moved");
  });
  Client client = BridgeTransport(server.Base());
  EXPECT_EQ(CodeOf(client.Call(Context::Background(), "GET", "/v1/manifest", nullptr, nullptr)),
            "bridge_unavailable");
  EXPECT_EQ(target.RequestCount(), 0u);
}

TEST(Call, ReportsTransportFailuresAsBridgeUnavailableForBothClients) {
  ClosedPort closed;
  const std::string base = closed.Base();
  for (bool bridge : {true, false}) {
    Result<Client> client = NewClient(base, "tok", bridge);
    ASSERT_TRUE(client);
    EXPECT_EQ(CodeOf(client->Call(Context::Background(), "GET", "/x", nullptr, nullptr)),
              "bridge_unavailable");
  }
}

TEST(Call, ReportsAReplyThatIsNotHttpAsBridgeUnavailableForBothClients) {
  // No reply was had: the bytes are no HTTP reply at all, or no valid head.
  for (std::string garbage :
       {"garbage bytes\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: zz\r\n\r\n"}) {
    SCOPED_TRACE(garbage);
    RawReplyServer server(garbage);
    for (bool bridge : {true, false}) {
      Result<Client> client = NewClient(server.Base(), "tok", bridge);
      ASSERT_TRUE(client);
      Probe reply;
      EXPECT_EQ(CodeOf(client->Call(Context::Background(), "POST", "/x", nullptr, &reply)),
                "bridge_unavailable");
    }
    EXPECT_EQ(server.Answered(), 2);
  }
}

TEST(Call, ReturnsPromptlyWhenItsContextEnds) {
  TestServer server([](const Context& ctx, const HttpRequest&, HttpResponder& res) {
    ctx.WaitFor(5s);  // hangs until the client goes away
    (void)res.Send(200, "application/json", "{}");
  });
  Client client = BridgeTransport(server.Base());
  client.HTTP.timeout = std::chrono::minutes(10);  // only the Context can end the call
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  std::thread canceller([&, cancel = cancel] {
    while (server.RequestCount() == 0)
      std::this_thread::sleep_for(1ms);
    cancel();
  });
  EXPECT_EQ(CodeOf(client.Call(ctx, "GET", "/v1/slow", nullptr, nullptr)), "bridge_unavailable");
  canceller.join();
}

TEST(Call, UsesThePerCallTimeoutWhenGiven) {
  TestServer server([](const Context& ctx, const HttpRequest&, HttpResponder& res) {
    ctx.WaitFor(150ms);
    (void)res.Send(200, "application/json", "{}");
  });
  Client client = BridgeTransport(server.Base());
  client.HTTP.timeout = 30ms;
  auto ctx = Context::Background();
  EXPECT_EQ(CodeOf(client.Call(ctx, "POST", "/v1/accounts/a/launch", nullptr, nullptr)),
            "bridge_unavailable");
  EXPECT_TRUE(client.Call(ctx, "POST", "/v1/accounts/a/launch", nullptr, nullptr,
                          CallOptions{.timeout = 10s}));
}

TEST(Call, RefusesUnsendableRequestsWithoutSending) {
  TestServer server(Reply(200, "{}"));
  Client client = BridgeTransport(server.Base());
  EXPECT_EQ(CodeOf(client.Call(Context::Background(), "GET", "/v1/a b", nullptr, nullptr)),
            "http_request_invalid");
  // The encoding error of the request record is returned as it is.
  Handoff beyond_year_9999{.Since = platform::Time::FromUnix(253402300800).value()};
  EXPECT_EQ(CodeOf(client.Call(Context::Background(), "POST", "/v1/x", &beyond_year_9999, nullptr)),
            "time_out_of_range");
  EXPECT_EQ(server.RequestCount(), 0u);
}

// --- The bridge client's one credential refresh ----------------------------------------------

// Answers 200 to "Bearer <good>" and 401 with `refusal` to anything else.
platform::HttpHandler AcceptOnly(std::string good, std::string refusal) {
  return [good = "Bearer " + good, refusal](const Context&, const HttpRequest& req,
                                            HttpResponder& res) {
    if (req.headers.Get("Authorization") == good) {
      (void)res.Send(200, "application/json", R"({"name":"ok"})");
    } else {
      (void)res.Send(401, "application/json", refusal);
    }
  };
}

// A bridge client whose credential source counts its loads and returns what `next` gives.
struct CountingSource {
  std::atomic<int> loads{0};
  Client client;

  CountingSource(const std::string& base, const std::string& token,
                 std::function<Result<Credentials>(int load)> next) {
    client = BridgeTransport(base, token);
    client.source = std::make_shared<CredentialSource>(
        Credentials{.Base = base, .Token = token},
        [this, next = std::move(next)] { return next(++loads); });
  }
};

TEST(CredentialRefresh, RetriesOnceWithTheReloadedTokenAfterA401) {
  TestServer server(AcceptOnly("new", R"({"error":"unauthorized"})"));
  CountingSource source(server.Base(), "old", [&](int) {
    return Result<Credentials>(Credentials{.Base = server.Base(), .Token = "new"});
  });
  Probe reply;
  ASSERT_TRUE(source.client.Call(Context::Background(), "GET", "/v1/manifest", nullptr, &reply));
  EXPECT_EQ(reply.Name, "ok");
  EXPECT_EQ(source.loads, 1);
  std::vector<HttpRequest> seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(Header(seen[0], "Authorization"), "Bearer old");
  EXPECT_EQ(Header(seen[1], "Authorization"), "Bearer new");
  EXPECT_EQ(source.client.Current().Token, "new");
}

TEST(CredentialRefresh, ReturnsThe401WhenTheFileIsUnchanged) {
  const std::vector<StatusCase> cases = {
      {401, R"({"error":"unauthorized"})", "unauthorized"},
      {401, R"({"message":"nope"})", "remote_status_401"},
  };
  for (const StatusCase& c : cases) {
    TestServer server(AcceptOnly("never", c.body));
    CountingSource source(server.Base(), "old", [&](int) {
      return Result<Credentials>(Credentials{.Base = server.Base(), .Token = "old"});
    });
    Result<void> r = source.client.Call(Context::Background(), "GET", "/v1/x", nullptr, nullptr);
    EXPECT_EQ(CodeOf(r), c.want);
    EXPECT_EQ(source.loads, 1);
    EXPECT_EQ(server.RequestCount(), 1u);
  }
}

TEST(CredentialRefresh, NeverMakesAThirdAttempt) {
  TestServer server(AcceptOnly("never", R"({"code":"unauthorized"})"));
  CountingSource source(server.Base(), "t0", [&](int load) {
    return Result<Credentials>(
        Credentials{.Base = server.Base(), .Token = "t" + std::to_string(load)});
  });
  EXPECT_EQ(CodeOf(source.client.Call(Context::Background(), "GET", "/v1/x", nullptr, nullptr)),
            "unauthorized");
  EXPECT_EQ(source.loads, 1);
  EXPECT_EQ(server.RequestCount(), 2u);
}

TEST(CredentialRefresh, LeavesOtherFailuresAlone) {
  TestServer server(Reply(500, R"({"code":"internal_error"})"));
  CountingSource source(server.Base(), "old", [&](int) {
    return Result<Credentials>(Credentials{.Base = server.Base(), .Token = "new"});
  });
  EXPECT_EQ(CodeOf(source.client.Call(Context::Background(), "GET", "/v1/x", nullptr, nullptr)),
            "internal_error");
  EXPECT_EQ(source.loads, 0);
  EXPECT_EQ(server.RequestCount(), 1u);
}

TEST(CredentialRefresh, AFailedLoadKeepsTheFirstReply) {
  TestServer server(AcceptOnly("new", R"({"code":"unauthorized"})"));
  CountingSource source(server.Base(), "old",
                        [](int) -> Result<Credentials> { return platform::Fail("x"); });
  EXPECT_EQ(CodeOf(source.client.Call(Context::Background(), "GET", "/v1/x", nullptr, nullptr)),
            "unauthorized");
  EXPECT_EQ(source.loads, 1);
  EXPECT_EQ(server.RequestCount(), 1u);
}

TEST(CredentialRefresh, ConcurrentCallersFailingWithTheSameTokenReloadOnce) {
  constexpr int kCallers = 6;
  std::mutex mu;
  std::condition_variable cv;
  int refused = 0;  // guarded by mu
  // Holds every old-token request until all callers have sent one, so that all of them fail
  // with the same old credentials before anyone refreshes.
  TestServer server([&](const Context&, const HttpRequest& req, HttpResponder& res) {
    if (req.headers.Get("Authorization") == "Bearer new") {
      (void)res.Send(200, "application/json", "{}");
      return;
    }
    std::unique_lock lock(mu);
    ++refused;
    cv.notify_all();
    cv.wait_for(lock, 5s, [&] { return refused >= kCallers; });
    lock.unlock();
    (void)res.Send(401, "application/json", R"({"code":"unauthorized"})");
  });
  CountingSource source(server.Base(), "old", [&](int) {
    return Result<Credentials>(Credentials{.Base = server.Base(), .Token = "new"});
  });

  std::vector<std::string> codes(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      codes[i] =
          CodeOf(source.client.Call(Context::Background(), "GET", "/v1/x", nullptr, nullptr));
    });
  }
  for (std::thread& t : callers)
    t.join();
  for (const std::string& code : codes)
    EXPECT_EQ(code, "");
  EXPECT_EQ(source.loads, 1);
  EXPECT_EQ(server.RequestCount(), 2u * kCallers);
}

TEST(CredentialRefresh, PicksUpABridgeThatMovedToANewPort) {
  TempDir dir;
  ClosedPort stale;
  const std::string path =
      dir.Write("agent-bridge.json", R"({"port":)" + stale.PortText() + R"(,"token":"stale"})");
  Result<Client> client = NewBridgeClient(path);
  ASSERT_TRUE(client) << client.error();
  ASSERT_NE(client->source, nullptr);

  // Unchanged file: the dial failure stands.
  EXPECT_EQ(CodeOf(client->Call(Context::Background(), "GET", "/v1/manifest", nullptr, nullptr)),
            "bridge_unavailable");

  TestServer moved(AcceptOnly("fresh", R"({"code":"unauthorized"})"));
  dir.Write("agent-bridge.json",
            R"({"port":)" + std::to_string(moved.Port()) + R"(,"token":"fresh"})");
  EXPECT_TRUE(client->Call(Context::Background(), "GET", "/v1/manifest", nullptr, nullptr));
  EXPECT_EQ(client->Current().Base, moved.Base());
  ASSERT_EQ(moved.RequestCount(), 1u);
  EXPECT_EQ(Header(moved.Requests()[0], "Authorization"), "Bearer fresh");
}

// What the client exposes of a failure is its Error: the code, the detail and the text made of
// both, which callers log. None of them may carry the bearer token or any part of a body, even
// when the service echoes them back; and the client itself logs nothing.
TEST(Call, NeverExposesTokensOrBodiesInErrorsOrLogs) {
  const std::string token = "Tok-Secret-7f3a";
  const std::string secret = "Body-Secret-9c1e";
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"a refusal whose code echoes the token", 401, R"({"code":"Bearer )" + token + R"("})",
       "remote_status_401"},
      {"a refusal whose error echoes the token", 403, R"({"error":")" + token + R"(: no"})",
       "remote_status_403"},
      {"a refusal with a note", 409, R"({"error":"conflict: )" + secret + " " + token + R"("})",
       "conflict"},
      {"a refusal that is not JSON", 500, "<html>" + secret + " " + token + "</html>",
       "remote_status_500"},
      {"a reply that is not JSON", 200, "not json " + secret, "response_invalid"},
      {"a reply of the wrong shape", 200,
       R"({"name":{")" + secret + R"(":")" + token + R"("},"count":")" + secret + R"("})",
       "response_invalid"},
      {"a reply over the size limit", 200,
       "\"" + secret + std::string(kMaxReplyBytes, 'x') + token + "\"", "result_size_exceeded"},
  };

  std::mutex mu;
  std::vector<std::string> lines;
  platform::SetLogSinkForTesting([&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  });
  std::vector<Error> errors;
  for (const Case& c : cases) {
    TestServer server(Reply(c.status, c.body));
    Client client = BridgeTransport(server.Base(), token);
    Probe request{.Name = secret};
    Probe reply;
    Result<void> r = client.Call(Context::Background(), "POST", "/v1/x", &request, &reply);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().code(), c.want) << c.name;
    errors.push_back(r.error());
  }
  {
    // No reply at all: bytes that are not HTTP, echoing the token and a body.
    RawReplyServer garbage("garbage " + token + " " + secret + "\r\n\r\n");
    Client client = BridgeTransport(garbage.Base(), token);
    Result<void> r = client.Call(Context::Background(), "GET", "/v1/x", nullptr, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "bridge_unavailable");
    errors.push_back(r.error());
  }
  {
    // A redirect towards an address holding the token.
    TestServer server([&](const Context&, const HttpRequest&, HttpResponder& res) {
      res.Header().Set("Location", "http://127.0.0.1:1/" + token);
      (void)res.Send(302, "text/plain", secret);
    });
    Client client = BridgeTransport(server.Base(), token);
    Result<void> r = client.Call(Context::Background(), "GET", "/v1/x", nullptr, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "bridge_unavailable");
    errors.push_back(r.error());
  }
  platform::SetLogSinkForTesting(nullptr);

  for (const Error& e : errors) {
    for (const std::string& text : {e.code(), e.detail(), e.ToString()}) {
      EXPECT_EQ(text.find("Secret"), std::string::npos) << text;
    }
  }
  EXPECT_TRUE(lines.empty()) << lines.front();
}

}  // namespace
}  // namespace vantorra::runner
