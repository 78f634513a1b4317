#include "internal/platform/private_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "internal/testing/temp_dir.h"

namespace vantorra::platform {
namespace {

using testing::TempDir;

TEST(PrivateFileTest, NewFilesAndFoldersAreOwnerOnlyWhateverTheUmask) {
  TempDir dir;
  const mode_t old = ::umask(0);
  ASSERT_TRUE(CreatePrivateFolder(dir.Path("a/b/c")));
  Result<std::string> file = WriteNewPrivateFile(dir.Path("a/b/c"), "runner-", ".json", "{}");
  ::umask(old);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(FileMode(dir.Path("a")), 0700);
  EXPECT_EQ(FileMode(dir.Path("a/b/c")), 0700);
  EXPECT_EQ(FileMode(*file), 0600);
  std::ifstream in(*file);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "{}");
}

TEST(PrivateFileTest, ReplaceRefusesLinksAndFoldersAndLeavesNoTemporary) {
  TempDir dir;
  std::ofstream(dir.Path("target")) << "keep";
  std::filesystem::create_symlink(dir.Path("target"), dir.Path("link"));
  std::filesystem::create_directory(dir.Path("folder"));
  EXPECT_EQ(CodeOf(ReplacePrivateFile(dir.Path("link"), ".tmp-", "x")), kPrivateFileFailed);
  EXPECT_EQ(CodeOf(ReplacePrivateFile(dir.Path("folder"), ".tmp-", "x")), kPrivateFileFailed);
  ASSERT_TRUE(ReplacePrivateFile(dir.Path("new"), ".tmp-", "fresh"));
  EXPECT_EQ(FileMode(dir.Path("new")), 0600);
  for (const auto& e : std::filesystem::directory_iterator(dir.Path(""))) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".tmp-")) << e.path();
  }
  // A file in the way of a folder.
  EXPECT_EQ(CodeOf(CreatePrivateFolder(dir.Path("target/sub"))), kPrivateFileFailed);
}

}  // namespace
}  // namespace vantorra::platform
