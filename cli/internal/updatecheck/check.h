#pragma once

#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace vorn::updatecheck {

// Starts the daily update check on a detached thread and returns at once. Nobody waits for it: the process ends
// (through _exit) whenever the command is done, abandoning the check wherever it is. It never reports anything.
void Spawn(std::string version);

// Whether the check can run beside the command: only when the HTTP library is safe to use from two threads.
// Otherwise the caller runs runCheck itself once its command is done.
bool CanRunBeside();

// Spawn, signalling `done` when the check has ended, on every path (tests wait on it). Should the thread not
// start, the promise is dropped unset, which wakes the waiter as well.
void spawnWithDone(std::string version, std::optional<std::promise<void>> done);

// The check itself, run by the thread: unless VORN_UPDATE_CHECK is "0", the version is a development build or the
// cache is fresh, fetch the latest version and record it. Never throws.
void runCheck(const std::string& version);

// Prints "vorn: X available (you have Y). ..." on `out` when the cache records a newer release than `version`
// and a notice is due (not suppressed, not disabled, standard error a terminal or VORN_UPDATE_CHECK=1).
// Never fails.
void MaybePrintNotice(std::ostream& out, std::string_view version);

// No notice for the rest of the process (used by upgrade).
void SuppressNotice();

}  // namespace vorn::updatecheck
