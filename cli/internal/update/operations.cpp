/*
 * Supplies the default operations for the update component: an fstat test on standard error, and a
 * fetch of releaseURL/VERSION limited to 2 seconds.
 */
#include "internal/update/operations.h"

#include <sys/stat.h>
#include <unistd.h>

#include "internal/update/fetch.h"

namespace vorn::update {

bool StderrIsCharacterDevice() {
  struct stat st {};
  return fstat(STDERR_FILENO, &st) == 0 && S_ISCHR(st.st_mode);
}

Semver FetchLatestRelease(const std::string& releaseURL) {
  return FetchLatestVersion(releaseURL + "/VERSION", std::chrono::seconds(2));
}

Operations& Ops() {
  // A function-local static is built once, on first call, and the language makes that
  // initialization thread-safe.
  static Operations operations;
  return operations;
}

}  // namespace vorn::update
