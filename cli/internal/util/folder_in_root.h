#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "internal/util/unique_fd.h"

namespace vorn::util {

// A folder at or below a root, opened by a walk that nothing can lead out of the root, not even a folder swapped
// for a symbolic link while the walk runs: each step opens one name relative to the folder opened before it,
// without following a link, so no path is resolved twice. A link met on the way is followed by the same walk
// (its ".." steps back to a folder already open), so links between folders of the root keep working.
class FolderInRoot {
 public:
  // Opens `dir`, a path at or below `root`; `root` itself is taken as it is, links and all. Failures:
  // "DIR lies outside ROOT" when `dir` itself climbs out, "LINK leads outside ROOT (to TARGET)", and SystemError
  // ("open FOLDER: ..."). With `create_mode`, missing folders are made with it (subject to the umask) and system
  // failures read "mkdir FOLDER: ...".
  FolderInRoot(const std::string& root, const std::string& dir, std::optional<mode_t> createMode = std::nullopt);

  // The folder's path as the caller named it.
  const std::string& Path() const { return path_; }
  // The open folder, for the *at calls of callers that place something other than a file in it.
  int Fd() const { return fd_.get(); }

  // Writes `data` to the file `name` of this folder: created with `mode` (subject to the umask), or rewritten in
  // place keeping its mode. Only a regular file with no other hard link is written; anything else is refused
  // without blocking: "open PATH: is a symbolic link", "open PATH: not a regular file", "open PATH: has other hard
  // links". System failures are SystemError.
  void WriteFile(const std::string& name, std::string_view data, mode_t mode) const;

 private:
  UniqueFd fd_;
  std::string path_;
};

// FolderInRoot(root, folder of `path`).WriteFile(its name, ...), where a folder on the way that is missing or not
// a folder fails as opening the file would: "open PATH: no such file or directory" / "...: not a directory".
void WriteFileInRoot(const std::string& root, const std::string& path, std::string_view data, mode_t mode);

}  // namespace vorn::util
