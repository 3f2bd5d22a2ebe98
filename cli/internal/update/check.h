#pragma once

#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "internal/util/line_sink.h"

namespace vorn::update {

// The running build is `version`; its releases are published in the folder at `releaseURL` (VERSION, checksums
// and archives), which cmd/vorn takes from its build settings.

// Starts the daily update check on a detached thread and returns at once. Nobody waits for it: the process ends
// (through _exit) whenever the command is done, abandoning the check wherever it is. It never reports anything.
// `done`, when given, is signalled when the check has ended, on every path (tests wait on it); should the thread
// not start, the promise is dropped unset, which wakes the waiter as well.
void StartCheck(std::string version, std::string releaseURL, std::optional<std::promise<void>> done = std::nullopt);

// Whether the check can run beside the command: only when the HTTP library is safe to use from two threads.
// Otherwise the caller runs RunCheck itself once its command is done.
bool CanRunBeside();

// Whether the check has anything to do: VORN_UPDATE_CHECK is not "0", `version` is a release (not a development
// build) and the cache holds no record younger than a day. Cheap, so that main starts no thread for nothing.
// Never throws.
bool CheckIsDue(std::string_view version);

// The check itself, run by the thread: when it is due (CheckIsDue), fetch the latest version and record it. Never
// throws.
void RunCheck(const std::string& version, const std::string& releaseURL);

// Reports "vorn: X available (you have Y). ..." when the cache records a newer release than `version` and a
// notice is due (not suppressed, not disabled, standard error a terminal or VORN_UPDATE_CHECK=1). Never fails.
void MaybePrintNotice(const util::LineSink& report, std::string_view version);

// No notice for the rest of the process (used by upgrade).
void SuppressNotice();

// `vorn upgrade --check`: reports "latest: X" and records X in the update-check cache.
void ReportLatest(const std::string& releaseURL, const util::LineSink& report);

}  // namespace vorn::update
