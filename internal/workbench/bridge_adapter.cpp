#include "internal/workbench/bridge_adapter.h"

#include <utility>

#include "contract/credentials.h"
#include "internal/runner/bridge_client.h"
#include "internal/runner/manifest.h"
#include "internal/workbench/config.h"

namespace vantorra::workbench {

Result<runner::Client> HTTPBridgeAdapter::client() {
  std::lock_guard lock(mu_);
  if (path_.empty() || path_.front() != '/') {
    return platform::Fail("bridge_config_absolute_path_required");
  }
  Result<std::string> text = readPrivate(path_, "bridge_config");
  if (!text) return platform::Fail(std::move(text.error()));
  Result<contract::BridgeConfig> config = json::Read<contract::BridgeConfig>(*text);
  if (!config || config->Port < 1024 || config->Port > 65535 || config->Token.empty() ||
      config->Token.size() > kMaxPairingTokenBytes) {
    return platform::Fail("bridge_config_invalid");
  }
  Result<runner::Client> built =
      runner::NewClient(contract::BridgeBase(config->Port), config->Token, /*bridge=*/true);
  if (!built) return platform::Fail("bridge_config_invalid");
  built->HTTP.timeout = kBridgeRequestTimeout;
  last_ = *built;
  return built;
}

Result<HalyraAdapter::ManifestResult> HTTPBridgeAdapter::Manifest(const Context& ctx) {
  Result<runner::Client> transport = client();
  if (!transport) return platform::Fail(std::move(transport.error()));
  runner::BridgeClient bridge(std::move(*transport));
  Result<contract::Manifest> manifest = bridge.Manifest(ctx);
  if (!manifest) return platform::Fail(std::move(manifest.error()));
  ManifestResult out;
  out.Version = manifest->ClientVersion.empty() ? std::string(kUnknownVersion)
                                                : std::move(manifest->ClientVersion);
  for (const contract::ManifestAccount& a : manifest->Accounts) {
    out.Accounts.push_back(Account{.ID = std::to_string(a.ID),
                                   .Alias = runner::AccountLabel(a.StoreName, a.Name),
                                   .Platform = a.Platform,
                                   .Region = a.Region,
                                   .Status = a.Launchable ? "ready" : "unavailable"});
  }
  return out;
}

Result<std::vector<Session>> HTTPBridgeAdapter::Sessions(const Context& ctx) {
  Result<runner::Client> transport = client();
  if (!transport) return platform::Fail(std::move(transport.error()));
  runner::BridgeClient bridge(std::move(*transport));
  Result<std::vector<runner::Session>> sessions = bridge.Sessions(ctx);
  if (!sessions) return platform::Fail(std::move(sessions.error()));
  std::vector<Session> out;
  out.reserve(sessions->size());
  for (const runner::Session& s : *sessions) {
    out.push_back(Session{.ID = s.ID, .AccountID = std::to_string(s.Account), .State = s.Status});
  }
  return out;
}

}  // namespace vantorra::workbench
