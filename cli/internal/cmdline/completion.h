#pragma once

#include <iosfwd>
#include <memory>
#include <string_view>

#include "internal/cmdline/command.h"

namespace vorn::cmdline {

// Static completion scripts for the tree below `root`: they complete command names and the flags (long and
// one-letter) of the command named so far, and leave flag values and arguments to the shell's file completion.
void WriteBashCompletion(const Command& root, std::ostream& out);
void WriteZshCompletion(const Command& root, std::ostream& out);
void WriteFishCompletion(const Command& root, std::ostream& out);
void WritePowerShellCompletion(const Command& root, std::ostream& out);

// The generated `completion` command of the program called `program`, with one child per shell that prints its
// script.
std::unique_ptr<Command> NewCompletionCommand(std::string_view program);

}  // namespace vorn::cmdline
