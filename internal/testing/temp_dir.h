// A private temporary directory for tests, removed with its contents at the end of its scope.
// Header-only and test-only (it reports through GoogleTest), so that packages below
// internal/testing may use it in their tests without linking the test doubles.
//
//   TempDir dir;
//   std::string path = dir.Write("agent-bridge.json", R"({"port":18000,"token":"t"})");
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "internal/platform/files.h"

namespace vantorra::testing {

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vantorra-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The path of `name` inside the directory.
  std::string Path(std::string_view name) const { return (path_ / name).string(); }

  // Writes `content` to `name` (replacing it) as the programs write their secrets
  // (platform::WritePrivateFile: owner-only, missing folders 0700) and returns its path.
  std::string Write(std::string_view name, std::string_view content) const {
    std::string path = Path(name);
    if (platform::Result<void> written = platform::WritePrivateFile(path, content); !written) {
      ADD_FAILURE() << "cannot write " << path << ": " << written.error();
    }
    return path;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace vantorra::testing
