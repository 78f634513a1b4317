#include "internal/workbench/bridge_adapter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/testing/fake_bridge.h"
#include "internal/testing/loopback_tcp.h"
#include "internal/workbench/test_support.h"

namespace vantorra::workbench {
namespace {

using ::testing::ElementsAre;
using testing::FakeBridge;
using testing::Reply;
using testing::TempDir;

std::string CredentialFile(const TempDir& dir, std::uint16_t port,
                           std::string token = std::string(FakeBridge::kDefaultToken)) {
  return dir.Write("agent-bridge.json",
                   R"({"port":)" + std::to_string(port) + R"(,"token":")" + token + R"("})");
}

TEST(HTTPBridgeAdapterTest, ManifestAccountsInTheWorkbenchForm) {
  FakeBridge bridge;
  ASSERT_TRUE(bridge.Start());
  testing::BridgeAccount closed = FakeBridge::DefaultAccount();
  closed.ID = 7;
  closed.StoreName = "";
  closed.Name = "sem loja";
  closed.Launchable = false;
  bridge.SetAccounts({FakeBridge::DefaultAccount(), closed});
  bridge.SetClientVersion("halyra 2.4.1");
  TempDir dir;
  HTTPBridgeAdapter adapter(CredentialFile(dir, bridge.Port()));

  Result<HalyraAdapter::ManifestResult> got = adapter.Manifest(Context::Background());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->Version, "halyra 2.4.1");
  EXPECT_THAT(got->Accounts, ElementsAre(Account{.ID = "101",
                                                 .Alias = "Loja Teste \xc2\xb7 operador",
                                                 .Platform = "tiktok_shop",
                                                 .Region = "BR",
                                                 .Status = "ready"},
                                         Account{.ID = "7",
                                                 .Alias = "sem loja",
                                                 .Platform = "tiktok_shop",
                                                 .Region = "BR",
                                                 .Status = "unavailable"}));

  bridge.SetClientVersion("");
  got = adapter.Manifest(Context::Background());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Version, "unknown");
}

TEST(HTTPBridgeAdapterTest, SessionsInTheWorkbenchForm) {
  FakeBridge bridge;
  ASSERT_TRUE(bridge.Start());
  bridge.AddSession({.ID = "session-9", .Account = 101, .Statuses = {"needs_human"}});
  TempDir dir;
  HTTPBridgeAdapter adapter(CredentialFile(dir, bridge.Port()));
  Result<std::vector<Session>> got = adapter.Sessions(Context::Background());
  ASSERT_TRUE(got) << got.error();
  EXPECT_THAT(*got,
              ElementsAre(Session{.ID = "session-9", .AccountID = "101", .State = "needs_human"}));
}

TEST(HTTPBridgeAdapterTest, TheCredentialFileIsReadAgainOnEveryUse) {
  FakeBridge first;
  ASSERT_TRUE(first.Start());
  FakeBridge second("other-token");
  ASSERT_TRUE(second.Start());
  second.SetClientVersion("second");
  TempDir dir;
  HTTPBridgeAdapter adapter(CredentialFile(dir, first.Port()));
  ASSERT_TRUE(adapter.Manifest(Context::Background()));
  CredentialFile(dir, second.Port(), "other-token");
  Result<HalyraAdapter::ManifestResult> got = adapter.Manifest(Context::Background());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->Version, "second");
}

TEST(HTTPBridgeAdapterTest, CredentialFileRefusals) {
  TempDir dir;
  std::filesystem::create_directory(dir.Path("folder"));
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {"agent-bridge.json", "bridge_config_absolute_path_required"},
      {"", "bridge_config_absolute_path_required"},
      {dir.Path("missing.json"), "bridge_config_unavailable"},
      {dir.Path("folder"), "bridge_config_unavailable"},
      {dir.Write("big.json", R"({"port":18000,"token":")" + std::string(16400, 't') + R"("})"),
       "bridge_config_unavailable"},
      {dir.Write("text.json", "port=18000"), "bridge_config_invalid"},
      {dir.Write("port80.json", R"({"port":80,"token":"t"})"), "bridge_config_invalid"},
      {dir.Write("port1023.json", R"({"port":1023,"token":"t"})"), "bridge_config_invalid"},
      {dir.Write("port65536.json", R"({"port":65536,"token":"t"})"), "bridge_config_invalid"},
      {dir.Write("notoken.json", R"({"port":18000,"token":""})"), "bridge_config_invalid"},
      {dir.Write("longtoken.json", R"({"port":18000,"token":")" + std::string(4097, 't') + R"("})"),
       "bridge_config_invalid"},
  };
  for (const Case& c : cases) {
    HTTPBridgeAdapter adapter(c.path);
    EXPECT_EQ(CodeOf(adapter.client()), c.want) << c.path;
    EXPECT_EQ(CodeOf(adapter.Manifest(Context::Background())), c.want) << c.path;
  }
  HTTPBridgeAdapter edge(
      dir.Write("edge.json", R"({"port":65535,"token":")" + std::string(4096, 't') + R"("})"));
  EXPECT_TRUE(edge.client());
}

TEST(HTTPBridgeAdapterTest, BridgeRefusalsComeBackAsTheyAre) {
  FakeBridge bridge;
  ASSERT_TRUE(bridge.Start());
  bridge.Script(FakeBridge::kSessions, Reply::Error(503, "bridge_busy"));
  TempDir dir;
  HTTPBridgeAdapter adapter(CredentialFile(dir, bridge.Port()));
  EXPECT_EQ(CodeOf(adapter.Sessions(Context::Background())), "bridge_busy");
  testing::ClosedPort closed;
  HTTPBridgeAdapter down(CredentialFile(dir, closed.Port()));
  EXPECT_EQ(CodeOf(down.Manifest(Context::Background())), "bridge_unavailable");
}

}  // namespace
}  // namespace vantorra::workbench
