// Test-only helpers shared by the runner package's tests: a scripted loopback HTTP server that
// records what it was sent, a private temporary directory, and a fixture around the fake browser
// bridge. Not linked into the library.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/http_server.h"
#include "internal/runner/bridge_client.h"
#include "internal/runner/client.h"
#include "internal/testing/fake_bridge.h"
#include "internal/testing/temp_dir.h"

namespace vantorra::runner::testing {

using platform::HttpHandler;
using platform::HttpRequest;
using platform::HttpResponder;

// A loopback server on 127.0.0.1 with a port of its own. Every request is recorded before the
// handler runs; the handler runs on the connection's thread. Shut down by the destructor.
class TestServer {
 public:
  explicit TestServer(HttpHandler handler, platform::HttpServerOptions options = {})
      : handler_(std::move(handler)) {
    auto server = platform::HttpServer::Listen("127.0.0.1:0", std::move(options));
    if (!server) {
      ADD_FAILURE() << "listen: " << server.error();
      return;
    }
    server_ = std::move(*server);
    auto served =
        server_->Serve([this](const Context& ctx, const HttpRequest& req, HttpResponder& res) {
          {
            std::lock_guard lock(mu_);
            requests_.push_back(req);
          }
          handler_(ctx, req, res);
        });
    if (!served) ADD_FAILURE() << "serve: " << served.error();
  }
  ~TestServer() {
    if (server_) (void)server_->Shutdown(Context::Background());
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t Port() const { return server_ ? server_->Port() : 0; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(Port()); }

  std::vector<HttpRequest> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::size_t RequestCount() const {
    std::lock_guard lock(mu_);
    return requests_.size();
  }

 private:
  HttpHandler handler_;
  std::unique_ptr<platform::HttpServer> server_;
  mutable std::mutex mu_;
  std::vector<HttpRequest> requests_;  // guarded by mu_
};

// A handler that answers every request with the same status and JSON body.
inline HttpHandler Reply(int status, std::string body) {
  return [status, body = std::move(body)](const Context&, const HttpRequest&, HttpResponder& res) {
    (void)res.Send(status, "application/json", body);
  };
}

// A handler that streams `chunks` as one text/event-stream reply, each chunk in its own write.
inline HttpHandler StreamChunks(std::vector<std::string> chunks) {
  return [chunks = std::move(chunks)](const Context&, const HttpRequest&, HttpResponder& res) {
    if (!res.StartStream(200, "text/event-stream")) return;
    for (const std::string& chunk : chunks) {
      if (!res.Write(chunk)) return;
    }
  };
}

// A bridge transport for `base`; fails the test when the address is refused.
inline Client BridgeTransport(const std::string& base, const std::string& token = "tok") {
  Result<Client> client = NewClient(base, token, /*bridge=*/true);
  EXPECT_TRUE(client.has_value()) << base;
  return client ? *client : Client{};
}

// The bridge client over BridgeTransport(base, token).
inline runner::BridgeClient Bridge(const std::string& base, const std::string& token = "tok") {
  return runner::BridgeClient(BridgeTransport(base, token));
}

// The shared temporary directory of the tests (internal/testing/temp_dir.h).
using vantorra::testing::TempDir;

// The bridge session "s-1" of account 101, active, at `url`, with the passing boundary.
inline vantorra::testing::BridgeSession ActiveBridgeSession(std::string url,
                                                            std::string upload_directory = {}) {
  return vantorra::testing::BridgeSession{.ID = "s-1",
                                          .Account = 101,
                                          .URL = std::move(url),
                                          .UploadDirectory = std::move(upload_directory),
                                          .AllowedScripts = {},
                                          .Statuses = {"active"}};
}

// A fixture with a started fake bridge and a bridge client holding its token. A subclass's
// SetUp calls this one first and returns when it failed.
class FakeBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bridge_.Start());
    Result<Client> c = NewClient(bridge_.BaseUrl(),
                                 std::string(vantorra::testing::FakeBridge::kDefaultToken), true);
    ASSERT_TRUE(c) << c.error();
    client_ = runner::BridgeClient(*c);
  }

  vantorra::testing::FakeBridge bridge_;
  runner::BridgeClient client_;
  Context ctx_ = Context::Background();
};

}  // namespace vantorra::runner::testing
