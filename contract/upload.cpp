#include "contract/upload.h"

#include <filesystem>

#include "internal/platform/crypto.h"

namespace vantorra::contract {

using platform::Fail;

platform::Result<void> CheckUploadRequest(std::string_view session_id, std::string_view selector,
                                          std::string_view ref,
                                          const std::vector<UploadFile>& files) {
  if (session_id.empty()) return Fail("upload_invalid", "session");
  if (selector.empty() == ref.empty()) return Fail("upload_invalid", "target");
  if (files.empty() || files.size() > kMaxUploadFiles) return Fail("upload_invalid", "count");
  for (std::size_t i = 0; i < files.size(); ++i) {
    const UploadFile& f = files[i];
    if (f.Path.empty() || !std::filesystem::path(f.Path).is_absolute()) {
      return Fail("upload_invalid", "path");
    }
    if (!platform::IsSha256Hex(f.SHA256)) return Fail("upload_invalid", "sha256");
    for (std::size_t j = 0; j < i; ++j) {
      if (files[j].Path == f.Path) return Fail("upload_invalid", "duplicate");
    }
  }
  return {};
}

platform::Result<void> CheckUploadReceipt(std::string_view session_id,
                                          const std::vector<UploadFile>& files,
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

}  // namespace vantorra::contract
