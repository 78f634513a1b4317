/*
 * Builds the bridge client from its credential file and gives it a source that loads the same file
 * again when fresh credentials are needed.
 */
#include "internal/runner/config.h"

#include <memory>
#include <utility>

namespace vantorra::runner {

using platform::Fail;

Result<Client> NewBridgeClient(const std::string& path) {
  Result<contract::BridgeConfig> config = contract::LoadBridgeConfig(path);
  if (!config) return Fail(config.error());
  Result<Client> client =
      NewClient(contract::BridgeBase(config->Port), config->Token, /*bridge=*/true);
  if (!client) return client;
  // The lambda keeps its own copy of `path`, because the source lives on in the client after the
  // caller's string may be gone.
  client->source = std::make_shared<CredentialSource>(
      Credentials{.Base = client->Base, .Token = client->Token}, [path]() -> Result<Credentials> {
        Result<contract::BridgeConfig> fresh = contract::LoadBridgeConfig(path);
        if (!fresh) return Fail(fresh.error());
        return Credentials{.Base = contract::BridgeBase(fresh->Port),
                           .Token = std::move(fresh->Token)};
      });
  return client;
}

}  // namespace vantorra::runner
