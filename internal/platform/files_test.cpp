/*
 * Exercises the private-file writers and the size-limited readers on real files in a temporary
 * folder. Between them the write tests check the bytes on disk, the permission bits and the exact
 * folder listing, so a leftover temporary file counts as a failure. The read tests run the string
 * reader and the hasher side by side, because both must apply the same limit. The umask belongs to
 * the whole process, so the tests that clear it put it back before their first assertion.
 */
#include "internal/platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/platform/crypto.h"
#include "internal/testing/temp_dir.h"

namespace vantorra::platform {
namespace {

namespace fs = std::filesystem;

// lstat reports a link itself rather than its target. The mask drops the file type bits, so a
// regular file with st_mode 0100600 compares equal to 0600.
mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a content
// mismatch.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Leaves nothing in `dir` but the names listed.
void ExpectOnly(const fs::path& dir, std::vector<std::string> names) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir))
    found.push_back(entry.path().filename().string());
  // Directory order is unspecified, so both lists are sorted before they are compared whole. Names
  // that start with a dot are listed too, which is how a stray temporary file would be noticed.
  std::sort(found.begin(), found.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(found, names);
}

TEST(PrivateFiles, AreOwnerOnlyFromTheStartWhateverTheUmask) {
  testing::TempDir dir;
  // A permissive umask must not widen the file or its new folders.
  mode_t old = ::umask(0);
  fs::path file = fs::path(dir.Path("a/b/c")) / "secret.json";
  Result<void> written = WritePrivateFile(file, "{\"token\":\"t\"}\n");
  ::umask(old);
  // A failed ASSERT leaves the test at once, so the umask has to be restored before this point or
  // later tests would run with 0.
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(Slurp(file), "{\"token\":\"t\"}\n");
  EXPECT_EQ(ModeOf(file), 0600);
  for (const char* folder : {"a", "a/b", "a/b/c"})
    EXPECT_EQ(ModeOf(dir.Path(folder)), 0700) << folder;
  ExpectOnly(dir.Path("a/b/c"), {"secret.json"});
}

TEST(PrivateFiles, ReplaceTheOldContentAndLeaveAnExistingFolderAlone) {
  testing::TempDir dir;
  // 0755 differs from the 0700 given to new folders, so tightening an existing folder would be
  // caught at the end.
  ASSERT_EQ(::chmod(dir.Path("").c_str(), 0755), 0);
  fs::path file = dir.Path("pairing.json");
  // An older file with a wide mode is replaced, not narrowed in place.
  dir.Write("pairing.json", "old");
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  ASSERT_TRUE(WritePrivateFile(file, "new"));
  EXPECT_EQ(Slurp(file), "new");
  EXPECT_EQ(ModeOf(file), 0600);
  EXPECT_EQ(ModeOf(dir.Path("")), 0755);
  ExpectOnly(dir.Path(""), {"pairing.json"});
}

TEST(PrivateFiles, ReplaceAPlantedLinkInsteadOfWritingThroughIt) {
  testing::TempDir dir;
  fs::path target = dir.Write("elsewhere", "untouched");
  fs::path file = dir.Path("credentials.json");
  fs::create_symlink(target, file);
  ASSERT_TRUE(WritePrivateFile(file, "secret"));
  // symlink_status looks at the name itself; fs::status would follow a link and hide that it was
  // still there.
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(file)));
  EXPECT_EQ(Slurp(file), "secret");
  EXPECT_EQ(Slurp(target), "untouched");
}

TEST(PrivateFiles, FailWithoutLeavingATemporaryFile) {
  testing::TempDir dir;
  dir.Write("plain", "x");
  // A file where a folder should be; a folder where the file should be.
  EXPECT_EQ(CodeOf(WritePrivateFile(fs::path(dir.Path("plain")) / "f", "x")), kFileUnwritable);
  fs::create_directory(dir.Path("taken"));
  EXPECT_EQ(CodeOf(WritePrivateFile(dir.Path("taken"), "x")), kFileUnwritable);
  // Neither failed write may leave anything beside the two names made by the test itself.
  ExpectOnly(dir.Path(""), {"plain", "taken"});
  EXPECT_EQ(CodeOf(MakePrivateDirectories(fs::path(dir.Path("plain")) / "sub")), kFileUnwritable);
}

TEST(PrivateFiles, OnlyOverARegularFileRefusesLinksAndFoldersAndUsesItsTemporaryName) {
  testing::TempDir dir;
  fs::path target = dir.Write("target", "keep");
  fs::create_symlink(target, dir.Path("link"));
  fs::create_directory(dir.Path("folder"));
  // By default a link is replaced, as the test above shows; with this option the same situation is
  // refused.
  const PrivateWrite how{.only_over_regular_file = true, .temp_prefix = ".saved-"};
  EXPECT_EQ(CodeOf(WritePrivateFile(dir.Path("link"), "x", how)), kFileUnwritable);
  EXPECT_EQ(CodeOf(WritePrivateFile(dir.Path("folder"), "x", how)), kFileUnwritable);
  EXPECT_EQ(Slurp(target), "keep");
  ASSERT_TRUE(WritePrivateFile(dir.Path("target"), "new", how));
  // A name that does not exist yet is still accepted: the option rules out links and folders, not
  // new files.
  ASSERT_TRUE(WritePrivateFile(dir.Path("fresh"), "made", how));
  EXPECT_EQ(Slurp(target), "new");
  EXPECT_EQ(FileMode(dir.Path("fresh")), 0600);
  ExpectOnly(dir.Path(""), {"target", "link", "folder", "fresh"});
}

TEST(PrivateFiles, CreatedFilesGetFreshNamesAndAreKept) {
  testing::TempDir dir;
  const mode_t old = ::umask(0);
  Result<fs::path> first = CreatePrivateFile(dir.Path(""), "runner-", ".json", "{}");
  Result<fs::path> second = CreatePrivateFile(dir.Path(""), "runner-", ".json", "{}");
  ::umask(old);
  ASSERT_TRUE(first && second);
  // Both calls got the same folder, prefix and suffix, so only the generated part can tell the
  // names apart.
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(first->filename().string().starts_with("runner-"));
  EXPECT_EQ(first->extension(), ".json");
  EXPECT_EQ(FileMode(*first), 0600);
  EXPECT_EQ(Slurp(*second), "{}");
  // The missing folder is an error here, whereas WritePrivateFile creates missing parents.
  EXPECT_EQ(CodeOf(CreatePrivateFile(dir.Path("absent"), "runner-", ".json", "{}")),
            kFileUnwritable);
}

TEST(LimitedReads, TakeFilesUpToTheLimitAndRefuseLargerOnes) {
  testing::TempDir dir;
  std::string content(70000, 'x');  // more than one chunk
  fs::path file = dir.Write("page.html", content);
  struct Case {
    std::uintmax_t limit;
    std::string code;
  };
  // The limit is inclusive: 70000 bytes pass at 70000 and fail at 69999. A limit of 0 allows no
  // bytes; it does not mean unlimited.
  for (const Case& c : {Case{70000, ""}, Case{70001, ""}, Case{69999, "file_too_large"},
                        Case{0, "file_too_large"}}) {
    Result<std::string> read = ReadFileLimited(file, c.limit);
    Result<FileDigest> hashed = HashFileLimited(file, c.limit);
    if (c.code.empty()) {
      ASSERT_TRUE(read) << c.limit;
      EXPECT_EQ(*read, content);
      ASSERT_TRUE(hashed) << c.limit;
      EXPECT_EQ(hashed->size, content.size());
      EXPECT_EQ(hashed->sha256, Sha256Hex(content));
    } else {
      EXPECT_EQ(CodeOf(read), c.code) << c.limit;
      EXPECT_EQ(CodeOf(hashed), c.code) << c.limit;
    }
  }
  // An empty file fits even a limit of 0.
  EXPECT_EQ(ReadFileLimited(dir.Write("empty", ""), 0).value(), "");
  EXPECT_EQ(CodeOf(ReadFileLimited(dir.Path("absent"), 10)), kFileUnreadable);
  EXPECT_EQ(CodeOf(HashFileLimited(dir.Path(""), 10)), kFileUnreadable);  // a folder
}

TEST(LimitedReads, EnforceTheLimitWhileReadingAFileThatReportsNoSize) {
  // A regular file whose reported size is 0 but which holds more: a check of the size alone
  // would let it through whole.
  const fs::path file = "/proc/self/maps";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  ASSERT_TRUE(S_ISREG(st.st_mode));
  ASSERT_EQ(st.st_size, 0);
  // The reported size of 0 is below 16, so only counting the bytes as they arrive can produce this
  // error.
  EXPECT_EQ(CodeOf(ReadFileLimited(file, 16)), kFileTooLarge);
  EXPECT_EQ(CodeOf(HashFileLimited(file, 16)), kFileTooLarge);
  // 64 << 20 is 67108864 bytes, ample for this file. The read must continue to the real end
  // instead of trusting the size of 0.
  Result<std::string> whole = ReadFileLimited(file, std::uintmax_t{64} << 20);
  ASSERT_TRUE(whole);
  EXPECT_GT(whole->size(), 16u);
}

}  // namespace
}  // namespace vantorra::platform
