#pragma once

#include <chrono>
#include <string>

#include "internal/update/semver.h"

namespace vorn::update {

// Reads the latest release number from the bucket's VERSION object at `url`. At most 64 bytes of the body are
// read; the whole request must finish within `timeout`. Throws client::TransportError unchanged, or a vorn::Error
// "fetch URL: status N" / "unparseable version body: %q".
Semver FetchLatestVersion(const std::string& url, std::chrono::milliseconds timeout);

}  // namespace vorn::update
