#include "cmd/vorn/output.h"

#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "internal/util/error.h"
#include "internal/util/text.h"

namespace vorn::cmd {

namespace {

std::string WithCarriageReturns(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Writes `text` to `stream`, with its control characters written out when `mode` asks for it and the stream is a
// terminal (only a terminal obeys them); otherwise byte for byte, without a copy. True when all of it went out.
bool Put(std::FILE* stream, std::string_view text, OnTerminal mode) {
  const bool escape = mode == OnTerminal::kEscapeControls && ::isatty(::fileno(stream)) != 0;
  const std::string escaped = escape ? util::EscapeControls(text) : std::string();
  const std::string_view shown = escape ? std::string_view(escaped) : text;
  return std::fwrite(shown.data(), 1, shown.size(), stream) == shown.size();
}

}  // namespace

void WriteOut(std::FILE* stream, std::string_view text, OnTerminal mode) {
  errno = 0;
  if (!Put(stream, text, mode) || std::fflush(stream) != 0) {
    const int err = errno != 0 ? errno : EIO;
    // Reported here; what is left in the buffer must not fail again at exit.
    __fpurge(stream);
    std::clearerr(stream);
    throw SystemError("write", stream == stdout ? "/dev/stdout" : "/dev/stderr", err);
  }
}

void WriteTreeOutput(std::string_view text) {
  try {
    WriteOut(stdout, text, OnTerminal::kExact);
  } catch (const SystemError& e) {
    if (e.Errno() != EPIPE) throw;
  }
}

void Report(std::string_view line) { Put(stderr, line, OnTerminal::kEscapeControls); }

void ReportInRawMode(std::string_view line) {
  Put(stderr, WithCarriageReturns(util::EscapeControls(line)), OnTerminal::kExact);
}

void WriteJSON(std::FILE* stream, const util::OrderedJSON& value, OnTerminal mode) {
  WriteOut(stream, util::DumpJSON(value, 2) + "\n", mode);
}

}  // namespace vorn::cmd
