// Files that hold secrets (tokens, pairing documents), created owner-only from their first byte
// on: folders 0700, files 0600 opened with O_CREAT|O_EXCL|O_NOFOLLOW on a fresh name, written,
// flushed to disk, and only then given their final name. Nothing is written first and narrowed
// afterwards.
//
//   if (auto r = CreatePrivateFolder(dir); !r) return r;
//   Result<std::string> path = WriteNewPrivateFile(dir, "runner-", ".json", text);
//   if (auto r = ReplacePrivateFile(config_path, ".workbench-", bytes); !r) return r;
//
// POSIX implementation. Every function may be called from any thread.
#pragma once

#include <string>
#include <string_view>

#include "internal/platform/error.h"

namespace vantorra::platform {

// The one code of this header; the detail names the step and the system's reason.
inline constexpr std::string_view kPrivateFileFailed = "private_file_failed";

// Creates `path` and its missing parents as folders readable only by the owner (existing
// folders are left as they are). A non-folder in the way fails.
Result<void> CreatePrivateFolder(const std::string& path);

// Creates a new file in the existing folder `dir` named `prefix`, 16 random lower-case hex
// digits and `suffix`, mode 0600, writes `bytes`, flushes them to disk and closes it; returns
// its path. On any failure the file is removed again.
Result<std::string> WriteNewPrivateFile(const std::string& dir, std::string_view prefix,
                                        std::string_view suffix, std::string_view bytes);

// Replaces `path` atomically with `bytes`: a new private file (WriteNewPrivateFile with
// `temp_prefix`) in the same folder, renamed over `path`, then the folder flushed. Fails when
// something other than a regular file is at `path` (a symbolic link or a folder). The
// temporary file never outlives a failure.
Result<void> ReplacePrivateFile(const std::string& path, std::string_view temp_prefix,
                                std::string_view bytes);

// The permission bits of `path` (without following a final link), or -1 when it cannot be
// inspected. For tests and checks.
int FileMode(const std::string& path);

}  // namespace vantorra::platform
