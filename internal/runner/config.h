// The runner pairing file and the bridge client built from the bridge credential file. The
// credential file's record, its validity rule, its default place and the reading rule both
// files share are the bridge contract's (contract/credentials.h).
//
//   PairingConfig pairing;
//   if (auto r = contract::ReadPrivateConfig(flags.config, pairing); !r) return r;  // runner.json
//   Result<Client> bridge = NewBridgeClient(contract::DefaultBridgeConfigPath());
//
// Every function here may be called from any thread.
#pragma once

#include <string>

#include "contract/credentials.h"
#include "internal/platform/error.h"
#include "internal/platform/json_binding.h"
#include "internal/runner/client.h"

namespace vantorra::runner {

// The runner pairing file ("runner.json", written by the workbench), read with
// contract::ReadPrivateConfig.
struct PairingConfig {
  std::string ControlPlane{};       // the control plane's base address
  std::string Token{};              // the runner's bearer token
  std::string WorkflowPublicKey{};  // the key workflows are signed with

  friend bool operator==(const PairingConfig&, const PairingConfig&) = default;
};
constexpr auto jsonFields(json::Tag<PairingConfig>) {
  using json::Field;
  using R = PairingConfig;
  return json::Fields(Field{"control_plane", &R::ControlPlane}, Field{"token", &R::Token},
                      Field{"workflow_public_key", &R::WorkflowPublicKey});
}

// The runner's bridge client: loads the credential file at `path` (contract::LoadBridgeConfig)
// and builds a bridge Client whose CredentialSource re-reads the same file when a call cannot
// connect or gets a 401. Codes of contract::LoadBridgeConfig.
Result<Client> NewBridgeClient(const std::string& path);

}  // namespace vantorra::runner
