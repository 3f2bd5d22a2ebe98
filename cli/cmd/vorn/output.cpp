#include "cmd/vorn/output.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "internal/util/error.h"
#include "internal/util/text.h"

namespace vorn::cmd {

namespace {

// What goes to `stream`: `text` itself, or with its control characters written out when a terminal would obey them.
std::string Shown(std::FILE* stream, std::string_view text, OnTerminal mode) {
  if (mode == OnTerminal::kExact || ::isatty(::fileno(stream)) == 0) return std::string(text);
  return util::EscapeControls(text);
}

}  // namespace

void WriteOut(std::FILE* stream, std::string_view text, OnTerminal mode) {
  const std::string shown = Shown(stream, text, mode);
  errno = 0;
  const bool written = std::fwrite(shown.data(), 1, shown.size(), stream) == shown.size();
  if (!written || std::fflush(stream) != 0) {
    const int err = errno != 0 ? errno : EIO;
    std::clearerr(stream);
    throw SystemError("write", stream == stdout ? "/dev/stdout" : "/dev/stderr", err);
  }
}

void Report(std::string_view line) {
  const std::string shown = Shown(stderr, line, OnTerminal::kEscapeControls);
  std::fwrite(shown.data(), 1, shown.size(), stderr);
}

void fprintJSON(std::FILE* stream, const util::OrderedJSON& value, OnTerminal mode) {
  WriteOut(stream, util::DumpJSON(value, 2) + "\n", mode);
}

}  // namespace vorn::cmd
