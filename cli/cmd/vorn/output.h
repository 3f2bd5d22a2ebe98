#pragma once

#include <cstdio>
#include <string_view>

#include "internal/util/json.h"

namespace vorn::cmd {

// Writes all of `text` to `stream` and flushes it; a failed write (a full disk, a closed pipe) is a SystemError
// naming the stream, so that no command reports success after losing its output.
void WriteOut(std::FILE* stream, std::string_view text);

// Writes one report, header or warning line to standard error in a single write, so that lines of concurrent
// runs never interleave. A report that cannot be written is no failure of the command.
void Report(std::string_view line);

// The --json output of every command: two-blank indent, HTML-sensitive characters escaped, declared field order,
// one trailing newline.
void fprintJSON(std::FILE* stream, const util::OrderedJSON& value);

}  // namespace vorn::cmd

namespace vorn::cmd {

// Makes sure descriptors 0, 1 and 2 are open, so that no file or connection opened later can take the place of
// a closed standard stream and receive what was meant for it (a secret, say). A stream that was closed is
// reopened on /dev/null for reading only, so writing output to it still fails as it should.
void GuardStandardStreams();

// The one way the process ends: flush both streams, then _exit without running static destructors, so that the
// background update check, which may still be running, never races them.
[[noreturn]] void ExitProcess(int status);

}  // namespace vorn::cmd
