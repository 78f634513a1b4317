// Private files and bounded reading: how every program here writes a secret (credential files,
// pairing files, signing keys) and reads a file whose size it does not control (served pages,
// uploads, configuration).
//
//   if (auto r = WritePrivateFile(dir / "agent-bridge.json", text); !r) return Fail(r.error());
//   Result<std::string> page = ReadFileLimited(path, 1 << 20);      // never reads past the limit
//   Result<FileDigest> d = HashFileLimited(upload, 64 << 20);       // streamed, never held whole
//
// A private file is owner-only from its first byte: it is created under a fresh temporary name
// beside its place with mode 0600 (O_CREAT|O_EXCL|O_NOFOLLOW, so neither an existing file nor a
// planted link is ever opened), filled, flushed to disk and renamed over its place, so readers
// see the old content or the new, never a part. Folders made on the way are created 0700 (their
// mode is given to mkdir; an existing folder is left as it is). Nothing is ever written first
// and narrowed after.
//
// Every function may be called from any thread. Nothing here logs; error details name paths,
// never contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "internal/platform/error.h"

namespace vantorra::platform {

// Codes of this module.
inline constexpr std::string_view kFileUnwritable = "file_unwritable";  // cannot create or write
inline constexpr std::string_view kFileUnreadable = "file_unreadable";  // absent, not a file
inline constexpr std::string_view kFileTooLarge = "file_too_large";     // over the caller's limit

// Creates `dir` and every missing folder above it, each new one with mode 0700. Succeeds when
// `dir` already is a folder (its mode is left as it is). kFileUnwritable otherwise (a part of
// the path is not a folder, or a folder cannot be made).
Result<void> MakePrivateDirectories(const std::filesystem::path& dir);

// How WritePrivateFile treats what is already at its path, and names its temporary file.
struct PrivateWrite {
  // Refuse (kFileUnwritable) when something other than a regular file is at the path, a link
  // included; by default a planted link is replaced, never written through.
  bool only_over_regular_file = false;
  // The temporary file's name before its random part; empty: the file's own name and ".tmp-".
  std::string_view temp_prefix;
};

// Replaces (or creates) `path` with `content` as a private file (see above), first making its
// missing folders with MakePrivateDirectories. On failure `path` is as it was and no temporary
// file is left. kFileUnwritable.
Result<void> WritePrivateFile(const std::filesystem::path& path, std::string_view content,
                              const PrivateWrite& how = {});

// Creates a new private file in the existing folder `dir`, named `prefix`, 16 random lower-case
// hex digits and `suffix`, holding `content` flushed to disk, and returns its path. It is never
// renamed: the caller keeps it. On failure no file is left. kFileUnwritable.
Result<std::filesystem::path> CreatePrivateFile(const std::filesystem::path& dir,
                                                std::string_view prefix, std::string_view suffix,
                                                std::string_view content);

// The permission bits of `path` (a final link not followed), or -1 when it cannot be inspected.
int FileMode(const std::filesystem::path& path);

// The whole content of the regular file `path` (links followed), read in chunks with `limit`
// enforced as it is read: a file that grows past the limit while it is read is refused too.
// Codes: kFileUnreadable (absent, not a regular file, a read error), kFileTooLarge (more than
// `limit` bytes).
Result<std::string> ReadFileLimited(const std::filesystem::path& path, std::uintmax_t limit);

// What HashFileLimited read.
struct FileDigest {
  std::uintmax_t size = 0;
  std::string sha256;  // 64 lower-case hex digits
};

// The SHA-256 of the regular file `path`, streamed through a small buffer with `limit` enforced
// as it is read. Codes as ReadFileLimited.
Result<FileDigest> HashFileLimited(const std::filesystem::path& path, std::uintmax_t limit);

}  // namespace vantorra::platform
