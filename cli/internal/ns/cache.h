#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "internal/client/interfaces.h"
#include "internal/client/records.h"
#include "internal/util/time.h"

namespace vorn::ns {

// The project's namespaces: from ~/.vorn/cache/namespaces-<project>.json while it is at most 300 seconds old,
// otherwise from `fetcher` (rewriting the file), otherwise, when the service fails, from an older copy with a
// warning on standard error. A project slug holding "/" has no file and always asks the service.
std::vector<client::Namespace> LoadCached(const std::string& project, client::Fetcher& fetcher);

// The same with the warning stream and the clock supplied by the caller.
std::vector<client::Namespace> LoadCached(const std::string& project, client::Fetcher& fetcher,
                                         std::ostream& warnings, const util::Clock& now);

// ~/.vorn/cache/namespaces-<project>.json; throws when the home directory is unknown.
std::string cachePath(const std::string& project);

}  // namespace vorn::ns
