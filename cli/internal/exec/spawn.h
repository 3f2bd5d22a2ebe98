#pragma once

#include <signal.h>
#include <sys/types.h>

#include <array>
#include <string>
#include <vector>

#include "internal/util/error.h"

namespace vorn::exec {

// Spawn's error when the program itself could not be started (not found, not executable, a bad format), as
// opposed to a failure of what was set up around it.
class ProgramNotStarted : public ErrorKind<ProgramNotStarted> {
 public:
  ProgramNotStarted(std::string text, int errnum) : ErrorKind(std::move(text)), errno_(errnum) {}
  int Errno() const { return errno_; }

 private:
  int errno_;
};

// Values of SpawnOptions::streams besides a descriptor of this process.
inline constexpr int kInheritStream = -1;  // the child gets this process's own descriptor
inline constexpr int kCloseStream = -2;    // the child starts with the descriptor closed

struct SpawnOptions {
  // The child's standard input, output and error: a descriptor of this process (above 2) that is copied onto
  // 0, 1 or 2, or kInheritStream / kCloseStream.
  std::array<int, 3> streams = {kInheritStream, kInheritStream, kInheritStream};
  bool newSession = false;       // the child leads a new session (and so a new process group)
  bool newProcessGroup = false;  // the child leads a new process group in this session
  // With newSession: a terminal opened as the child's standard input in place of streams[0], which so becomes the
  // new session's controlling terminal.
  std::string controllingTerminal;
  bool searchPath = true;  // a program name without a slash is looked up on this process's PATH
  // Signals whose disposition this process changed from the one it inherited; the child gets their default.
  sigset_t resetSignals = NoSignals();

  static sigset_t NoSignals() {
    sigset_t none;
    sigemptyset(&none);
    return none;
  }
};

// Starts args[0] with the remaining arguments and the environment exactly `env` (NAME=value texts). The child
// starts with an empty signal mask, the signals of options.resetSignals at their default, and no descriptor of
// this process above 2 other than those this process inherited from its own parent (see
// RememberInheritedDescriptors). Returns the child's pid; the caller waits for it.
// Throws ProgramNotStarted (`exec: "cmd": <reason>`) when the program cannot be started, otherwise vorn::Error
// naming the step that failed ("exec: standard output: bad file descriptor").
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const SpawnOptions& options);

// Notes which descriptors above 2 this process was started with, so that Spawn hands them on (a socket from a
// service manager, a pipe a caller passed) and closes every other one. Call it first thing in main, before
// anything opens a descriptor. Without it children get no descriptor above 2; when /proc/self/fd cannot be read,
// Spawn closes nothing itself and the descriptors this process opens reach no child only by being close-on-exec.
void RememberInheritedDescriptors();

}  // namespace vorn::exec
