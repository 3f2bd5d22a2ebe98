#pragma once

#include <optional>
#include <string>

#include "internal/util/json.h"

namespace vorn::devservice {

// The JSON document in `path`; nullopt when the file does not exist or is blank (a state not saved yet).
// A file that cannot be read or parsed throws vorn::Error naming the path.
std::optional<util::JSON> LoadStateFile(const std::string& path);

// Writes the document to a temporary file beside `path` (mode 0600: it holds secret values) and renames it into
// place, so that the file is whole at every moment. Throws vorn::Error on failure, leaving the old file as it was.
void SaveStateFile(const std::string& path, const util::OrderedJSON& state);

}  // namespace vorn::devservice
