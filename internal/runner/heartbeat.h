// The heartbeat document: how the runner announces itself, its bridge and its relay to the
// control plane ("POST /api/runner/v1/heartbeat"). Built afresh for every heartbeat and written
// with the canonical writer, so the control plane receives the same bytes for the same state.
//
//   Heartbeat doc = BuildHeartbeat({.bridge_ready = true, .model_ready = true,
//                                   .accounts = manifest.Accounts});
//   WithoutInspectionVersion(doc, kInspectionStepDown[0]);  // after "runner_manifest_invalid"
//
// Pure functions; safe from any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "internal/operations/inspection.h"
#include "internal/operations/task_records.h"
#include "internal/platform/json_binding.h"
#include "internal/runner/manifest.h"

namespace vantorra::runner {

inline constexpr std::string_view kHeartbeatProtocol = "workbench.v2";
// The version the runner, its relay and the heartbeat document announce (not the release
// version, which the heartbeat does not carry).
inline constexpr std::string_view kAgentVersion = "0.3.0";

// Client statuses.
inline constexpr std::string_view kStatusReady = "ready";
inline constexpr std::string_view kStatusDegraded = "degraded";
inline constexpr std::string_view kStatusOffline = "offline";

// The inspection versions this runner supports, in the order the heartbeat lists them.
using operations::kInspectionVersions;

// The versions removed one at a time, cumulatively, while the control plane refuses the
// document with "runner_manifest_invalid".
inline constexpr std::array<std::string_view, 5> kInspectionStepDown = {
    "tiktok-orders.v4-br-codex", "channel-form.v1", "tiktok-read.semantic.v1",
    "tiktok-orders.semantic.v1", "video-metrics.v1"};

// One of the three clients the heartbeat describes: the runner, the bridge and the relay.
struct HeartbeatClient {
  std::string ID{};
  std::string Kind{};
  std::string Version{};
  std::string Protocol{};
  std::string Status{};
  json::List<std::string> Capabilities{};

  friend bool operator==(const HeartbeatClient&, const HeartbeatClient&) = default;
};
constexpr auto jsonFields(json::Tag<HeartbeatClient>) {
  using json::Field;
  using R = HeartbeatClient;
  return json::Fields(Field{"id", &R::ID}, Field{"kind", &R::Kind}, Field{"version", &R::Version},
                      Field{"protocol", &R::Protocol}, Field{"status", &R::Status},
                      Field{"capabilities", &R::Capabilities});
}

struct Heartbeat {
  std::string Protocol{};
  std::string Version{};
  json::List<HeartbeatClient> Clients{};
  json::List<operations::Account> Accounts{};  // always written, [] when empty
  std::string Mode{};
  bool ModelReady = false;
  json::List<std::string> InspectionVersions{};

  friend bool operator==(const Heartbeat&, const Heartbeat&) = default;
};
constexpr auto jsonFields(json::Tag<Heartbeat>) {
  using json::Field;
  using R = Heartbeat;
  return json::Fields(Field{"protocol", &R::Protocol}, Field{"version", &R::Version},
                      Field{"clients", &R::Clients}, Field{"accounts", &R::Accounts},
                      Field{"mode", &R::Mode}, Field{"model_ready", &R::ModelReady},
                      Field{"inspection_versions", &R::InspectionVersions});
}

// What a heartbeat says.
struct HeartbeatState {
  bool bridge_ready = false;  // the manifest check passed: "ready", else "degraded"
  bool relay_ready = false;   // the local relay listens: "ready", else "offline"
  bool model_ready = false;   // a cloud or local reasoner is installed
  // The bridge's accounts; listed only when bridge_ready.
  std::vector<ManifestAccount> accounts{};
};

// The document for `state`: protocol "workbench.v2", version "0.3.0", the runner, bridge and
// relay clients in that order (the runner and the bridge with the bridge status), the accounts,
// mode "live", model_ready and every supported inspection version.
Heartbeat BuildHeartbeat(const HeartbeatState& state);

// The heartbeat's record of one bridge account: `native_id` is the id in decimal, `name` the
// AccountLabel of store and account name, `platform` the manifest's text with "tiktok" and
// "tiktok_shop" written "tiktok-shop"; region and launchable copied; everything else empty.
operations::Account HeartbeatAccount(const ManifestAccount& account);

// Drops `version` from the document's inspection versions (nothing when it is not listed).
void WithoutInspectionVersion(Heartbeat& doc, std::string_view version);

}  // namespace vantorra::runner
