#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vorn::exec {

// What RunCaptured saw of a program.
struct CapturedRun {
  std::string output;             // its standard output, at most the first `maxOutput` bytes
  std::optional<int> waitStatus;  // as waitpid reports it (WIFEXITED, WTERMSIG, ...); nothing at the time limit
};

// Runs args[0] (a path, never looked up on PATH) with the remaining arguments and the environment exactly `env`,
// standard input and error closed (nothing is needed from /dev, so that a root without it works too) and standard
// output captured, in a process group of its own. Waits for its output to end and for it to exit, both within
// `limit`. Afterwards everything left in that group is killed (a program that started a hung helper leaves nothing
// behind) and the program is reaped. Throws ProgramNotStarted when it cannot be started, otherwise vorn::Error.
CapturedRun RunCaptured(const std::vector<std::string>& args, const std::vector<std::string>& env,
                        std::chrono::milliseconds limit, std::size_t maxOutput);

}  // namespace vorn::exec
