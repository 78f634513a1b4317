#include "internal/platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "internal/platform/crypto.h"
#include "internal/platform/encoding.h"

namespace vantorra::platform {

namespace {

std::unexpected<Error> Failed(std::string_view step, int error) {
  return Fail(std::string(kPrivateFileFailed),
              std::string(step) + ": " + std::generic_category().message(error));
}

// Writes all of `bytes` to `fd`.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string ParentOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Flushes a folder's entries (a rename in it) to disk; best effort.
void SyncFolder(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<void> CreatePrivateFolder(const std::string& path) {
  if (path.empty()) return Fail(std::string(kPrivateFileFailed), "empty folder path");
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Failed("folder", ENOTDIR);
  }
  std::string parent = ParentOf(path);
  if (parent != path) {
    if (auto r = CreatePrivateFolder(parent); !r) return r;
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Failed("mkdir", errno);
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Failed("folder", ENOTDIR);
  return {};
}

Result<std::string> WriteNewPrivateFile(const std::string& dir, std::string_view prefix,
                                        std::string_view suffix, std::string_view bytes) {
  Result<std::string> random = RandomBytes(8);
  if (!random) return Fail(std::string(kPrivateFileFailed), "no random name");
  std::string path = dir + "/" + std::string(prefix) + HexEncode(*random) + std::string(suffix);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Failed("create", errno);
  // The umask may only narrow 0600; make sure nothing wider remains.
  bool ok = ::fchmod(fd, 0600) == 0;
  int error = ok ? 0 : errno;
  if (ok && !WriteAll(fd, bytes)) ok = false, error = errno;
  if (ok && ::fsync(fd) != 0) ok = false, error = errno;
  if (::close(fd) != 0 && ok) ok = false, error = errno;
  if (!ok) {
    ::unlink(path.c_str());
    return Failed("write", error);
  }
  return path;
}

Result<void> ReplacePrivateFile(const std::string& path, std::string_view temp_prefix,
                                std::string_view bytes) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return Failed("target", S_ISDIR(st.st_mode) ? EISDIR : ELOOP);
  } else if (errno != ENOENT) {
    return Failed("target", errno);
  }
  const std::string dir = ParentOf(path);
  if (auto r = CreatePrivateFolder(dir); !r) return r;
  Result<std::string> temp = WriteNewPrivateFile(dir, temp_prefix, "", bytes);
  if (!temp) return Fail(std::move(temp.error()));
  if (::rename(temp->c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temp->c_str());
    return Failed("rename", error);
  }
  SyncFolder(dir);
  return {};
}

int FileMode(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

}  // namespace vantorra::platform
