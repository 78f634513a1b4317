// What the bridge reports about itself ("GET /v1/manifest"): the manifest and its accounts, and
// the names of the capabilities it may list.
//
//   contract::Manifest m{.Connected = true, .Capabilities = {...}, .Accounts = {...}};
//   if (!contract::Missing(held, {std::string(contract::kUploadCapability)}).empty()) ...
//
// The bridge and its test double write these records, the runner reads them (its fitness check
// is runner::CheckManifest). Plain values.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/platform/json_binding.h"

namespace vantorra::contract {

namespace json = platform::json;

// --- Capability names ------------------------------------------------------------------------

inline constexpr std::string_view kVerifiedProxyEgressCapability = "verified_proxy_egress";
inline constexpr std::string_view kIsolatedProxyPerLaunchCapability = "isolated_proxy_per_launch";
inline constexpr std::string_view kRuntimeBoundaryCapability = "runtime_boundary";
inline constexpr std::string_view kWebView2ProfileCapability = "isolated_webview2_profile";
inline constexpr std::string_view kChromiumProfileCapability = "isolated_chromium_profile";
// Tab steps ("switch_tab", "close_tab"); a workflow with tab steps requires it.
inline constexpr std::string_view kTabsCapability = "tabs_v1";
// The accessibility outline ("POST .../snapshot"); the semantic inspection versions require it.
inline constexpr std::string_view kSnapshotCapability = "snapshot_v1";
// Evaluation of hashed scripts only; the semantic inspection versions require it.
inline constexpr std::string_view kEvaluateHashCapability = "evaluate_hash";
// File uploads ("POST .../upload"); the guarded upload asks for it first.
inline constexpr std::string_view kUploadCapability = "upload_v1";
// Handing the session to a person and back ("POST .../handoff", ".../resume", ".../input").
inline constexpr std::string_view kHandoffCapability = "handoff_v1";
// Recording what the person does during a handoff (".../recording/start", "/stop", "/events").
inline constexpr std::string_view kRecordingCapability = "recording_v1";
// The session's server-sent events ("GET .../events": ownership changes, expiry, ...).
inline constexpr std::string_view kEventsCapability = "events_v1";

// The capabilities a bridge needs to run tasks at all: every one of these...
inline constexpr std::array<std::string_view, 3> kRequiredBridgeCapabilities = {
    kVerifiedProxyEgressCapability, kIsolatedProxyPerLaunchCapability, kRuntimeBoundaryCapability};
// ...and at least one of these isolated profile kinds.
inline constexpr std::array<std::string_view, 2> kProfileBridgeCapabilities = {
    kWebView2ProfileCapability, kChromiumProfileCapability};

// --- Records ---------------------------------------------------------------------------------

// One store account the bridge holds a browser profile for.
struct ManifestAccount {
  // The bridge's unsigned account id; read as a 64-bit integer (a reader refuses a negative one).
  std::int64_t ID = 0;
  std::string Name{};
  std::string StoreName{};
  std::string Platform{};
  std::string Region{};
  bool Launchable = false;  // absent reads as not launchable

  friend bool operator==(const ManifestAccount&, const ManifestAccount&) = default;
};

constexpr auto jsonFields(json::Tag<ManifestAccount>) {
  using json::Field;
  using R = ManifestAccount;
  return json::Fields(Field{"id", &R::ID}, Field{"name", &R::Name},
                      Field{"store_name", &R::StoreName}, Field{"platform", &R::Platform},
                      Field{"region", &R::Region}, Field{"launchable", &R::Launchable});
}

struct Manifest {
  bool Connected = false;
  json::List<std::string> Capabilities{};
  json::List<ManifestAccount> Accounts{};
  std::string ClientVersion{};  // read by the workbench only

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

constexpr auto jsonFields(json::Tag<Manifest>) {
  using json::Field;
  using R = Manifest;
  return json::Fields(Field{"connected", &R::Connected}, Field{"capabilities", &R::Capabilities},
                      Field{"accounts", &R::Accounts}, Field{"client_version", &R::ClientVersion});
}

}  // namespace vantorra::contract
