#pragma once

#include <string>
#include <utility>

#include "internal/util/error.h"

namespace vorn::config {

// The repository's link to a project, read from the nearest vorn.yaml.
class RepoConfig {
 public:
  RepoConfig() = default;
  RepoConfig(std::string project, std::string defaultEnv, std::string root)
      : Project(std::move(project)), DefaultEnv(std::move(defaultEnv)), root_(std::move(root)) {}

  std::string Project;     // "project", never empty in a found config
  std::string DefaultEnv;  // "defaultEnv", may be empty

  // The absolute directory that holds the vorn.yaml.
  const std::string& Root() const { return root_; }

 private:
  std::string root_;
};

// No vorn.yaml from the start directory up to the file-system root.
class ErrNoRepoConfig : public ErrorKind<ErrNoRepoConfig> {
 public:
  ErrNoRepoConfig();
};

// The nearest vorn.yaml has no (or an empty) project.
class ErrMissingProject : public ErrorKind<ErrMissingProject> {
 public:
  ErrMissingProject();
};

// Walks up from `start` to the first directory holding anything named vorn.yaml and reads it. The nearest
// candidate decides: a broken one is an error even when a valid file lies further up.
RepoConfig FindRepoConfig(const std::string& start);

// The text `vorn init` writes: "project: P\n", plus "defaultEnv: E\n" when E is not empty. A value goes in bare
// where every YAML reader takes it back as the same text (a plain name such as my-app), in double quotes
// otherwise, so that the file always reads back as written; text that is not UTF-8 is refused with one line naming
// its flag (--project, --env).
std::string FormatRepoConfig(const std::string& project, const std::string& defaultEnv);

}  // namespace vorn::config
