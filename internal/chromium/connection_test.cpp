#include "internal/chromium/connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "internal/platform/thread.h"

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
    ASSERT_TRUE(cdp_->Start());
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

// Nested `depth` arrays around a zero.
std::string Nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') + "0" +
         std::string(static_cast<std::size_t>(depth), ']');
}

TEST_F(ConnectionTest, AReplyTooDeepToParseFailsItsCallAtOnce) {
  // The call's own deadline is far off: only the unreadable reply can end it.
  auto [ctx, cancel] = platform::WithTimeout(Context::Background(), 60s);
  Result<json::Value> r;
  std::thread caller([&, ctx = ctx] { r = cdp_->Call(ctx, "Runtime.evaluate"); });
  json::Value m = browser_->Receive();
  browser_->Send(R"({"method":"Too.deep","params":)" + Nested(200) + "}" + '\0');
  browser_->Send(R"({"id":)" + std::to_string(IdOf(m)) + R"(,"result":{"value":)" + Nested(200) +
                 "}}" + '\0');
  caller.join();
  EXPECT_EQ(CodeOf(r), kReplyInvalid);
  EXPECT_FALSE(cdp_->Closed());  // the connection goes on

  std::thread peer([&] {
    json::Value next = browser_->Receive();
    browser_->Send(R"({"id":)" + std::to_string(IdOf(next)) + R"(,"result":{"ok":true}})" + '\0');
  });
  Result<json::Value> next = cdp_->Call(ctx, "Runtime.evaluate");
  peer.join();
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(next->Find("ok")->AsBool());
  cdp_->Shutdown();
  EXPECT_TRUE(listener_.events().empty());  // the unreadable event was skipped
}

TEST(TopLevelId, ReadsOnlyTheOutermostIdWithoutParsingTheRest) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> id;
  };
  const std::vector<Case> cases = {
      {R"({"id":7,"result":{}})", 7},
      {R"( { "result" : {"id":9,"x":[1,{"id":3}]} , "id" : 12 } )", 12},
      {R"({"s":"a \"id\":5 }","id":-4})", -4},
      {R"({"result":)" + Nested(10000) + R"(,"id":8})", 8},
      {R"({"result":{"id":3}})", std::nullopt},
      {R"({"id":"7"})", std::nullopt},
      {R"({"id":99999999999999999999})", std::nullopt},
      {R"([{"id":1}])", std::nullopt},
      {R"({"a":[1,2)", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TopLevelId(c.text), c.id) << c.text.substr(0, 60);
}

// A listener that holds the event thread until released.
class StuckListener : public EventListener {
 public:
  void OnEvent(const Event&) override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return released_; });
  }
  void OnClosed() override {
    std::lock_guard lock(mu_);
    ++closed_;
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }
  int closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  int closed_ = 0;
};

TEST(ConnectionBounds, EventsPilingUpBehindAStuckListenerEndTheConnection) {
  auto pair = PipeStreamPair();
  ASSERT_TRUE(pair);
  FakeBrowser browser(std::move(pair->second));
  StuckListener listener;
  Connection cdp(*pair->first, listener, {.max_queued_event_bytes = 8 * 1024});
  ASSERT_TRUE(cdp.Start());
  Result<json::Value> r;
  std::thread caller([&] { r = cdp.Call(Context::Background(), "Runtime.evaluate"); });
  browser.Receive();  // the call is pending
  const std::string event = R"({"method":"Network.dataReceived","params":{"pad":")" +
                            std::string(1000, 'p') + "\"}}" + '\0';
  for (int i = 0; i < 12; ++i)
    browser.Send(event);
  caller.join();
  EXPECT_EQ(CodeOf(r), kBrowserClosed);
  EXPECT_TRUE(cdp.Closed());
  listener.Release();
  cdp.Shutdown();
  EXPECT_EQ(listener.closed(), 1);
}

TEST(ConnectionBounds, AMessageLongerThanTheLimitEndsTheConnection) {
  auto pair = PipeStreamPair();
  ASSERT_TRUE(pair);
  FakeBrowser browser(std::move(pair->second));
  RecordingListener listener;
  Connection cdp(*pair->first, listener, {.max_message_bytes = 4096});
  ASSERT_TRUE(cdp.Start());
  Result<json::Value> r;
  std::thread caller([&] { r = cdp.Call(Context::Background(), "Runtime.evaluate"); });
  json::Value m = browser.Receive();
  // Complete in one write and still too long; the call fails now, not at a time-out.
  browser.Send(R"({"id":)" + std::to_string(IdOf(m)) + R"(,"result":{"v":")" +
               std::string(5000, 'v') + "\"}}" + '\0');
  caller.join();
  EXPECT_EQ(CodeOf(r), kBrowserClosed);
  cdp.Shutdown();
}

TEST(ConnectionBounds, AThreadThatCannotStartIsAnErrorAndShutdownStillWorks) {
  auto pair = PipeStreamPair();
  ASSERT_TRUE(pair);
  RecordingListener listener;
  for (int after : {0, 1}) {  // the event thread refused, or the reader after it
    Connection cdp(*pair->first, listener);
    {
      platform::FailThreadStartsForTesting failing(1, after);
      EXPECT_EQ(CodeOf(cdp.Start()), platform::kThreadUnavailable) << after;
    }
    EXPECT_EQ(CodeOf(cdp.Call(Context::Background(), "Browser.getVersion")), kBrowserClosed);
    cdp.Shutdown();
    EXPECT_EQ(listener.closed(), after + 1);  // heard once per connection
  }
}

}  // namespace
}  // namespace vantorra::chromium
