#pragma once

#include <chrono>
#include <string>

#include "internal/update/semver.h"

namespace vorn::upgrade {

// Runs `path --version` (the update check off, through exec::RunCaptured: standard input and error closed, in a
// process group of its own that is killed afterwards) and requires that it prints exactly
// "vorn version <version>" and succeeds within `limit`; it is killed at the limit. Otherwise throws vorn::Error
// with the reason: the start error ("exec format error"), "no answer within 10 seconds", "it was ended by
// signal 11", "--version exited with status 2", or "--version printed \"...\"".
void RequireVersion(const std::string& path, const update::Semver& version, std::chrono::milliseconds limit);

}  // namespace vorn::upgrade
