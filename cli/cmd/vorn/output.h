#pragma once

#include <cstdio>
#include <string_view>

#include "internal/util/json.h"

namespace vorn::cmd {

// How text that may come from outside reaches a stream that is a terminal. To a file or a pipe it always goes
// byte for byte.
enum class OnTerminal {
  kEscapeControls,  // control characters written out (util::EscapeControls), so the service cannot drive the terminal
  kExact,           // a value the user asked for, unchanged
};

// Writes all of `text` to `stream` and flushes it; a failed write (a full disk, a closed pipe) is a SystemError
// naming the stream, so that no command reports success after losing its output.
void WriteOut(std::FILE* stream, std::string_view text, OnTerminal mode = OnTerminal::kEscapeControls);

// Writes help, version texts and completion scripts to standard output, exactly; a failed write is a SystemError
// as for WriteOut, except for a reader that went away (`vorn --help | head -1`), which is no failure.
void WriteTreeOutput(std::string_view text);

// Writes one report, header or warning line to standard error in a single write, so that lines of concurrent
// runs never interleave; control characters are written out when it is a terminal. A report that cannot be written
// is no failure of the command.
void Report(std::string_view line);
// Report for a standard error on vorn's terminal while it is in raw mode, where a line feed alone does not return
// the cursor.
void ReportInRawMode(std::string_view line);

// The --json output of every command: two-blank indent, HTML-sensitive characters escaped, declared field order,
// one trailing newline.
void WriteJSON(std::FILE* stream, const util::OrderedJSON& value, OnTerminal mode = OnTerminal::kEscapeControls);

}  // namespace vorn::cmd
