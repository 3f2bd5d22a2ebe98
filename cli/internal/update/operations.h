#pragma once

#include <functional>
#include <string>

#include "internal/update/semver.h"

namespace vorn::update {

// Whether standard error is a character device (a terminal, or the null device).
bool StderrIsCharacterDevice();
// The VERSION of the release folder at `releaseURL`, with a 2-second limit.
Semver FetchLatestRelease(const std::string& releaseURL);

// The two operations through which the check and the notice reach their surroundings: the terminal and the
// release bucket. They are the test seam: tests assign members of Ops() to run the check and the notice without
// a terminal or a network, and put the defaults back in one line, `Ops() = Operations{}` (UpdateCheckTest does so
// after every test).
// Why a process-wide table of function values rather than an interface handed down: the background check starts
// in main before any command exists and outlives it on its own thread, and the notice runs after the command has
// returned, so there is no object that could carry the seam to all three. The program itself never changes the
// table, which is why this one piece of global state is safe to share with that thread.
struct Operations {
  std::function<bool()> isStderrTTY = StderrIsCharacterDevice;
  std::function<Semver(const std::string& releaseURL)> fetchLatest = FetchLatestRelease;  // throws vorn::Error
};

Operations& Ops();

}  // namespace vorn::update
