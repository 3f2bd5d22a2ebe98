#pragma once

#include <sys/types.h>

#include <string>

namespace vorn::util {

// Whole-file read. Failures are SystemError ("open PATH: ..." / "read PATH: ..."), so callers can test Errno().
std::string ReadFile(const std::string& path);

// Writes `data` to `path`, creating it with `mode` (subject to the umask) or truncating it in place; an existing
// file keeps its mode. Failures are SystemError.
void WriteFile(const std::string& path, std::string_view data, mode_t mode);

// Creates `path` and any missing parents with `mode`; an existing directory is fine. Failures are SystemError
// ("mkdir PATH: ...").
void MkdirAll(const std::string& path, mode_t mode);

// Whether stat() (following links) succeeds for `path`.
bool Exists(const std::string& path);

}  // namespace vorn::util
