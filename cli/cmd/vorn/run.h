#pragma once

#include <string>
#include <utility>

namespace vorn::cmd {

// A config name "<env>" or "<ns>.<env>", split at its first dot into (namespace, environment).
std::pair<std::string, std::string> splitConfig(const std::string& config);

// The namespace suffix of report lines: "/ns", or nothing for the root scope.
std::string fmtNs(const std::string& ns);

}  // namespace vorn::cmd
