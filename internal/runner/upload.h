// The guarded file upload into a page's file input (Client::Upload): the request the bridge is
// sent, the receipt it answers with, and the two checks around them.
//
//   Result<UploadResult> got = engine.Bridge.Upload(ctx, session.ID, "#import-file", "", files);
//   // "upload_invalid", "capability_unavailable", "upload_receipt_invalid", or Call's codes
//
// The checks are pure; Upload blocks on two bridge calls. Any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/error.h"
#include "internal/platform/json_binding.h"
#include "internal/runner/tab_records.h"

namespace vantorra::runner {

// The most files of one upload.
inline constexpr std::size_t kMaxUploadFiles = 20;
// The bridge capability an upload needs.
inline constexpr std::string_view kUploadCapability = "upload_v1";

// The body of "POST /v1/sessions/{id}/upload".
struct UploadRequest {
  std::string Selector{};
  std::string Ref{};
  json::List<UploadFile> Files{};

  friend bool operator==(const UploadRequest&, const UploadRequest&) = default;
};

constexpr auto jsonFields(json::Tag<UploadRequest>) {
  using json::Field, json::kOmit;
  using R = UploadRequest;
  return json::Fields(Field{"selector", &R::Selector, kOmit}, Field{"ref", &R::Ref, kOmit},
                      Field{"files", &R::Files});
}

// The bridge's answer to an upload.
struct UploadReceipt {
  std::string Session{};    // session_id
  UploadResult Received{};  // result

  friend bool operator==(const UploadReceipt&, const UploadReceipt&) = default;
};

constexpr auto jsonFields(json::Tag<UploadReceipt>) {
  using json::Field;
  using R = UploadReceipt;
  return json::Fields(Field{"session_id", &R::Session}, Field{"result", &R::Received});
}

// "upload_invalid" unless: the session id is non-empty; exactly one of selector and ref is
// non-empty; there are 1 to 20 files; every path is absolute and every sha256 is 64 characters
// from 0-9 and a-f; and no path appears twice.
platform::Result<void> CheckUploadRequest(std::string_view session_id, std::string_view selector,
                                          std::string_view ref,
                                          const std::vector<UploadFile>& files);

// "upload_receipt_invalid" unless the receipt names the session, its `selected` equals the
// number of files, and its sha256 list holds the files' hashes, in the same order.
platform::Result<void> CheckUploadReceipt(std::string_view session_id,
                                          const std::vector<UploadFile>& files,
                                          const UploadReceipt& receipt);

}  // namespace vantorra::runner
