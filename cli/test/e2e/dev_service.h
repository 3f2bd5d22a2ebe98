#pragma once

#include <string>
#include <vector>

#include "test/support/child_process.h"

namespace vorn::test {

// vorn-dev-service on a free loopback port for the life of the object: the real API for tests that want real
// behaviour rather than scripted answers.
class DevServiceProcess {
 public:
  // `flags` are added to --port 0, e.g. {"--auto-approve"}. Throws std::runtime_error when it does not start.
  explicit DevServiceProcess(const std::vector<std::string>& flags = {});

  // http://127.0.0.1:PORT
  const std::string& URL() const { return url_; }

 private:
  ChildProcess process_;
  std::string url_;
};

// Path of the built vorn-dev-service.
std::string DevServiceBinary();

}  // namespace vorn::test
