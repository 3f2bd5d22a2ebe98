#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/client/records.h"

namespace vorn::ns {

// The name of the namespace whose path glob covers `cwd`, relative to `repo_root`; the empty name is the root
// scope. Globs are plain folder prefixes with an optional trailing "/**"; the longest glob wins and the first
// one wins a tie. Relative paths are taken against the working directory; only lexical path work is done.
std::string Resolve(const std::string& repoRoot, const std::string& cwd,
                    const std::vector<client::Namespace>& namespaces);

// The folder, relative to the repository root, that the first namespace called `name` maps to ("" for the root
// scope, i.e. the empty name). Nothing when no namespace has that name or its glob is not a clean folder:
// empty, holding "*", "?" or "[", or with a ".." element that could leave the repository.
std::optional<std::string> FolderForName(const std::string& name, const std::vector<client::Namespace>& namespaces);

}  // namespace vorn::ns
