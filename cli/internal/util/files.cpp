#include "internal/util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include "internal/util/error.h"
#include "internal/util/paths.h"

namespace vorn::util {

namespace {

// Owns one file descriptor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now so that a failing close can be reported.
  int Close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

std::string SizeText(size_t bytes) {
  constexpr size_t kMiB = size_t{1} << 20;
  if (bytes != 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// Throws when `path` is a symbolic link or a special file; a directory is left to the system's own error.
void ThrowIfNotRegular(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return;
  throw Error("open " + path + (S_ISLNK(st.st_mode) ? ": is a symbolic link" : ": not a regular file"));
}

// The canonical path of an existing `path`, links resolved; nothing when it cannot be resolved.
std::optional<std::string> RealPath(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

}  // namespace

std::string ReadFile(const std::string& path, size_t max_bytes) {
  // Opened without blocking so that a FIFO cannot hold us before the check below turns it away.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) throw SystemError("open", path, errno);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) throw SystemError("read", path, errno);
  if (S_ISDIR(st.st_mode)) throw SystemError("read", path, EISDIR);
  if (!S_ISREG(st.st_mode)) throw Error("read " + path + ": not a regular file");
  const auto too_large = [&] { return Error("read " + path + ": larger than " + SizeText(max_bytes)); };
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) throw too_large();

  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SystemError("read", path, errno);
    }
    if (static_cast<size_t>(n) > max_bytes - data.size()) throw too_large();  // it grew while we read
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

void WriteFile(const std::string& path, std::string_view data, mode_t mode, WriteTarget target) {
  // Truncated at the end rather than on open: ext4 flushes a file to disk when it is closed after an open that
  // truncated it, which made rewriting a few hundred .env files take half a second.
  const bool regular_only = target == WriteTarget::kRegularFile;
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (regular_only ? O_NOFOLLOW | O_NONBLOCK : 0);
  FileDescriptor file(::open(path.c_str(), flags, mode));
  if (file.get() < 0) {
    const int err = errno;
    if (regular_only) ThrowIfNotRegular(path);  // a link gives ELOOP, a FIFO without reader ENXIO: say what it is
    throw SystemError("open", path, err);
  }
  struct stat st {};
  const bool regular = ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode);  // a device or pipe has no length
  if (regular_only && !regular) throw Error("open " + path + ": not a regular file");
  const auto size = static_cast<off_t>(data.size());
  while (!data.empty()) {
    const ssize_t n = ::write(file.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SystemError("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (regular && ::ftruncate(file.get(), size) != 0) throw SystemError("truncate", path, errno);
  if (file.Close() != 0) throw SystemError("close", path, errno);
}

void MkdirAll(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    throw SystemError("mkdir", path, ENOTDIR);
  }
  const std::string parent = DirName(path);
  if (parent != path) MkdirAll(parent, mode);
  if (::mkdir(path.c_str(), mode) != 0) {
    const int err = errno;
    // Another process may have made it meanwhile.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    throw SystemError("mkdir", path, err);
  }
}

void RequireFoldersInside(const std::string& root, const std::string& dir) {
  const std::optional<std::string> real_root = RealPath(root);
  const std::optional<std::string> relative = RelPath(CleanPath(root), CleanPath(dir));
  if (!real_root || !relative) return;  // nothing exists there to lead anywhere; the write itself will fail
  if (*relative == ".." || relative->starts_with("../")) throw Error(dir + " lies outside " + root);
  std::string current = CleanPath(root);
  for (std::string_view rest = *relative; !rest.empty() && rest != ".";) {
    const size_t slash = rest.find('/');
    current = JoinPath(current, rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    const std::optional<std::string> real = RealPath(current);
    if (!real) return;
    const bool inside = *real == *real_root || real->starts_with(*real_root == "/" ? "/" : *real_root + "/");
    if (!inside) throw Error(current + " leads outside " + CleanPath(root) + " (to " + *real + ")");
  }
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace vorn::util
