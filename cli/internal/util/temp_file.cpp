/*
 * Writes a file through a temporary in the target's directory and renames it over the target on
 * Commit. The destructor closes the descriptor and unlinks the temporary unless Commit finished,
 * so an abandoned write leaves the target untouched. Write, Chmod and Sync need the open
 * descriptor, so they come before Commit, which closes it.
 */
#include "internal/util/temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "internal/util/error.h"
#include "internal/util/paths.h"
#include "internal/util/unique_fd.h"

namespace vorn::util {

TempFile::TempFile(const std::string& target, std::string prefix) : target_(target) {
  // For target "/d/cfg.json" the default gives "/d/.cfg.json.tmp-XXXXXX".
  if (prefix.empty()) prefix = "." + BaseName(target) + ".tmp-";
  const std::string dir = DirName(target);
  path_ = JoinPath(dir, prefix + "XXXXXX");
  // mkostemp replaces the XXXXXX in path_ in place, so path_ then names the real file.
  fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
  if (fd_ < 0) throw SystemError("open", JoinPath(dir, prefix + "*"), errno);
}

TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(path_.c_str());
}

void TempFile::Write(std::string_view data) { WriteAll(fd_, data, path_); }

void TempFile::Chmod(mode_t mode) {
  if (::fchmod(fd_, mode) != 0) throw SystemError("chmod", path_, errno);
}

void TempFile::Sync() {
  if (::fsync(fd_) != 0) throw SystemError("sync", path_, errno);
}

void TempFile::Close() {
  if (fd_ < 0) return;
  const int rc = ::close(fd_);
  // fd_ is reset before throwing so the destructor never closes it twice.
  fd_ = -1;
  if (rc != 0) throw SystemError("close", path_, errno);
}

void TempFile::Commit() {
  Close();
  if (std::rename(path_.c_str(), target_.c_str()) != 0) throw SystemError("rename", path_ + " " + target_, errno);
  // Set only after rename succeeds, so a failed rename still unlinks the temporary.
  committed_ = true;
}

}  // namespace vorn::util
