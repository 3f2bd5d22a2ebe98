/*
 * Inserts the release base URL at every placeholder in the built-in installer template.
 */
#include "cmd/vorn-dev-service/installer.h"

#include "cmd/vorn-dev-service/installer_template.h"

namespace vorn::devservice {

std::string InstallerScript(std::string_view releaseBaseUrl) {
  constexpr std::string_view kPlaceholder = "@VORN_RELEASE_BASE_URL@";
  std::string script(kInstallerTemplate);
  // Each search resumes just past the inserted text. A URL that itself contains the placeholder is
  // therefore not replaced again, and the loop still ends.
  for (std::size_t at = script.find(kPlaceholder); at != std::string::npos;
       at = script.find(kPlaceholder, at + releaseBaseUrl.size())) {
    script.replace(at, kPlaceholder.size(), releaseBaseUrl);
  }
  return script;
}

}  // namespace vorn::devservice
