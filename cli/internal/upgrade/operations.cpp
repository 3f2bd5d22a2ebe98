/*
 * Supplies the compile-time platform names and the running executable's path, asked of dyld on
 * macOS and of /proc/self/exe elsewhere, then resolved through links. Ops() holds one process-wide
 * Operations table, built on first use.
 */
#include "internal/upgrade/operations.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include "internal/util/error.h"
#include "internal/util/paths.h"

namespace vorn::upgrade {
namespace {

std::string ExecutablePath() {
#if defined(__APPLE__)
  uint32_t size = 0;
  // A first call with no buffer only reports the size needed, which the second call fills; the
  // path is then cut at its first NUL.
  _NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) throw Error("cannot determine the executable path");
  path.resize(path.find('\0'));
  return path;
#else
  std::string path(PATH_MAX, '\0');
  ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n < 0) throw SystemError("readlink", "/proc/self/exe", errno);
  // readlink writes no NUL and truncates without error, so a result that fills the whole buffer
  // may be cut and is refused.
  if (static_cast<size_t>(n) == path.size()) throw SystemError("readlink", "/proc/self/exe", ENAMETOOLONG);
  path.resize(static_cast<size_t>(n));
  return path;
#endif
}

}  // namespace

std::string TargetOS() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#else
  return "unknown";
#endif
}

std::string TargetArchitecture() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#else
  return "unknown";
#endif
}

std::string RunningExecutable() { return ResolveLinks(ExecutablePath()); }

std::string ResolveLinks(const std::string& path) { return util::RealPath(path).value_or(path); }

Operations& Ops() {
  static Operations operations;
  return operations;
}

}  // namespace vorn::upgrade
