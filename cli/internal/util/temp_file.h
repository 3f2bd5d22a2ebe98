#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace vorn::util {

// A file written whole under a unique name beside its target and renamed onto it, so that readers (and other
// runs of vorn writing the same target) see either the old or the new content, never a mix. The temporary file
// is created exclusively with mode 0600 in the target's folder (a rename never crosses file systems) and removed
// when the object goes away, unless Commit() moved it into place.
class TempFile {
 public:
  // Creates `target`'s folder/`prefix` + random text; `prefix` defaults to "." + the target's base name + ".tmp-".
  // Failures are SystemError ("open DIR/PREFIX*: ...").
  explicit TempFile(const std::string& target, std::string prefix = "");
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& Path() const { return path_; }
  void Write(std::string_view data);
  void Chmod(mode_t mode);
  // Flushes what was written to the disk, so that a crash after Commit() cannot leave an empty file. SystemError.
  void Sync();
  // Ends the writing (so that the file can be run, say, before it is put in place). Failures are SystemError.
  void Close();
  // Closes the file (unless Close() did) and renames it onto the target. Failures are SystemError; the file is then
  // still removed.
  void Commit();

 private:
  std::string target_;
  std::string path_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace vorn::util
