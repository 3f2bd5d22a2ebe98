#pragma once

#include <chrono>
#include <string>

#include "internal/updatecheck/semver.h"

namespace vorn::updatecheck {

// Runs `path --version` (the update check off, standard input and error closed, in a
// process group of its own that is killed afterwards) and requires that it prints
// exactly "vorn version <version>" and succeeds within `limit`; it is killed at the limit. Otherwise throws
// vorn::Error with the reason: the start error ("exec format error"), "no answer within 10 seconds", "it was ended
// by signal 11", "--version exited with status 2", or "--version printed \"...\"".
void requireVersion(const std::string& path, const Semver& version, std::chrono::milliseconds limit);

// While it lives, SIGINT, SIGTERM and SIGHUP remove the file at `path` (which must outlive this object) before they
// end the process as they normally would, so that an interrupted upgrade leaves no temporary file behind.
class RemoveOnInterrupt {
 public:
  explicit RemoveOnInterrupt(const std::string& path);
  ~RemoveOnInterrupt();
  RemoveOnInterrupt(const RemoveOnInterrupt&) = delete;
  RemoveOnInterrupt& operator=(const RemoveOnInterrupt&) = delete;
};

}  // namespace vorn::updatecheck
