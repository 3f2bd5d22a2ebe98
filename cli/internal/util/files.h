#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "internal/util/unique_fd.h"

namespace vorn::util {

// Whole-file read of a regular file. Anything else at `path` is refused without blocking, since a FIFO would hang
// the read and a device such as /dev/zero would never end: a directory with "read PATH: is a directory", others
// with "read PATH: not a regular file". A file larger than `max_bytes` is refused before it is read. System
// failures are SystemError ("open PATH: ..." / "read PATH: ..."), so callers can test Errno().
std::string ReadFile(const std::string& path, size_t maxBytes = std::numeric_limits<size_t>::max());

// A regular file opened for reading, with its size when opened.
struct OpenedFile {
  UniqueFd fd;
  std::uint64_t size;
};

// Opens `path` for reading with ReadFile's refusals and errors, for a caller that reads it piece by piece.
OpenedFile OpenForReading(const std::string& path);

// The next bytes of `file`, up to `max_bytes` (fewer at its end). Failures are SystemError ("read PATH: ...").
std::string ReadAtMost(const UniqueFd& file, const std::string& path, size_t maxBytes);

// Writes `data` to `path` (links followed: the user's explicit choice), creating it with `mode` (subject to the
// umask) or rewriting it in place; an existing file keeps its mode. Failures are SystemError.
void WriteFile(const std::string& path, std::string_view data, mode_t mode);

// Whether ReplaceFile waits for the new content to reach the disk before the rename, so that not even a power cut
// can leave an empty file (some milliseconds); a cache that is fetched again when lost need not.
enum class Flush { kToDisk, kNo };

// Replaces the file at `path` whole: `data` goes to a temporary file beside it that is renamed into place, so that
// a reader (another vorn) sees the old content or the new, never a mix, and a crash while writing leaves the old.
// A new file gets mode 0600 (subject to the umask), an existing one keeps its mode; when `path` is a symbolic link,
// the file it leads to is replaced and the link stays. Failures are SystemError.
void ReplaceFile(const std::string& path, std::string_view data, Flush flush);

// Creates `path` holding `data`, with `mode` (subject to the umask), in one step that fails with SystemError EEXIST
// when anything, a dangling link included, is there already: nothing that appeared meanwhile is overwritten. A
// failed write removes the new file again.
void CreateNewFile(const std::string& path, std::string_view data, mode_t mode);

// Creates `path` and any missing parents with `mode`; an existing directory is fine. Failures are SystemError
// ("mkdir PATH: ...").
void MkdirAll(const std::string& path, mode_t mode);

// Whether stat() (following links) succeeds for `path`.
bool Exists(const std::string& path);

}  // namespace vorn::util
