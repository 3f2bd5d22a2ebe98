#pragma once

#include <map>
#include <string>
#include <vector>

#include "internal/util/line_sink.h"

namespace vorn::envfile {

// The .env files that apply to `cwd`: one per folder from `repoRoot` down to `cwd` where one exists, outermost
// first, as absolute paths. Empty when `cwd` lies outside the repository. Throws only when a path cannot be made
// absolute.
std::vector<std::string> Discover(const std::string& cwd, const std::string& repoRoot);

// Reads and merges the files in order, a later file replacing an earlier one's values. A file that cannot be read
// or parsed costs one warning line on `warn` and contributes nothing; the call itself never fails.
std::map<std::string, std::string> LoadAndMerge(const std::vector<std::string>& paths, const util::LineSink& warn);

}  // namespace vorn::envfile
