#pragma once

#include <functional>
#include <string>

namespace vorn::upgrade {

// "linux" / "darwin" and "amd64" / "arm64" for the platform this executable was built for.
std::string TargetOS();
std::string TargetArchitecture();
// The running executable's path with symbolic links resolved, so an upgrade replaces the file at the end of a
// link and leaves the link in place. Throws SystemError when the platform cannot name the executable.
std::string RunningExecutable();
// `path` with every symbolic link resolved; `path` itself when that fails.
std::string ResolveLinks(const std::string& path);

// The operations through which an upgrade reaches its surroundings besides the release bucket: the platform's
// name and the running executable. They are the test seam, like update::Ops() (see there why a process-wide
// table): tests assign members of Ops() to upgrade without the real executable, and put the defaults back with
// `Ops() = Operations{}`.
struct Operations {
  std::function<std::string()> targetOS = TargetOS;
  std::function<std::string()> targetArchitecture = TargetArchitecture;
  std::function<std::string()> resolveTarget = RunningExecutable;  // throws vorn::Error
};

Operations& Ops();

}  // namespace vorn::upgrade
