/*
 * Default implementations behind the updatecheck Operations table. The platform and architecture
 * names are fixed at compile time. Alongside them are a terminal test on standard error, a fetch
 * of the release bucket's VERSION, and the running executable's path with links resolved. Ops
 * returns the single static table that tests overwrite.
 */
#include "internal/updatecheck/operations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include "build_config.h"
#include "internal/updatecheck/fetch.h"
#include "internal/util/error.h"
#include "internal/util/paths.h"

namespace vorn::updatecheck {
namespace {

std::string executablePath() {
#if defined(__APPLE__)
  uint32_t size = 0;
  // With a null buffer and size 0, the call reports the required size in `size`, so the second
  // call gets a buffer big enough.
  _NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) throw Error("cannot determine the executable path");
  // The buffer may be larger than the path, so it is cut at the first NUL.
  path.resize(path.find('\0'));
  return path;
#else
  std::string path(PATH_MAX, '\0');
  // readlink returns the byte count and writes no terminating NUL, so the length comes from n.
  ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n < 0) throw SystemError("readlink", "/proc/self/exe", errno);
  // A result that fills the whole buffer may have been truncated, so it is reported as a name too
  // long.
  if (static_cast<size_t>(n) == path.size()) throw SystemError("readlink", "/proc/self/exe", ENAMETOOLONG);
  path.resize(static_cast<size_t>(n));
  return path;
#endif
}

}  // namespace

bool defaultIsStderrTTY() {
  struct stat st {};
  return fstat(STDERR_FILENO, &st) == 0 && S_ISCHR(st.st_mode);
}

Semver defaultFetchLatest() {
  return fetchLatestVersion(std::string(build::kReleaseBaseURL) + "/VERSION", std::chrono::seconds(2));
}

std::string defaultTargetOS() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#else
  return "unknown";
#endif
}

std::string defaultTargetArch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#else
  return "unknown";
#endif
}

// Resolution is best-effort: if RealPath fails, the unresolved executable path is used as the
// target.
std::string defaultResolveTarget() { return resolveLinks(executablePath()); }

std::string resolveLinks(const std::string& path) {
  return util::RealPath(path).value_or(path);
}

Operations& Ops() {
  static Operations operations;
  return operations;
}

}  // namespace vorn::updatecheck
