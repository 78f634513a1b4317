// The table of files one asset package compiles into the runner, and its checksum map. Every
// package (the plug-in tree here, the page program packages beside it) wraps one table that
// cmake/embed_assets.cmake generates from its directory at build time, together with the
// package's accessors over it (Assets, Checksums, Lookup or Program).
//
//   catalog::AssetTable table(kFiles);                      // in the generated source
//   catalog::ChecksumMap sums = table.Checksums();          // key -> lower-case hex SHA-256
//   std::optional<std::string_view> js = table.Lookup("loginpage/v1/inspect.js");
//
// Files are found only by their exact key, never through the file system. Tables are
// immutable and may be read from any thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantorra::catalog {

// Asset key (package prefix and path inside the package) -> SHA-256 as 64 lower-case hex digits.
using ChecksumMap = std::map<std::string, std::string>;

// One compiled-in file. `data` is null only for an empty file.
struct EmbeddedFile {
  std::string_view key;
  const unsigned char* data = nullptr;
  std::size_t size = 0;

  std::string_view Bytes() const {
    return size == 0 ? std::string_view()
                     : std::string_view(reinterpret_cast<const char*>(data), size);
  }
};

class AssetTable {
 public:
  constexpr explicit AssetTable(std::span<const EmbeddedFile> files) : files_(files) {}

  // One entry per file, the SHA-256 computed afresh from the compiled-in bytes on every call.
  ChecksumMap Checksums() const;

  // The bytes of the file whose key is exactly `key`, or nothing.
  std::optional<std::string_view> Lookup(std::string_view key) const;

  // The files, sorted by key bytes.
  std::span<const EmbeddedFile> Files() const { return files_; }

 private:
  std::span<const EmbeddedFile> files_;
};

}  // namespace vantorra::catalog
