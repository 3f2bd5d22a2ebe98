#pragma once

#include <string>
#include <utility>

#include "internal/client/records.h"
#include "internal/render/render.h"

namespace vorn::cmd {

// A config name "<env>" or "<ns>.<env>", split at its first dot into (namespace, environment).
std::pair<std::string, std::string> splitConfig(const std::string& config);

// The namespace suffix of report lines: "/ns", or nothing for the root scope.
std::string fmtNs(const std::string& ns);

// Renders the secrets for `destination` (a file, or "standard output"), warning of each one the format cannot
// carry or writes in a form that some common reader reads differently; the value never appears in the warning.
render::Rendered renderWithWarnings(const std::string& destination, render::Format format,
                                    const client::SecretMap& secrets);

}  // namespace vorn::cmd
