#include "internal/chromium/connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace vantorra::chromium {
namespace {

using namespace std::chrono_literals;

// Records what the connection hands its listener.
class RecordingListener : public EventListener {
 public:
  void OnEvent(const Event& event) override {
    std::lock_guard lock(mu_);
    events_.push_back(event.session + " " + event.method);
  }
  void OnClosed() override {
    std::lock_guard lock(mu_);
    ++closed_;
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  int closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> events_;
  int closed_ = 0;
};

// The browser's end of the pipe, played by the test: reads whole messages, writes raw bytes.
class FakeBrowser {
 public:
  explicit FakeBrowser(std::unique_ptr<PipeStream> pipe) : pipe_(std::move(pipe)) {}

  // The next message the connection sent, parsed.
  json::Value Receive() {
    for (;;) {
      if (std::size_t end = buffer_.find('\0'); end != std::string::npos) {
        auto parsed = json::Parse(std::string_view(buffer_).substr(0, end));
        buffer_.erase(0, end + 1);
        EXPECT_TRUE(parsed);
        return parsed ? *parsed : json::Value();
      }
      char chunk[4096];
      auto n = pipe_->Read(chunk, sizeof chunk);
      if (!n || *n == 0) return json::Value();
      buffer_.append(chunk, *n);
    }
  }
  void Send(std::string_view text) { ASSERT_TRUE(pipe_->Write(text)); }
  void Close() { pipe_.reset(); }

 private:
  std::unique_ptr<PipeStream> pipe_;
  std::string buffer_;
};

std::int64_t IdOf(const json::Value& message) {
  const json::Value* id = message.Find("id");
  return id ? id->AsInt() : -1;
}

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pair = PipeStreamPair();
    ASSERT_TRUE(pair);
    ours_ = std::move(pair->first);
    browser_ = std::make_unique<FakeBrowser>(std::move(pair->second));
    cdp_ = std::make_unique<Connection>(*ours_, listener_);
    cdp_->Start();
  }

  std::unique_ptr<PipeStream> ours_;
  std::unique_ptr<FakeBrowser> browser_;
  RecordingListener listener_;
  std::unique_ptr<Connection> cdp_;
};

TEST_F(ConnectionTest, RepliesFindTheirCallsByIdAndEventsKeepTheirOrder) {
  Result<json::Value> first;
  Result<json::Value> second;
  std::thread a([&] {
    first = cdp_->Call(Context::Background(), "Page.navigate",
                       json::Object{{"url", json::Value("https://a.example/")}}, "S1");
  });
  json::Value m1 = browser_->Receive();
  std::thread b([&] { second = cdp_->Call(Context::Background(), "Browser.getVersion"); });
  json::Value m2 = browser_->Receive();

  EXPECT_EQ(m1.Find("method")->AsString(), "Page.navigate");
  EXPECT_EQ(m1.Find("sessionId")->AsString(), "S1");
  EXPECT_EQ(m1.Find("params")->Find("url")->AsString(), "https://a.example/");
  EXPECT_EQ(m2.Find("sessionId"), nullptr);
  EXPECT_EQ(*m2.Find("params"), json::Value(json::Object{}));

  // Replies in the other order, the second one split over several writes, events between.
  std::string reply2 =
      R"({"id":)" + std::to_string(IdOf(m2)) + R"(,"result":{"product":"Chrome"}})" + '\0';
  browser_->Send(std::string(R"({"method":"Target.targetCreated","params":{}})") + '\0');
  browser_->Send(reply2.substr(0, 5));
  browser_->Send(reply2.substr(5));
  browser_->Send(std::string(R"({"method":"Page.loadEventFired","sessionId":"S1"})") + '\0' +
                 "not json" + '\0' + R"({"id":)" + std::to_string(IdOf(m1)) +
                 R"(,"result":{"loaderId":"L1"}})" + '\0');
  a.join();
  b.join();

  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(first->Find("loaderId")->AsString(), "L1");
  EXPECT_EQ(second->Find("product")->AsString(), "Chrome");
  cdp_->Shutdown();
  EXPECT_THAT(listener_.events(),
              ::testing::ElementsAre(" Target.targetCreated", "S1 Page.loadEventFired"));
}

TEST_F(ConnectionTest, AnErrorReplyIsARefusalWithTheBrowsersMessage) {
  std::thread peer([&] {
    json::Value m = browser_->Receive();
    browser_->Send(R"({"id":)" + std::to_string(IdOf(m)) +
                   R"(,"error":{"code":-32000,"message":"No target with given id"}})" + '\0');
  });
  Result<json::Value> r = cdp_->Call(Context::Background(), "Target.attachToTarget");
  peer.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kCommandFailed);
  EXPECT_EQ(r.error().detail(), "No target with given id");
}

TEST_F(ConnectionTest, APipeThatEndsFailsPendingAndLaterCalls) {
  std::thread peer([&] {
    browser_->Receive();
    browser_->Close();  // the browser dies without replying
  });
  Result<json::Value> r = cdp_->Call(Context::Background(), "Runtime.evaluate");
  peer.join();
  EXPECT_EQ(CodeOf(r), kBrowserClosed);
  EXPECT_TRUE(cdp_->Closed());
  EXPECT_EQ(CodeOf(cdp_->Call(Context::Background(), "Browser.getVersion")), kBrowserClosed);
  EXPECT_EQ(CodeOf(cdp_->Post("Browser.getVersion")), kBrowserClosed);
  cdp_->Shutdown();
  cdp_->Shutdown();
  EXPECT_EQ(listener_.closed(), 1);
}

TEST_F(ConnectionTest, ACallEndsWithItsContextAndItsLateReplyIsDropped) {
  auto [ctx, cancel] = platform::WithTimeout(Context::Background(), 30ms);
  Result<json::Value> r = cdp_->Call(ctx, "Runtime.evaluate");
  EXPECT_EQ(CodeOf(r), platform::kContextDeadlineExceeded);
  json::Value late = browser_->Receive();

  std::thread peer([&] {
    browser_->Send(R"({"id":)" + std::to_string(IdOf(late)) + R"(,"result":{"late":true}})" + '\0');
    json::Value next = browser_->Receive();
    browser_->Send(R"({"id":)" + std::to_string(IdOf(next)) + R"(,"result":{"late":false}})" +
                   '\0');
  });
  Result<json::Value> next = cdp_->Call(Context::Background(), "Runtime.evaluate");
  peer.join();
  ASSERT_TRUE(next) << next.error();
  EXPECT_FALSE(next->Find("late")->AsBool());
}

TEST_F(ConnectionTest, ShutdownFailsAWaitingCall) {
  Result<json::Value> r;
  std::thread caller([&] { r = cdp_->Call(Context::Background(), "Runtime.evaluate"); });
  browser_->Receive();  // the call is pending now
  cdp_->Shutdown();
  caller.join();
  EXPECT_EQ(CodeOf(r), kBrowserClosed);
  EXPECT_EQ(listener_.closed(), 1);
}

}  // namespace
}  // namespace vantorra::chromium
