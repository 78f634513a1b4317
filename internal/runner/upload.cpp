// BridgeClient::Upload: the guarded file upload into a page's file input.
#include "contract/upload.h"

#include <utility>

#include "contract/bridge_codes.h"
#include "contract/manifest.h"
#include "internal/runner/bridge_client.h"
#include "internal/runner/paths.h"

namespace vantorra::runner {

using contract::UploadReceipt;
using contract::UploadRequest;
using platform::Fail;

Result<UploadResult> BridgeClient::Upload(const Context& ctx, std::string_view session_id,
                                          std::string_view selector, std::string_view ref,
                                          const std::vector<UploadFile>& files) const {
  if (Result<void> r = contract::CheckUploadRequest(session_id, selector, ref, files); !r) {
    return Fail(std::move(r.error()));
  }
  Result<contract::Manifest> manifest = Manifest(ctx);
  if (!manifest) return Fail(std::move(manifest.error()));
  std::vector<std::string> held(manifest->Capabilities.begin(), manifest->Capabilities.end());
  if (!contract::Missing(held, {std::string(contract::kUploadCapability)}).empty()) {
    return Fail("capability_unavailable");
  }

  UploadRequest request{.Selector = std::string(selector),
                        .Ref = std::string(ref),
                        .Files = json::List<UploadFile>(files.begin(), files.end())};
  UploadReceipt receipt;
  if (Result<void> r = transport_.Call(ctx, "POST", UploadPath(session_id), &request, &receipt);
      !r) {
    return Fail(std::move(r.error()));
  }
  if (Result<void> r = contract::CheckUploadReceipt(session_id, files, receipt); !r) {
    return Fail(std::move(r.error()));
  }
  return std::move(receipt.Received);
}

}  // namespace vantorra::runner
