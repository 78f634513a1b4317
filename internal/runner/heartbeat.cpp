#include "internal/runner/heartbeat.h"

#include <algorithm>

namespace vantorra::runner {
namespace {

json::List<std::string> ListOf(std::initializer_list<std::string_view> items) {
  json::List<std::string> out = json::List<std::string>::Empty();
  for (std::string_view item : items)
    out.emplace_back(item);
  return out;
}

HeartbeatClient ClientOf(std::string_view id, std::string_view version, std::string_view status,
                         std::initializer_list<std::string_view> capabilities) {
  return HeartbeatClient{.ID = std::string(id),
                         .Kind = std::string(id),
                         .Version = std::string(version),
                         .Protocol = std::string(kHeartbeatProtocol),
                         .Status = std::string(status),
                         .Capabilities = ListOf(capabilities)};
}

std::string HeartbeatPlatform(std::string_view platform) {
  if (platform == "tiktok" || platform == "tiktok_shop") return "tiktok-shop";
  return std::string(platform);
}

}  // namespace

operations::Account HeartbeatAccount(const ManifestAccount& account) {
  return operations::Account{.NativeID = std::to_string(account.ID),
                             .Name = AccountLabel(account.StoreName, account.Name),
                             .Platform = HeartbeatPlatform(account.Platform),
                             .Region = account.Region,
                             .Launchable = account.Launchable};
}

Heartbeat BuildHeartbeat(const HeartbeatState& state) {
  std::string_view bridge = state.bridge_ready ? kStatusReady : kStatusDegraded;
  std::string_view relay = state.relay_ready ? kStatusReady : kStatusOffline;
  Heartbeat doc{.Protocol = std::string(kHeartbeatProtocol),
                .Version = std::string(kAgentVersion),
                .Clients = json::List<HeartbeatClient>::Empty(),
                .Accounts = json::List<operations::Account>::Empty(),
                .Mode = "live",
                .ModelReady = state.model_ready,
                .InspectionVersions = json::List<std::string>::Empty()};
  doc.Clients.push_back(ClientOf("runner", kAgentVersion, bridge,
                                 {"task.acquire", "signed-workflows", "postconditions",
                                  "cloud-super-codex", "video-metrics.request.v2"}));
  doc.Clients.push_back(
      ClientOf("halyra-bridge", "unknown", bridge, {"profile", "proxy", "credentials.boundary"}));
  doc.Clients.push_back(ClientOf("relay", kAgentVersion, relay, {"human_takeover"}));
  if (state.bridge_ready) {
    for (const ManifestAccount& account : state.accounts) {
      doc.Accounts.push_back(HeartbeatAccount(account));
    }
  }
  doc.InspectionVersions.assign(kInspectionVersions.begin(), kInspectionVersions.end());
  return doc;
}

void WithoutInspectionVersion(Heartbeat& doc, std::string_view version) {
  std::erase(doc.InspectionVersions, version);
}

}  // namespace vantorra::runner
