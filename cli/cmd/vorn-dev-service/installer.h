#pragma once

#include <string>
#include <string_view>

namespace vorn::devservice {

// The installer that scripts/release publishes (scripts/install.sh.in), made to install from `release_base_url`.
std::string InstallerScript(std::string_view releaseBaseUrl);

}  // namespace vorn::devservice
