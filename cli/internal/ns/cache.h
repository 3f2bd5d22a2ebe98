#pragma once

#include <string>
#include <vector>

#include "internal/client/interfaces.h"
#include "internal/client/records.h"
#include "internal/util/line_sink.h"
#include "internal/util/time.h"

namespace vorn::ns {

// The project's namespaces: from ~/.vorn/cache/namespaces-<project>.json while it is at most 300 seconds old,
// otherwise from `fetcher` (rewriting the file), otherwise, when the service fails, from an older copy with a
// warning line on `warn`. A project slug holding "/" has no file and always asks the service.
std::vector<client::Namespace> LoadCached(const std::string& project, client::Fetcher& fetcher,
                                          const util::LineSink& warn, const util::Clock& now = util::NowUnix);

// ~/.vorn/cache/namespaces-<project>.json; throws when the home directory is unknown.
std::string CachePath(const std::string& project);

}  // namespace vorn::ns
