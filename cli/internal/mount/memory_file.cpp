/*
 * Implements --mount: parses "PATH[:FORMAT]" and makes a file whose text lives in an anonymous
 * memfd, reached at PATH through a symbolic link to /proc/<pid>/fd/<n>. The constructor opens
 * PATH's folder through FolderInRoot and checks that nothing is at the name, removing a link whose
 * owning process has gone. It then fills the memfd, checks that /proc shows it, and only then
 * creates the link. The held folder descriptor lets the destructor remove the link in that same
 * folder, and only while the link still holds this object's target; Rewrite overwrites the memfd
 * in place.
 */
#include "internal/mount/memory_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <vector>

#include "internal/util/error.h"
#include "internal/util/paths.h"
#include "internal/util/text.h"

namespace vorn::mount {
namespace {

// `config.JSON` gives JSON, `a.tar.sh` gives shell, and `.env` or a name without a dot gives
// dotenv: only the text after the last dot of the base name counts, in any letter case.
render::Format FormatFromExtension(std::string_view path) {
  const std::string base = util::BaseName(path);
  const size_t dot = base.rfind('.');
  const std::string_view extension = dot == std::string::npos ? "" : std::string_view(base).substr(dot + 1);
  if (util::EqualFoldASCII(extension, "json")) return render::Format::kJSON;
  if (util::EqualFoldASCII(extension, "yaml") || util::EqualFoldASCII(extension, "yml")) return render::Format::kYAML;
  if (util::EqualFoldASCII(extension, "sh")) return render::Format::kShell;
  return render::Format::kDotenv;
}

Error NotAvailable(const std::string& why) {
  return Error("mount is not available on this system (it needs memfd_create and /proc): " + why);
}

// The pid of a link "/proc/<pid>/fd/<n>", as MemoryFile writes them; nothing for any other link text.
std::optional<pid_t> MemoryFileOwner(std::string_view target) {
  constexpr std::string_view kProc = "/proc/";
  if (!target.starts_with(kProc)) return std::nullopt;
  target.remove_prefix(kProc.size());
  pid_t pid = 0;
  const auto [afterPid, pidError] = std::from_chars(target.data(), target.data() + target.size(), pid);
  const std::string_view rest(afterPid, static_cast<size_t>(target.data() + target.size() - afterPid));
  // "/proc/1234/fd/7" gives 1234; "/proc/self/fd/7", "/proc/1234/fd/" and "/proc/0/fd/3" give
  // nothing.
  if (pidError != std::errc() || pid <= 0 || !rest.starts_with("/fd/") || rest.size() == 4) return std::nullopt;
  for (const char c : rest.substr(4)) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return pid;
}

std::optional<std::string> ReadLink(const util::FolderInRoot& folder, const std::string& name) {
  std::vector<char> buffer(256);
  const ssize_t n = ::readlinkat(folder.Fd(), name.c_str(), buffer.data(), buffer.size());
  // A reply that fills the whole buffer may have been cut short, so it is not compared.
  if (n < 0 || static_cast<size_t>(n) == buffer.size()) return std::nullopt;  // longer than any link of ours
  return std::string(buffer.data(), static_cast<size_t>(n));
}

// A link that an earlier vorn left when it was killed: its target names a process that has gone.
bool LeftByACrash(const util::FolderInRoot& folder, const std::string& name) {
  const std::optional<std::string> target = ReadLink(folder, name);
  const std::optional<pid_t> owner = target ? MemoryFileOwner(*target) : std::nullopt;
  // Signal 0 only probes. ESRCH alone means the process is gone; with EPERM a process of that pid
  // exists but cannot be signalled, and its link is kept.
  return owner && *owner != ::getpid() && ::kill(*owner, 0) != 0 && errno == ESRCH;
}

// The folder of `path`, opened by the walk that fetch's writes take, which no link leads out of `root`.
util::FolderInRoot OpenFolder(const std::string& root, const std::string& path) {
  const std::string folder = util::DirName(util::AbsPath(path));
  try {
    return util::FolderInRoot(root, folder);
  } catch (const SystemError& e) {
    if (e.Errno() != ENOENT && e.Errno() != ENOTDIR) throw;
    throw Error("folder " + folder + " does not exist");
  }
}

// Makes sure nothing at `name` would be replaced.
void RequireFreePlace(const util::FolderInRoot& folder, const std::string& name) {
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW looks at a link itself, so a dangling one is found rather than reported as
  // absent.
  if (::fstatat(folder.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;
    throw SystemError("lstat", util::JoinPath(folder.Path(), name), errno);
  }
  if (S_ISLNK(st.st_mode) && LeftByACrash(folder, name)) {
    // ENOENT is allowed because the stale link may already have been removed meanwhile.
    if (::unlinkat(folder.Fd(), name.c_str(), 0) != 0 && errno != ENOENT) {
      throw SystemError("remove stale link", util::JoinPath(folder.Path(), name), errno);
    }
    return;
  }
  throw Error("it already exists, and vorn never replaces a file");
}

void WriteAll(int fd, std::string_view content) {
  for (off_t offset = 0; !content.empty();) {
    // pwrite at explicit offsets from 0 ignores the descriptor's own position; short writes and
    // EINTR go round the loop again.
    const ssize_t n = ::pwrite(fd, content.data(), content.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SystemError("write", "memory file", errno);
    }
    content.remove_prefix(static_cast<size_t>(n));
    offset += n;
  }
}

void ReplaceContent(int fd, std::string_view content) {
  WriteAll(fd, content);
  // Truncating after the write drops the tail of a longer earlier content.
  if (::ftruncate(fd, static_cast<off_t>(content.size())) != 0) throw SystemError("truncate", "memory file", errno);
}

}  // namespace

MountPoint ParseMountPoint(std::string_view text) {
  // The last colon splits. "out/env:json" gives out/env as JSON; "secrets.yml" has no colon and is
  // YAML by its extension; ":json" has an empty path and is refused.
  const size_t colon = text.rfind(':');
  const std::string_view path = text.substr(0, colon);
  if (path.empty()) throw Error("invalid --mount " + util::Quote(text) + ": no path");
  if (colon == std::string_view::npos) return {std::string(path), FormatFromExtension(path)};
  const std::string_view name = text.substr(colon + 1);
  if (const std::optional<render::Format> format = render::ParseFormat(name)) return {std::string(path), *format};
  throw Error("invalid --mount " + util::Quote(text) + ": unknown format " + util::Quote(name) +
              " (use dotenv, json, yaml, shell or docker)");
}

// path_ is moved in before folder_ and name_ read it, which the members' declaration order
// guarantees.
MemoryFile::MemoryFile(const std::string& root, std::string path, std::string_view content)
    : path_(std::move(path)),
      folder_(Wrapped("--mount " + path_, [&] { return OpenFolder(root, path_); })),
      name_(util::BaseName(path_)) {
  Wrapped("--mount " + path_, [&] {
    RequireFreePlace(folder_, name_);
    memory_ = util::UniqueFd(::memfd_create("vorn-mount", MFD_CLOEXEC));
    if (memory_.get() < 0) throw NotAvailable("memfd_create: " + ErrnoText(errno));
    // Mode 0400 is set before any secret is written.
    if (::fchmod(memory_.get(), 0400) != 0) throw SystemError("chmod", "memory file", errno);
    ReplaceContent(memory_.get(), content);
    target_ = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(memory_.get());
    struct stat st {};
    // Checks that /proc really exposes the descriptor before a link to it is made.
    if (::stat(target_.c_str(), &st) != 0) throw NotAvailable(target_ + ": " + ErrnoText(errno));
    if (::symlinkat(target_.c_str(), folder_.Fd(), name_.c_str()) != 0) {
      // EEXIST here means something took the name after RequireFreePlace looked; it is still
      // refused.
      if (errno == EEXIST) throw Error("it already exists, and vorn never replaces a file");
      throw SystemError("symlink", path_, errno);
    }
  });
}

MemoryFile::~MemoryFile() {
  // Only our own link: whatever someone put there since stays.
  if (ReadLink(folder_, name_) == target_) ::unlinkat(folder_.Fd(), name_.c_str(), 0);
}

void MemoryFile::Rewrite(std::string_view content) {
  Wrapped("--mount " + path_, [&] { ReplaceContent(memory_.get(), content); });
}

}  // namespace vorn::mount
