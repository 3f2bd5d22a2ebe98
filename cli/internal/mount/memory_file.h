#pragma once

#include <string>
#include <string_view>

#include "internal/render/render.h"
#include "internal/util/folder_in_root.h"
#include "internal/util/unique_fd.h"

namespace vorn::mount {

// Where a memory file appears, and the format of its text.
struct MountPoint {
  std::string path;
  render::Format format = render::Format::kDotenv;
  bool operator==(const MountPoint&) const = default;
};

// "PATH" or "PATH:FORMAT" with FORMAT one of fetch's formats. Without one, the format follows PATH's extension
// (.json, .yaml or .yml, .sh), else dotenv. Throws vorn::Error for an empty PATH or an unknown FORMAT.
MountPoint ParseMountPoint(std::string_view text);

// A regular file that lives only in this process's memory and never touches a disk: an anonymous memory file
// (mode 0400) that `path` names through a symbolic link to /proc/<this pid>/fd/<n>. Readers may open it any number
// of times and seek in it; the descriptor is close-on-exec, so a child reaches the content through the link only.
// The link goes away with the object; after a crash only a dangling link is left, never the content.
class MemoryFile {
 public:
  // Refuses (vorn::Error "--mount PATH: ...") a `path` whose folder does not exist or lies outside `root`, also
  // through a link, as fetch's writes do; and a `path` that exists: nothing there is ever replaced, except a link
  // into /proc/<pid>/fd/ of a process that no longer exists, which an earlier crash left. On a system without
  // memfd_create or /proc the error says mount is not available there.
  MemoryFile(const std::string& root, std::string path, std::string_view content);
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // Replaces the content in place: the link and every open descriptor see the new text.
  void Rewrite(std::string_view content);

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  util::FolderInRoot folder_;  // the link's folder, held open so that the link is removed where it was made
  std::string name_;           // the link's name in it
  util::UniqueFd memory_;
  std::string target_;  // what the link holds
};

}  // namespace vorn::mount
