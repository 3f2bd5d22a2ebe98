/*
 * Reads and writes whole files, with failures worded "op PATH: text" as SystemError so callers can
 * test the errno. Reading opens without blocking, checks the file type through fstat on the same
 * descriptor, then reads in chunks up to a limit. Writing goes in place (WriteFile), through a
 * temporary file renamed over the target (ReplaceFile), or only to a name still free
 * (CreateNewFile).
 */
#include "internal/util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "internal/util/error.h"
#include "internal/util/paths.h"
#include "internal/util/temp_file.h"

namespace vorn::util {

namespace {

// Exact multiples of a MiB read in MiB, so 2097152 gives "2 MiB"; 99 gives "99 bytes", and 0 gives
// "0 bytes" rather than "0 MiB".
std::string SizeText(size_t bytes) {
  constexpr size_t kMiB = size_t{1} << 20;
  if (bytes != 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// The file a link at `path` leads to, or `path` itself.
std::string LinkTarget(const std::string& path) {
  struct stat st {};
  // lstat, not stat, so that the link itself is seen; a link that RealPath cannot resolve falls
  // back to the path as given.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  return RealPath(path).value_or(path);
}

}  // namespace

OpenedFile OpenForReading(const std::string& path) {
  // Opened without blocking so that a FIFO cannot hold us before the check below turns it away.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) throw SystemError("open", path, errno);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) throw SystemError("read", path, errno);
  // A directory gets errno EISDIR so callers can test Errno(); any other non-regular type is a
  // plain Error without an errno.
  if (S_ISDIR(st.st_mode)) throw SystemError("read", path, EISDIR);
  if (!S_ISREG(st.st_mode)) throw Error("read " + path + ": not a regular file");
  return {std::move(file), static_cast<std::uint64_t>(st.st_size)};
}

std::string ReadAtMost(const UniqueFd& file, const std::string& path, size_t maxBytes) {
  std::string data;
  char buffer[65536];
  while (data.size() < maxBytes) {
    // Each read asks only for what the limit still allows, so data never grows past maxBytes; a
    // read cut short by a signal (EINTR) is retried.
    const ssize_t n = ::read(file.get(), buffer, std::min(sizeof buffer, maxBytes - data.size()));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SystemError("read", path, errno);
    }
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

std::string ReadFile(const std::string& path, size_t maxBytes) {
  const OpenedFile file = OpenForReading(path);
  const auto tooLarge = [&] { return Error("read " + path + ": larger than " + SizeText(maxBytes)); };
  if (file.size > maxBytes) throw tooLarge();
  // One byte over the limit shows a file that grew while we read, or one that claims a size of 0 (/proc).
  std::string data = ReadAtMost(file.fd, path, maxBytes == SIZE_MAX ? maxBytes : maxBytes + 1);
  if (data.size() > maxBytes) throw tooLarge();
  return data;
}

void WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode));
  if (file.get() < 0) throw SystemError("open", path, errno);
  WriteWholeAndClose(file, path, data);
}

void ReplaceFile(const std::string& path, std::string_view data, Flush flush) {
  const std::string target = LinkTarget(path);
  TempFile file(target);
  struct stat st {};
  // Only the permission bits of an existing target are copied; when stat fails because there is no
  // file yet, the temporary file keeps the mode TempFile gives it.
  if (::stat(target.c_str(), &st) == 0) file.Chmod(st.st_mode & 07777);
  file.Write(data);
  if (flush == Flush::kToDisk) file.Sync();
  // Commit comes last, after the write and the optional sync, so the rename only ever puts
  // complete content in place.
  file.Commit();
}

void CreateNewFile(const std::string& path, std::string_view data, mode_t mode) {
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (file.get() < 0) throw SystemError("open", path, errno);
  try {
    WriteWholeAndClose(file, path, data);
  } catch (const Error&) {
    ::unlink(path.c_str());
    throw;
  }
}

void MkdirAll(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    throw SystemError("mkdir", path, ENOTDIR);
  }
  const std::string parent = DirName(path);
  // Recursion stops once DirName returns the path unchanged; parents are made before the child.
  if (parent != path) MkdirAll(parent, mode);
  if (::mkdir(path.c_str(), mode) != 0) {
    // errno is saved before the second stat, which may overwrite it.
    const int err = errno;
    // Another process may have made it meanwhile.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    throw SystemError("mkdir", path, err);
  }
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace vorn::util
