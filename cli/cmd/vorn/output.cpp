#include "cmd/vorn/output.h"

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

void fprintJSON(std::FILE* stream, const util::OrderedJSON& value) {
  WriteOut(stream, util::DumpJSON(value, 2) + "\n");
}

}  // namespace vorn::cmd

namespace vorn::cmd {

void ExitProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

}  // namespace vorn::cmd
