#pragma once

#include <functional>
#include <string>

#include "internal/updatecheck/semver.h"

namespace vorn::updatecheck {

// Whether standard error is a character device (a terminal, or the null device).
bool defaultIsStderrTTY();
// The release bucket's VERSION with a 2-second limit.
Semver defaultFetchLatest();
// "linux" / "darwin" and "amd64" / "arm64" for the platform this executable was built for.
std::string defaultTargetOS();
std::string defaultTargetArch();
// The running executable's path with symbolic links resolved, so an upgrade replaces the file at the end of a
// link and leaves the link in place. Throws SystemError when the platform cannot name the executable.
std::string defaultResolveTarget();
// `path` with every symbolic link resolved; `path` itself when that fails.
std::string resolveLinks(const std::string& path);

// The five operations through which the component reaches its surroundings: the terminal, the release bucket, the
// platform's name and the running executable. They are the test seam: tests assign members of Ops() to run the
// check, the notice and the upgrade without a terminal, a network or the real executable, and put the defaults
// back in one line, `Ops() = Operations{}` (UpdateCheckTest does so after every test).
// Why a process-wide table of function values rather than an interface handed down: the background check starts
// in main before any command exists and outlives it on its own thread, and the notice runs after the command has
// returned, so there is no object that could carry the seam to all three. The program itself never changes the
// table, which is why this one piece of global state is safe to share with that thread.
struct Operations {
  std::function<bool()> isStderrTTY = defaultIsStderrTTY;
  std::function<Semver()> fetchLatest = defaultFetchLatest;  // throws vorn::Error
  std::function<std::string()> targetOS = defaultTargetOS;
  std::function<std::string()> targetArch = defaultTargetArch;
  std::function<std::string()> resolveTarget = defaultResolveTarget;  // throws vorn::Error
};

Operations& Ops();

}  // namespace vorn::updatecheck
