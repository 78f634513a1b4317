/*
 * Checks that the pairing file is read leniently and that a bridge client is built from its
 * credential file, with the error codes for a missing file and a refused port.
 */
#include "internal/runner/config.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/runner/test_support.h"

namespace vantorra::runner {
namespace {

using platform::CodeOf;
using testing::TempDir;

TEST(ReadPrivateConfig, ReadsThePairingFileLeniently) {
  TempDir dir;
  PairingConfig pairing;
  ASSERT_TRUE(contract::ReadPrivateConfig(
      dir.Write("runner.json",
                R"({"control_plane":"https://cp.example.com","Token":"t","note":"x"})"),
      pairing));
  // The file says "Token" while the field is bound as "token", so case is ignored; the unknown
  // "note" is skipped, and the absent key leaves WorkflowPublicKey empty.
  EXPECT_EQ(pairing, (PairingConfig{.ControlPlane = "https://cp.example.com", .Token = "t"}));
}

TEST(NewBridgeClient, BuildsALoopbackClientFromTheFile) {
  TempDir dir;
  Result<Client> client =
      NewBridgeClient(dir.Write("agent-bridge.json", R"({"port":18000,"token":"abc"})"));
  ASSERT_TRUE(client) << client.error();
  EXPECT_EQ(client->Base, "http://127.0.0.1:18000");
  EXPECT_EQ(client->Current(), (Credentials{.Base = "http://127.0.0.1:18000", .Token = "abc"}));
  ASSERT_NE(client->source, nullptr);

  EXPECT_EQ(CodeOf(NewBridgeClient(dir.Path("absent.json"))), "configuration file unavailable");
  EXPECT_EQ(CodeOf(NewBridgeClient(dir.Write("bad.json", R"({"port":80,"token":"abc"})"))),
            "invalid bridge port");
}

}  // namespace
}  // namespace vantorra::runner
