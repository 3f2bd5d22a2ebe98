#include "cmd/vorn/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "internal/util/error.h"

namespace vorn::cmd {

void WriteOut(std::FILE* stream, std::string_view text) {
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  if (!written || std::fflush(stream) != 0) {
    const int err = errno != 0 ? errno : EIO;
    std::clearerr(stream);
    throw SystemError("write", stream == stdout ? "/dev/stdout" : "/dev/stderr", err);
  }
}

void Report(std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); }

void fprintJSON(std::FILE* stream, const util::OrderedJSON& value) {
  WriteOut(stream, util::DumpJSON(value, 2) + "\n");
}

}  // namespace vorn::cmd

namespace vorn::cmd {

void GuardStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // open() returns the lowest free descriptor, which is this one.
      if (::open("/dev/null", O_RDONLY) != fd) ExitProcess(1);
    }
  }
}

void ExitProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

}  // namespace vorn::cmd
