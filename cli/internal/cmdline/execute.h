#pragma once

#include <string>
#include <vector>

#include "internal/cmdline/command.h"

namespace vorn::cmdline {

// Runs the command that `args` (the process arguments without the program name) select below `root`.
//
// Adds the generated `help` and `completion` commands to a root with children, finds the command, sets its flags
// and then prints its help (--help, or a command without handler), prints the version (--version on the root),
// or checks the argument rule and calls the handler. Output goes to root.Out(). Every failure is thrown as
// vorn::Error whose text is the one line for the user; nothing is printed on failure.
void Execute(Command& root, const std::vector<std::string>& args);

}  // namespace vorn::cmdline
