#include "internal/platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <system_error>
#include <utility>

#include "internal/platform/crypto.h"
#include "internal/platform/encoding.h"

namespace vantorra::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = std::size_t{64} << 10;

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now; false when the close reported an error.
  bool Close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads the regular file `path` chunk by chunk into `take`, refusing more than `limit` bytes.
Result<std::uintmax_t> ReadChunks(const fs::path& path, std::uintmax_t limit,
                                  const std::function<void(std::string_view)>& take) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return Fail(std::string(kFileUnreadable), path.string());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Fail(std::string(kFileUnreadable), path.string());
  }
  if (static_cast<std::uintmax_t>(st.st_size) > limit) {
    return Fail(std::string(kFileTooLarge), path.string());
  }
  std::array<char, kChunk> chunk;
  std::uintmax_t total = 0;
  for (;;) {
    // Never more than one byte past the limit, however the file changes meanwhile.
    std::uintmax_t room = limit - total + 1;
    std::size_t want = room < chunk.size() ? static_cast<std::size_t>(room) : chunk.size();
    ssize_t n = ::read(fd.get(), chunk.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(std::string(kFileUnreadable), path.string());
    if (n == 0) return total;
    total += static_cast<std::uintmax_t>(n);
    if (total > limit) return Fail(std::string(kFileTooLarge), path.string());
    take(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
  }
}

}  // namespace

Result<void> MakePrivateDirectories(const fs::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  fs::file_status status = fs::status(dir, ec);
  if (fs::is_directory(status)) return {};
  if (fs::exists(status)) return Fail(std::string(kFileUnwritable), dir.string());
  const fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (Result<void> up = MakePrivateDirectories(parent); !up) return up;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Fail(std::string(kFileUnwritable), dir.string());
  }
  if (!fs::is_directory(dir, ec)) return Fail(std::string(kFileUnwritable), dir.string());
  return {};
}

Result<fs::path> CreatePrivateFile(const fs::path& dir, std::string_view prefix,
                                   std::string_view suffix, std::string_view content) {
  Result<std::string> random = RandomBytes(8);
  if (!random) return Fail(std::string(kFileUnwritable), "no random name");
  fs::path path = dir / (std::string(prefix) + HexEncode(*random) + std::string(suffix));
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return Fail(std::string(kFileUnwritable), "cannot create " + path.string());
  // The umask can only narrow 0600; fchmod makes sure nothing wider was inherited either.
  bool ok = ::fchmod(fd.get(), 0600) == 0 && WriteAll(fd.get(), content) && ::fsync(fd.get()) == 0;
  ok = fd.Close() && ok;
  if (!ok) {
    ::unlink(path.c_str());
    return Fail(std::string(kFileUnwritable), "cannot write " + path.string());
  }
  return path;
}

Result<void> WritePrivateFile(const fs::path& path, std::string_view content,
                              const PrivateWrite& how) {
  if (path.empty() || !path.has_filename()) return Fail(std::string(kFileUnwritable), "no name");
  if (how.only_over_regular_file) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 ? !S_ISREG(st.st_mode) : errno != ENOENT) {
      return Fail(std::string(kFileUnwritable), "not a regular file: " + path.string());
    }
  }
  const fs::path folder = path.parent_path();
  if (Result<void> made = MakePrivateDirectories(folder); !made) return made;
  const std::string prefix =
      how.temp_prefix.empty() ? path.filename().string() + ".tmp-" : std::string(how.temp_prefix);
  Result<fs::path> temporary =
      CreatePrivateFile(folder.empty() ? fs::path(".") : folder, prefix, "", content);
  if (!temporary) return Fail(std::move(temporary.error()));
  if (::rename(temporary->c_str(), path.c_str()) != 0) {
    ::unlink(temporary->c_str());
    return Fail(std::string(kFileUnwritable), "cannot write " + path.string());
  }
  // The rename itself is made durable with the folder; a failure here loses nothing written.
  Descriptor dirfd(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirfd.get() >= 0) (void)::fsync(dirfd.get());
  return {};
}

int FileMode(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

Result<std::string> ReadFileLimited(const fs::path& path, std::uintmax_t limit) {
  std::string out;
  Result<std::uintmax_t> read =
      ReadChunks(path, limit, [&out](std::string_view chunk) { out.append(chunk); });
  if (!read) return Fail(std::move(read.error()));
  return out;
}

Result<FileDigest> HashFileLimited(const fs::path& path, std::uintmax_t limit) {
  Sha256Stream hash;
  Result<std::uintmax_t> read =
      ReadChunks(path, limit, [&hash](std::string_view chunk) { hash.Update(chunk); });
  if (!read) return Fail(std::move(read.error()));
  return FileDigest{.size = *read, .sha256 = hash.Hex()};
}

}  // namespace vantorra::platform
