#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "test/e2e/harness.h"
#include "test/support/temp_dir.h"

namespace vorn::test {

// A run of the vorn binary that goes on while the test acts on it, e.g. by sending it a signal. It starts in the
// sandbox's work tree with the sandbox's variables plus `env` and standard input from /dev/null. It leads a
// process group of its own, and whatever is left of that group is killed when the object goes, so that nothing
// it started outlives the test.
class BackgroundRun {
 public:
  BackgroundRun(const Sandbox& sandbox, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {});
  ~BackgroundRun();
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  // Sends `signal` to the vorn process alone.
  void Signal(int signal) const;

  // Waits for vorn to end and returns what it wrote; after `timeout` it is killed first (status 137). Call it once.
  Result Wait(std::chrono::seconds timeout = std::chrono::seconds(20));

 private:
  TempDir output_;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Waits until `path` exists; false when it still does not after `timeout`.
bool WaitForFile(const std::string& path, std::chrono::seconds timeout = std::chrono::seconds(20));

}  // namespace vorn::test
