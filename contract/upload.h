// The bridge's file upload ("POST /v1/sessions/{id}/upload"): the request, the receipt it answers
// with, and the two rules around them that the runner's guarded upload and the bridges share.
//
//   if (auto ok = CheckUploadRequest(session.ID, "#import-file", "", files); !ok) ...
//   // ... the bridge puts the files into the input and answers an UploadReceipt ...
//   if (auto ok = CheckUploadReceipt(session.ID, files, receipt); !ok) ...
//
// Plain values and pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/error.h"
#include "internal/platform/json_binding.h"

namespace vantorra::contract {

namespace json = platform::json;

// The most files of one upload.
inline constexpr std::size_t kMaxUploadFiles = 20;

// A file to put into a page's file input: an absolute local path and its SHA-256.
struct UploadFile {
  std::string Path{};
  std::string SHA256{};

  friend bool operator==(const UploadFile&, const UploadFile&) = default;
};

constexpr auto jsonFields(json::Tag<UploadFile>) {
  using json::Field;
  return json::Fields(Field{"path", &UploadFile::Path}, Field{"sha256", &UploadFile::SHA256});
}

// The body of "POST /v1/sessions/{id}/upload": the input by selector or by ref, and the files.
struct UploadRequest {
  std::string Selector{};  // left out when empty
  std::string Ref{};       // left out when empty
  json::List<UploadFile> Files{};

  friend bool operator==(const UploadRequest&, const UploadRequest&) = default;
};

constexpr auto jsonFields(json::Tag<UploadRequest>) {
  using json::Field, json::kOmit;
  using R = UploadRequest;
  return json::Fields(Field{"selector", &R::Selector, kOmit}, Field{"ref", &R::Ref, kOmit},
                      Field{"files", &R::Files});
}

// What the page's file input received: the number of files and their hashes, in order.
struct UploadResult {
  std::int64_t Selected = 0;
  json::List<std::string> SHA256{};

  friend bool operator==(const UploadResult&, const UploadResult&) = default;
};

constexpr auto jsonFields(json::Tag<UploadResult>) {
  using json::Field;
  return json::Fields(Field{"selected", &UploadResult::Selected},
                      Field{"sha256", &UploadResult::SHA256});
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
// from 0-9 and a-f; and no path appears twice. The detail names the first rule broken
// ("session", "target", "count", "path", "sha256", "duplicate").
platform::Result<void> CheckUploadRequest(std::string_view session_id, std::string_view selector,
                                          std::string_view ref,
                                          const std::vector<UploadFile>& files);

// "upload_receipt_invalid" unless the receipt names the session, its `selected` equals the
// number of files, and its sha256 list holds the files' hashes, in the same order.
platform::Result<void> CheckUploadReceipt(std::string_view session_id,
                                          const std::vector<UploadFile>& files,
                                          const UploadReceipt& receipt);

}  // namespace vantorra::contract
