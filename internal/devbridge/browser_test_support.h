// The fixture the bridge's real-browser tests share: a development bridge on 127.0.0.1 (port 0)
// over the demo sites (DEVBRIDGE_SITES, defined by each test target), its Chromium profiles under
// a private directory, and the runner's own bridge client for it.
//
//   class UploadTest : public BridgeBrowserTest {
//    protected:
//     UploadTest() : BridgeBrowserTest("devbridge-upload-") {}
//   };
//   TEST_F(UploadTest, Uploads) { json::Value s; ASSERT_TRUE(CallLaunch("1", {hash}, &s)); }
//
// Header-only and test-only (it includes GoogleTest): the package's library glob takes *.cpp
// files only, so none of this is compiled into vantorra_devbridge. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "internal/chromium/process.h"
#include "internal/devbridge/server.h"
#include "internal/platform/files.h"
#include "internal/platform/json.h"
#include "internal/runner/bridge_client.h"
#include "internal/runner/paths.h"

namespace vantorra::devbridge {

inline json::Value Obj(json::Object members) {
  return json::Value(std::move(members));
}

class BridgeBrowserTest : public ::testing::Test {
 protected:
  static constexpr std::string_view kToken = "devbridge-browser-test-token";

  // `prefix` names the private directory of the test's profiles and files.
  explicit BridgeBrowserTest(std::string prefix) : prefix_(std::move(prefix)) {}

  // Makes the private directory (base_) with its "profiles" folder, starts the bridge with its
  // profiles there and makes bridge_, the runner's bridge client for it. A failure fails the
  // test.
  void SetUp() override {
    auto dir = chromium::MakePrivateDirectory({}, prefix_);
    ASSERT_TRUE(dir) << dir.error();
    base_ = *dir;
    ASSERT_TRUE(platform::MakePrivateDirectories(base_ / "profiles"));
    Options o;
    o.sites = DEVBRIDGE_SITES;
    o.token = std::string(kToken);
    o.browser.profile_parent = base_ / "profiles";
    o.blocked_fragments = blocked_fragments_;
    o.handoff_second = handoff_second_;
    auto started = Server::Start(std::move(o));
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    auto c = runner::NewClient("http://127.0.0.1:" + std::to_string(server_->Port()),
                               std::string(kToken), /*bridge=*/true);
    ASSERT_TRUE(c) << c.error();
    bridge_ = runner::BridgeClient(*c);
  }

  // Stops the bridge, which closes every session and with it removes every profile (checked),
  // then removes the private directory.
  void TearDown() override {
    server_.reset();
    std::error_code ec;
    if (!base_.empty()) {
      EXPECT_TRUE(std::filesystem::is_empty(base_ / "profiles", ec)) << ec;
    }
    std::filesystem::remove_all(base_, ec);
  }

  // "POST /v1/accounts/{account}/launch" with the runner's launch timeout: login refused,
  // verified egress required and `allowed_sha256` as the allowed-script list. The reply is read
  // into *reply as it came (a json::Value or a record). Codes of Client::Call.
  template <class Reply>
  Result<void> CallLaunch(std::string_view account, const std::vector<std::string>& allowed_sha256,
                          Reply* reply) {
    json::Array allowed(allowed_sha256.begin(), allowed_sha256.end());
    json::Value body = Obj({{"allow_login", json::Value(false)},
                            {"require_verified_egress", json::Value(true)},
                            {"allowed_script_sha256", json::Value(std::move(allowed))}});
    return bridge_.Transport().Call(ctx_, "POST", runner::AccountLaunchPath(account), &body, reply,
                                    runner::CallOptions{.timeout = runner::kLaunchRequestTimeout});
  }

  // The browser policy's blocked URL fragments of the bridge SetUp starts; set it in the
  // test's constructor.
  std::vector<std::string> blocked_fragments_;
  // How long one second of a handoff's time to live lasts in the bridge SetUp starts; set it in
  // the test's constructor.
  platform::Clock::duration handoff_second_ = std::chrono::seconds(1);
  std::filesystem::path base_;
  std::unique_ptr<Server> server_;
  runner::BridgeClient bridge_;
  Context ctx_ = Context::Background();

 private:
  std::string prefix_;
};

}  // namespace vantorra::devbridge
