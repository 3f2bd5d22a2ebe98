#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/cmdline/command.h"

namespace vorn::cmdline {

// The command that the leading command words name, and the words left for it (its flags and arguments).
struct Invocation {
  Command* command;
  std::vector<std::string> words;
};

// Walks the command words of `words` (flags and their values skipped) down the tree from `root`.
Invocation FindCommand(Command& root, std::vector<std::string> words);

// The word that names no command, when `invocation` stopped at a root that only dispatches to its children.
std::optional<std::string> UnknownCommandWord(const Invocation& invocation);

// Sets the flags found in `words` on `command` (its own and the inherited ones) and returns the positional
// arguments. Throws vorn::Error on malformed, unknown or incomplete flags and on values that do not parse.
std::vector<std::string> ParseFlags(Command& command, const std::vector<std::string>& words);

}  // namespace vorn::cmdline
