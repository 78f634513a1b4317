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

#include "contract/manifest.h"
#include "internal/platform/context.h"
#include "internal/platform/error.h"
#include "internal/platform/json_binding.h"

namespace vantorra::runner {

namespace json = platform::json;
using platform::Context;
using platform::Result;

class BridgeClient;

// The bridge contract's manifest records (contract/manifest.h), by the names the runner uses.
using contract::Manifest;
using contract::ManifestAccount;

// Reads the bridge's manifest (BridgeClient::Manifest): one GET on `bridge`, bounded by `ctx`
// and the client's 20 s. Codes of Client::Call, and "response_invalid" for an account with a
// negative id.
Result<Manifest> ReadManifest(const Context& ctx, const BridgeClient& bridge);

// Whether the bridge is fit for work: connected, with every required capability and at least
// one profile capability (contract::kRequiredBridgeCapabilities, kProfileBridgeCapabilities;
// exact text comparison). The caller's code for a failure is
// "bridge_upgrade_required".
bool CheckManifest(const Manifest& manifest);

// The longest label, in bytes.
inline constexpr std::size_t kMaxAccountLabelBytes = 160;

// The display label of a store account. Both names are trimmed of surrounding Unicode white
// space (platform::TrimSpace); when both are non-empty and differ, the label is "<store> ·
// <account>" (U+00B7 between two blanks); with an empty store name, the account name; otherwise the
// store name. A label over 160 bytes loses whole UTF-8 characters from its end until it fits.
std::string AccountLabel(std::string_view store_name, std::string_view account_name);

}  // namespace vantorra::runner
