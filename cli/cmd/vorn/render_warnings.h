#pragma once

#include <string>

#include "internal/client/records.h"
#include "internal/render/render.h"

namespace vorn::cmd {

// Renders the secrets for `destination` (a file, or "standard output"), warning of each one the format cannot
// carry or writes in a form that some common reader reads differently; the value never appears in the warning.
render::Rendered RenderWithWarnings(const std::string& destination, render::Format format,
                                    const client::SecretMap& secrets);

}  // namespace vorn::cmd
