// Test-only: the fixture of the relay tests. The step fixture's partners and page model, a task
// whose session was launched for it (so the relay's observations evaluate allowed programs), a
// relay on 127.0.0.1:0 for the engine, a clock the tests can move, the control plane's redeem
// scripted to grant kRelaySessionToken, and a client that speaks to the relay as its page does.
//
//   Publish(Task({Click("go")}));          // the task waits for a human at step 0
//   ASSERT_EQ(Redeem().status, 200);        // the cookie is kept for later calls
//   RelayReply view = Call({.path = "/view"});
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/platform/http_client.h"
#include "internal/runner/relay.h"
#include "internal/runner/step_test_support.h"

namespace vantorra::runner::testing {

// The relay session token the control plane grants, cookie-safe.
inline constexpr std::string_view kRelaySessionToken = "relay-session-0123456789abcdef";
// The one-time token the person types.
inline constexpr std::string_view kTypedToken = "one-time-4711";

// One request to the relay. Unset members take what the relay's own page sends.
struct RelayCall {
  std::string method = "POST";
  std::string path = "/view";
  std::string body = "{}";
  std::optional<std::string> host{};    // the Host field; unset: the relay's address
  std::optional<std::string> origin{};  // the Origin field; unset: the relay's origin; "": none
  std::optional<std::string> cookie{};  // the Cookie field; unset: the granted session, if any
  std::vector<std::pair<std::string, std::string>> headers{};  // further fields
};

struct RelayReply {
  int status = 0;
  std::string body{};
  platform::HttpClientHeaders headers{};
};

class RelayFixture : public StepFixture {
 protected:
  void SetUp() override {
    StepFixture::SetUp();
    if (HasFatalFailure()) return;
    engine_->Settings.now = [this] { return Now(); };
    Result<std::unique_ptr<RelayServer>> relay = startRelay(
        *engine_,
        RelayOptions{.address = "127.0.0.1:0", .stream_check = std::chrono::milliseconds(20)});
    ASSERT_TRUE(relay) << relay.error();
    relay_ = std::move(*relay);
    GrantRedeem(std::string(kRelaySessionToken), 10min);
  }

  void TearDown() override {
    relay_.reset();
    StepFixture::TearDown();
  }

  // The engine's clock: the wall clock moved on by Advance.
  platform::Time Now() {
    std::lock_guard lock(clock_mu_);
    return platform::Time::Now().Add(offset_);
  }
  void Advance(platform::Clock::duration d) {
    std::lock_guard lock(clock_mu_);
    offset_ += std::chrono::duration_cast<std::chrono::nanoseconds>(d);
  }

  // From now on the control plane redeems any token into a relay session `token` lapsing
  // `left` from now, for the launched session (or `session_id`).
  void GrantRedeem(std::string token, platform::Clock::duration left,
                   std::optional<std::string> session_id = std::nullopt) {
    const std::string expires = *Now().Add(left).Format();
    cp_.Handle(FakeControlPlane::ReportRoute("redeem"),
               [this, token = std::move(token), expires,
                session_id](const vantorra::testing::RecordedRequest&) {
                 return vantorra::testing::Reply::Json(json::Value(
                     json::Object{{"session_id", json::Value(session_id.value_or(session_.ID))},
                                  {"relay_session", json::Value(token)},
                                  {"relay_session_expires_at", json::Value(expires)}}));
               });
  }
  // From now on the control plane answers every redeem with `reply`.
  void AnswerRedeem(vantorra::testing::Reply reply) {
    cp_.Handle(FakeControlPlane::ReportRoute("redeem"),
               [reply](const vantorra::testing::RecordedRequest&) { return reply; });
  }

  // Launches the session of `a` (once per test) and publishes `a` as the task in progress,
  // waiting for a human.
  void Publish(Assignment a) {
    if (session_.ID.empty()) session_ = Launch(a, At("/order"));
    assignment_ = std::move(a);
    platform::CancelFunc replaced =
        engine_->publishActive(Live{.Assignment = assignment_, .Session = session_, .Human = true});
    replaced();
  }

  // Opens a handoff in `mode` in the live record, as beginHandoff would have.
  void OpenHandoff(std::string id, std::string mode = "relay") {
    engine_->updateActive([&](Live& live) {
      live.Handoff = Handoff{.ID = std::move(id),
                             .Reason = "captcha",
                             .Mode = mode,
                             .Since = Now(),
                             .ExpiresAt = Now().Add(10min)};
      live.HandoffMode = mode;
    });
  }

  std::string Base() const { return "http://" + relay_->Address(); }

  RelayReply Call(const RelayCall& call) {
    platform::HttpClientRequest req{.method = call.method, .url = Base() + call.path};
    req.headers.emplace_back("Host", call.host.value_or(relay_->Address()));
    const std::string origin = call.origin.value_or(Base());
    if (!origin.empty()) req.headers.emplace_back("Origin", origin);
    const std::string cookie =
        call.cookie.value_or(granted_.empty() ? "" : "relay_session=" + granted_);
    if (!cookie.empty()) req.headers.emplace_back("Cookie", cookie);
    req.headers.emplace_back("Content-Type", "application/json");
    for (const auto& field : call.headers)
      req.headers.push_back(field);
    req.body = call.body;
    Result<platform::HttpClientReply> reply =
        platform::HttpDo(Context::Background(), req, {.timeout = 20s}, 16 << 20);
    EXPECT_TRUE(reply) << call.method << " " << call.path << ": " << reply.error();
    if (!reply) return {};
    return RelayReply{.status = reply->status,
                      .body = std::move(reply->body),
                      .headers = std::move(reply->headers)};
  }

  // Redeems `token`; a granted session's cookie value is kept for the later calls.
  RelayReply Redeem(std::string_view token = kTypedToken) {
    RelayReply reply =
        Call({.path = "/redeem", .body = R"({"token":")" + std::string(token) + R"("})"});
    if (std::optional<std::string_view> set = reply.headers.Get("Set-Cookie")) {
      const std::string_view prefix = "relay_session=";
      std::string_view value = set->substr(0, set->find(';'));
      if (value.starts_with(prefix)) granted_ = std::string(value.substr(prefix.size()));
    }
    return reply;
  }

  // The reports of `kind`, in arrival order.
  std::vector<FakeControlPlane::Report> ReportsOf(std::string_view kind) const {
    return cp_.Reports(kind);
  }

  static Step Click(std::string id, Locator locator = Locator{.Selector = "#go"}) {
    return Step{
        .ID = std::move(id), .Action = "click", .Locator = std::move(locator), .Timeout = 9};
  }
  static Step Type(std::string id, std::string verification = "otp") {
    return Step{.ID = std::move(id),
                .Action = "type",
                .Locator = Locator{.Selector = "#code"},
                .Verification = std::move(verification),
                .Timeout = 9};
  }

  std::unique_ptr<RelayServer> relay_;
  Assignment assignment_;
  Session session_;
  std::string granted_;  // the relay session cookie's value, once granted

 private:
  std::mutex clock_mu_;
  std::chrono::nanoseconds offset_{};  // guarded by clock_mu_
};

}  // namespace vantorra::runner::testing
