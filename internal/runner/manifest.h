// What the browser bridge reports about itself ("GET /v1/manifest"), the check that it is fit
// for work, and the account label shared by the runner's heartbeat and the workbench.
//
//   Result<Manifest> m = ReadManifest(ctx, engine.Bridge);
//   if (m && !CheckManifest(*m)) ...                       // "bridge_upgrade_required"
//   std::string label = AccountLabel("Loja", "operador");  // "Loja · operador"
//
// Pure functions except ReadManifest; all safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/platform/context.h"
#include "internal/platform/error.h"
#include "internal/platform/json_binding.h"
#include "internal/runner/client.h"

namespace vantorra::runner {

// One store account the bridge holds a browser profile for.
struct ManifestAccount {
  // The bridge's unsigned account id; read as a 64-bit integer, and ReadManifest refuses a
  // negative one.
  std::int64_t ID = 0;
  std::string Name{};
  std::string StoreName{};
  std::string Platform{};
  std::string Region{};
  bool Launchable = false;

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

// The capabilities a bridge needs to run tasks at all: every one of these...
inline constexpr std::string_view kRequiredBridgeCapabilities[] = {
    "verified_proxy_egress", "isolated_proxy_per_launch", "runtime_boundary"};
// ...and at least one of these isolated profile kinds.
inline constexpr std::string_view kProfileBridgeCapabilities[] = {"isolated_webview2_profile",
                                                                  "isolated_chromium_profile"};

// Reads the bridge's manifest: one GET on `bridge`, bounded by `ctx` and the client's 20 s.
// Codes of Client::Call, and "response_invalid" for an account with a negative id.
Result<Manifest> ReadManifest(const Context& ctx, const Client& bridge);

// Whether the bridge is fit for work: connected, with every required capability and at least
// one profile capability (exact text comparison). The caller's code for a failure is
// "bridge_upgrade_required".
bool CheckManifest(const Manifest& manifest);

// The longest label, in bytes.
inline constexpr std::size_t kMaxAccountLabelBytes = 160;

// The display label of a store account. Both names are trimmed of surrounding white space
// (ASCII and Unicode spaces);
// when both are non-empty and differ, the label is "<store> · <account>" (U+00B7 between two
// blanks); with an empty store name, the account name; otherwise the store name. A label over
// 160 bytes loses whole UTF-8 characters from its end until it fits.
std::string AccountLabel(std::string_view store_name, std::string_view account_name);

}  // namespace vantorra::runner
