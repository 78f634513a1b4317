// The browser bridge as the workbench reads it: the credential file re-read and a bridge client
// built from it on every use, so that a bridge restarted on a new port or token is picked up at
// once; the manifest's accounts and the open sessions in the workbench's forms.
//
//   HTTPBridgeAdapter bridge(contract::DefaultBridgeConfigPath());
//   Result<HalyraAdapter::ManifestResult> m = bridge.Manifest(ctx);
//
// Thread-safe; the lock covers reading the file and building the client, not the requests.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "internal/runner/client.h"
#include "internal/workbench/component.h"

namespace vantorra::workbench {

// The limit of each bridge request.
inline constexpr std::chrono::seconds kBridgeRequestTimeout{5};

class HTTPBridgeAdapter : public HalyraAdapter {
 public:
  explicit HTTPBridgeAdapter(std::string path) : path_(std::move(path)) {}

  // GET /v1/manifest: each account as an Account, the bridge's client_version ("unknown" when
  // empty). Codes of client, then those of the bridge call (runner::Client::Call).
  Result<ManifestResult> Manifest(const Context& ctx) override;
  // GET /v1/sessions, each session as a Session. Codes as Manifest.
  Result<std::vector<Session>> Sessions(const Context& ctx) override;

  // The bridge client for the credential file as it is now. Codes:
  // "bridge_config_absolute_path_required", "bridge_config_unavailable" (missing, a folder,
  // over 16384 bytes, unreadable), "bridge_config_invalid" (not a credential document, a port
  // outside 1024 to 65535, a token not 1 to 4096 bytes, or no client could be built).
  Result<runner::Client> client();

 private:
  const std::string path_;
  std::mutex mu_;
  std::optional<runner::Client> last_;  // guarded by mu_: the client built last
};

}  // namespace vantorra::workbench
