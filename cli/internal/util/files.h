#pragma once

#include <sys/types.h>

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace vorn::util {

// Whole-file read of a regular file. Anything else at `path` is refused without blocking, since a FIFO would hang
// the read and a device such as /dev/zero would never end: a directory with "read PATH: is a directory", others
// with "read PATH: not a regular file". A file larger than `max_bytes` is refused before it is read. System
// failures are SystemError ("open PATH: ..." / "read PATH: ..."), so callers can test Errno().
std::string ReadFile(const std::string& path, size_t max_bytes = std::numeric_limits<size_t>::max());

// What WriteFile accepts at an existing `path`.
enum class WriteTarget {
  kAny,          // whatever the path names, links followed: the user's explicit choice
  kRegularFile,  // a regular file only: a symbolic link ("open PATH: is a symbolic link"), FIFO or device is
                 // refused, without blocking
};

// Writes `data` to `path`, creating it with `mode` (subject to the umask) or truncating it in place; an existing
// file keeps its mode. Failures are SystemError or, for a refused target, Error.
void WriteFile(const std::string& path, std::string_view data, mode_t mode, WriteTarget target = WriteTarget::kAny);

// Throws unless every existing folder from `root` down to `dir` (a path at or below `root`) resolves, symbolic
// links followed, to `root` itself or to a folder below it: "FOLDER leads outside ROOT (to TARGET)". Folders that
// do not exist yet end the check, since whatever is created there lies inside the last one checked.
void RequireFoldersInside(const std::string& root, const std::string& dir);

// Creates `path` and any missing parents with `mode`; an existing directory is fine. Failures are SystemError
// ("mkdir PATH: ...").
void MkdirAll(const std::string& path, mode_t mode);

// Whether stat() (following links) succeeds for `path`.
bool Exists(const std::string& path);

}  // namespace vorn::util
