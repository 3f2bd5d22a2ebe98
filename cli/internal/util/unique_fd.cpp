/*
 * Implements the descriptor owner and the write helpers declared beside it, turning each failure
 * into SystemError with errno.
 */
#include "internal/util/unique_fd.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/util/error.h"

namespace vorn::util {

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    // The self-check keeps a self-move from closing the descriptor it would then keep.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

int UniqueFd::Close() {
  const int rc = ::close(fd_);
  // Cleared even when close fails, so that the destructor never closes it a second time.
  fd_ = -1;
  return rc;
}

void WriteAll(int fd, std::string_view data, const std::string& name) {
  while (!data.empty()) {
    // write may take fewer bytes than asked; the loop goes on from where it stopped and retries
    // after a signal interruption.
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SystemError("write", name, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

void WriteWholeAndClose(UniqueFd& file, const std::string& path, std::string_view data) {
  struct stat st {};
  const bool regular = ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode);  // a device or pipe has no length
  const auto size = static_cast<off_t>(data.size());
  WriteAll(file.get(), data, path);
  // Cuts off any old tail, e.g. 10 old bytes rewritten with 4 keep only 4; the cut assumes writing
  // began at offset 0.
  if (regular && ::ftruncate(file.get(), size) != 0) throw SystemError("truncate", path, errno);
  if (file.Close() != 0) throw SystemError("close", path, errno);
}

}  // namespace vorn::util
