#pragma once

#include <string>
#include <vector>

#include "internal/client/records.h"

namespace vorn::client {

// One-operation views of the service that Client satisfies, so that the namespace cache and the login loop can be
// driven by fakes in tests.

class Fetcher {
 public:
  virtual ~Fetcher() = default;
  virtual std::vector<Namespace> ListNamespaces(const std::string& project) = 0;
};

class Poller {
 public:
  virtual ~Poller() = default;
  virtual DevicePollResult PollDeviceLogin(const std::string& deviceCode) = 0;
};

}  // namespace vorn::client
