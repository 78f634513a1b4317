// Where the runner gets one-use secrets for verification steps: an optional provider held in
// Engine::Secrets. The entry installs a Broker when the runner is started with -secret-broker.
//
//   engine.Secrets = std::make_unique<Broker>(flags.secret_broker);
//
// The provider's resolve operation, and the broker's protocol over its executable's standard
// input and output, arrive with verification steps; until then a provider is only held.
#pragma once

#include <string>
#include <utility>

namespace vantorra::runner {

// A source of one-use secrets. Implementations: Broker, and the fakes of tests.
class SecretProvider {
 public:
  virtual ~SecretProvider() = default;
};

// The provider that runs a local executable for each secret.
class Broker final : public SecretProvider {
 public:
  explicit Broker(std::string path) : Path(std::move(path)) {}

  std::string Path;  // the executable named by -secret-broker
};

}  // namespace vantorra::runner
