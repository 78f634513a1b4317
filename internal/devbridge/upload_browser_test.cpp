// A guarded upload through the development bridge into the demo site's real file input, with
// the session read by the runner's own rules and its staged file removed by the session's
// upload clean-ups when the session ends (CTest label "browser").
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "internal/devbridge/browser_test_support.h"
#include "internal/platform/crypto.h"
#include "internal/runner/bridge_client.h"
#include "internal/runner/engine.h"
#include "internal/runner/session.h"

namespace vantorra::devbridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::CodeOf;
using runner::Session;

constexpr std::string_view kOrders = "https://seller-br.tiktok.com/order/";
// Waits until the page has read the chosen file and shows its SHA-256.
constexpr std::string_view kImportHash =
    "new Promise((resolve) => { const out = document.getElementById('import-sha256');"
    " const poll = () => out.textContent ? resolve(out.textContent) : setTimeout(poll, 10);"
    " poll(); })";

class DevbridgeUploadTest : public BridgeBrowserTest {
 protected:
  DevbridgeUploadTest() : BridgeBrowserTest("devbridge-upload-") {}

  // Launches a session for the demo account through the runner's bridge client, read by the
  // runner's session rules.
  Result<Session> Launch() {
    runner::LaunchRequest request{
        .AllowLogin = false,
        .RequireVerifiedEgress = true,
        .AllowedScripts = json::List<std::string>{platform::Sha256Hex(kImportHash)}};
    return bridge_.Launch(ctx_, "1", request);
  }
};

TEST_F(DevbridgeUploadTest, UploadsAStagedFileAndRemovesItWhenTheSessionEnds) {
  Result<Session> launched = Launch();
  ASSERT_TRUE(launched) << launched.error();
  EXPECT_EQ(launched->Status, "active");
  Result<runner::ActionResult> navigated = bridge_.Navigate(ctx_, launched->ID, kOrders);
  ASSERT_TRUE(navigated) << navigated.error();
  EXPECT_TRUE(navigated->OK);

  // The step works on a copy read again from the bridge; the page passes the boundary and the
  // session's egress is verified.
  Session step = *launched;
  Result<Session> current = runner::RereadSession(ctx_, bridge_, step);
  ASSERT_TRUE(current) << current.error();
  EXPECT_EQ(current->URL, kOrders);
  ASSERT_TRUE(current->Boundary.Check(current->URL))
      << current->Boundary.Check(current->URL).error();
  runner::Engine engine(runner::ControlPlaneClient{}, bridge_);
  ASSERT_TRUE(engine.verifyEgress(ctx_, true, *current));

  // Stage a file, with its clean-up on the session's list.
  fs::path staging = base_ / "vantorra-staging";
  fs::create_directories(staging);
  const std::string csv = "pedido,status\n578120349911,Enviado\n";
  const fs::path file = staging / "pedidos.csv";
  std::ofstream(file, std::ios::binary) << csv;
  int cleanups = 0;
  current->Uploads->Add([staging, &cleanups] {
    ++cleanups;
    std::error_code ec;
    fs::remove_all(staging, ec);
  });

  const std::string hash = platform::Sha256Hex(csv);
  Result<runner::UploadResult> got = bridge_.Upload(ctx_, current->ID, "#import-file", "",
                                                    {runner::UploadFile{file.string(), hash}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->Selected, 1);
  EXPECT_EQ(got->SHA256, json::List<std::string>{hash});

  Result<json::Value> shown = bridge_.Evaluate(ctx_, current->ID, kImportHash);
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(*shown, json::Value(hash)) << "the page read the file it was given";

  // A file input the bridge refuses: its code comes through unchanged.
  EXPECT_EQ(CodeOf(bridge_.Upload(ctx_, current->ID, "#order-search", "",
                                  {runner::UploadFile{file.string(), hash}})),
            "invalid_request");

  // The session ends: it is closed, then its clean-ups run once.
  ASSERT_TRUE(bridge_.Close(ctx_, launched->ID));
  EXPECT_TRUE(fs::exists(file));
  launched->Uploads->Run();
  launched->Uploads->Run();
  EXPECT_EQ(cleanups, 1);
  EXPECT_FALSE(fs::exists(staging));
}

}  // namespace
}  // namespace vantorra::devbridge
