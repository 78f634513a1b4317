#include "internal/runner/manifest.h"

#include <algorithm>

#include "internal/platform/unicode.h"
#include "internal/platform/utf8.h"
#include "internal/runner/bridge_client.h"

namespace vantorra::runner {
namespace {

bool Lists(const Manifest& manifest, std::string_view capability) {
  return std::ranges::find(manifest.Capabilities, capability) != manifest.Capabilities.end();
}

}  // namespace

Result<Manifest> ReadManifest(const Context& ctx, const BridgeClient& bridge) {
  return bridge.Manifest(ctx);
}

bool CheckManifest(const Manifest& manifest) {
  if (!manifest.Connected) return false;
  for (std::string_view capability : contract::kRequiredBridgeCapabilities) {
    if (!Lists(manifest, capability)) return false;
  }
  return std::ranges::any_of(contract::kProfileBridgeCapabilities,
                             [&](std::string_view c) { return Lists(manifest, c); });
}

std::string AccountLabel(std::string_view store_name, std::string_view account_name) {
  std::string_view store = platform::TrimSpace(store_name);
  std::string_view account = platform::TrimSpace(account_name);
  std::string label;
  if (!store.empty() && !account.empty() && store != account) {
    label.append(store).append(" \u00B7 ").append(account);
  } else if (store.empty()) {
    label = account;
  } else {
    label = store;
  }
  label.resize(platform::TruncateUtf8(label, kMaxAccountLabelBytes).size());
  return label;
}

}  // namespace vantorra::runner
