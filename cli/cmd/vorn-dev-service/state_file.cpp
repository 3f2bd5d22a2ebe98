/*
 * Reads and writes the service's saved JSON state. Loading returns nullopt for a missing or
 * whitespace-only file and passes other failures on, wrapping parse errors with the path; saving
 * writes everything to a TempFile and commits it only afterwards.
 */
#include "cmd/vorn-dev-service/state_file.h"

#include <cerrno>

#include "internal/util/error.h"
#include "internal/util/files.h"
#include "internal/util/temp_file.h"

namespace vorn::devservice {

std::optional<util::JSON> LoadStateFile(const std::string& path) {
  std::string text;
  try {
    text = util::ReadFile(path);
  } catch (const SystemError& e) {
    // Only a missing file means no state yet; permission and other read errors are rethrown.
    if (e.Errno() == ENOENT) return std::nullopt;
    throw;
  }
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
  try {
    return util::ParseJSON(text);
  } catch (const Error& e) {
    throw Error::Wrap("state file " + path, e);
  }
}

void SaveStateFile(const std::string& path, const util::OrderedJSON& state) {
  util::TempFile file(path);
  // The text is indented by two spaces and ends in a newline; if Write throws, Commit is never
  // reached.
  file.Write(util::DumpJSON(state, 2) + "\n");
  file.Commit();
}

}  // namespace vorn::devservice
