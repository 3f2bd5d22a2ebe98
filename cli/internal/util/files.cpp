#include "internal/util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace

std::string ReadFile(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) throw SystemError("open", path, errno);
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SystemError("read", path, errno);
    }
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

void WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  // Truncated at the end rather than on open: ext4 flushes a file to disk when it is closed after an open that
  // truncated it, which made rewriting a few hundred .env files take half a second.
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode));
  if (file.get() < 0) throw SystemError("open", path, errno);
  const auto size = static_cast<off_t>(data.size());
  while (!data.empty()) {
    const ssize_t n = ::write(file.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SystemError("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  struct stat st {};
  const bool regular = ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode);  // a device or pipe has no length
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

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace vorn::util
