#include "cmd/vorn/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cmd/vorn/output.h"
#include "internal/util/error.h"

namespace vorn::cmd {

namespace {

bool IsClosed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// A descriptor above 2 that reads as an empty file and cannot be written: the read end of a pipe whose write
// end is gone. A pipe rather than /dev/null, so that vorn needs no /dev.
int EmptyReader() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) ExitProcess(1);
  const int reader = ::fcntl(ends[0], F_DUPFD_CLOEXEC, 3);
  ::close(ends[0]);
  ::close(ends[1]);
  if (reader < 0) ExitProcess(1);
  return reader;
}

}  // namespace

void GuardStandardStreams() {
  if (!IsClosed(0) && !IsClosed(1) && !IsClosed(2)) return;
  const int reader = EmptyReader();
  for (int fd = 0; fd <= 2; ++fd) {
    if (IsClosed(fd) && ::dup2(reader, fd) != fd) ExitProcess(1);
  }
  ::close(reader);
}

void ExitProcess(int status) {
  // Output the command could not write is a failure, whichever way it was printed. A reader that went away is
  // the exception: it is the usual end of `vorn ... | head`.
  errno = 0;
  if ((std::fflush(stdout) != 0 || std::ferror(stdout) != 0) && errno != EPIPE) {
    Report("write /dev/stdout: " + ErrnoText(errno != 0 ? errno : EIO) + "\n");
    status = 1;
  }
  std::fflush(stderr);
  ::_exit(status);
}

}  // namespace vorn::cmd
