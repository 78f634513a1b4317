#include "internal/runner/upload.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "contract/bridge_codes.h"
#include "internal/operations/runtime.h"
#include "internal/runner/client.h"
#include "internal/runner/manifest.h"
#include "internal/runner/paths.h"

namespace vantorra::runner {

using platform::Fail;

Result<void> CheckUploadRequest(std::string_view session_id, std::string_view selector,
                                std::string_view ref, const std::vector<UploadFile>& files) {
  if (session_id.empty()) return Fail("upload_invalid", "session");
  if (selector.empty() == ref.empty()) return Fail("upload_invalid", "target");
  if (files.empty() || files.size() > kMaxUploadFiles) return Fail("upload_invalid", "count");
  for (std::size_t i = 0; i < files.size(); ++i) {
    const UploadFile& f = files[i];
    if (f.Path.empty() || !std::filesystem::path(f.Path).is_absolute()) {
      return Fail("upload_invalid", "path");
    }
    if (!operations::IsLowerHexDigest(f.SHA256)) return Fail("upload_invalid", "sha256");
    for (std::size_t j = 0; j < i; ++j) {
      if (files[j].Path == f.Path) return Fail("upload_invalid", "duplicate");
    }
  }
  return {};
}

Result<void> CheckUploadReceipt(std::string_view session_id, const std::vector<UploadFile>& files,
                                const UploadReceipt& receipt) {
  const UploadResult& got = receipt.Received;
  bool ok = receipt.Session == session_id &&
            got.Selected == static_cast<std::int64_t>(files.size()) &&
            got.SHA256.size() == files.size();
  for (std::size_t i = 0; ok && i < files.size(); ++i)
    ok = got.SHA256[i] == files[i].SHA256;
  if (!ok) return Fail("upload_receipt_invalid");
  return {};
}

Result<UploadResult> Client::Upload(const Context& ctx, std::string_view session_id,
                                    std::string_view selector, std::string_view ref,
                                    const std::vector<UploadFile>& files) const {
  if (Result<void> r = CheckUploadRequest(session_id, selector, ref, files); !r) {
    return Fail(std::move(r.error()));
  }
  Result<Manifest> manifest = ReadManifest(ctx, *this);
  if (!manifest) return Fail(std::move(manifest.error()));
  std::vector<std::string> held(manifest->Capabilities.begin(), manifest->Capabilities.end());
  if (!contract::Missing(held, {std::string(kUploadCapability)}).empty()) {
    return Fail("capability_unavailable");
  }

  UploadRequest request{.Selector = std::string(selector),
                        .Ref = std::string(ref),
                        .Files = json::List<UploadFile>(files.begin(), files.end())};
  UploadReceipt receipt;
  if (Result<void> r = Call(ctx, "POST", UploadPath(session_id), &request, &receipt); !r) {
    return Fail(std::move(r.error()));
  }
  if (Result<void> r = CheckUploadReceipt(session_id, files, receipt); !r) {
    return Fail(std::move(r.error()));
  }
  return std::move(receipt.Received);
}

}  // namespace vantorra::runner
