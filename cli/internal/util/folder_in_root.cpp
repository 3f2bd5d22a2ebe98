#include "internal/util/folder_in_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

#include "internal/util/error.h"
#include "internal/util/paths.h"

namespace vorn::util {
namespace {

// As the system's own path lookup, which gives up with ELOOP after this many links.
constexpr int kMaxLinks = 40;

std::deque<std::string> Components(std::string_view path) {
  std::deque<std::string> out;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    if (!name.empty() && name != ".") out.emplace_back(name);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  return out;
}

// The target of the link `name` in `dir`; nothing when it is not a link (any more).
std::optional<std::string> ReadLinkAt(int dir, const std::string& name) {
  std::string target(4096, '\0');
  const ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
  if (n < 0 || static_cast<size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<size_t>(n));
  return target;
}

// One walk from the root down to a folder. The folders opened so far are kept open, so that ".." steps back to
// the very folder the walk came from and never past the root.
class Walk {
 public:
  Walk(const std::string& root, const std::string& dir, std::optional<mode_t> createMode)
      : root_(CleanPath(root)), dir_(dir), createMode_(createMode) {
    UniqueFd top(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (top.get() < 0) throw SystemError(Op(), root_, errno);
    folders_.push_back(std::move(top));
  }

  // Walks `relative` (to the root) and hands over the folder reached.
  UniqueFd Run(std::deque<std::string> pending) {
    int links = 0;
    while (!pending.empty()) {
      const std::string name = std::move(pending.front());
      pending.pop_front();
      if (name == "..") {
        StepUp();
        continue;
      }
      std::optional<std::string> target;
      UniqueFd next = OpenChild(name, target);
      if (next.get() >= 0) {
        folders_.push_back(std::move(next));
        names_.push_back(name);
        continue;
      }
      if (++links > kMaxLinks) throw SystemError(Op(), JoinPath(Current(), name), ELOOP);
      link_ = JoinPath(Current(), name);
      std::deque<std::string> expanded = ExpandLink(*target);
      pending.insert(pending.begin(), expanded.begin(), expanded.end());
    }
    return std::move(folders_.back());
  }

 private:
  // The path of the folder reached so far.
  std::string Current() const {
    std::string path = root_;
    for (const std::string& name : names_) path = JoinPath(path, name);
    return path;
  }

  const char* Op() const { return createMode_ ? "mkdir" : "open"; }

  // The folder `name` below the current one, made first when missing and asked for; an empty descriptor when
  // `name` is a link, whose text then goes to `target`.
  UniqueFd OpenChild(const std::string& name, std::optional<std::string>& target) {
    const int top = folders_.back().get();
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd child(::openat(top, name.c_str(), flags));
    int err = errno;
    if (child.get() < 0 && err == ENOENT && createMode_) {
      if (::mkdirat(top, name.c_str(), *createMode_) != 0 && errno != EEXIST) {
        throw SystemError("mkdir", JoinPath(Current(), name), errno);
      }
      child = UniqueFd(::openat(top, name.c_str(), flags));
      err = errno;
    }
    if (child.get() >= 0) return child;
    // A link gives ELOOP, or ENOTDIR since a folder was asked for; either may also be a plain file.
    if (err == ELOOP || err == ENOTDIR) target = ReadLinkAt(top, name);
    if (!target) throw SystemError(Op(), JoinPath(Current(), name), err);
    return UniqueFd();
  }

  void StepUp() {
    if (names_.empty()) throw Outside();
    folders_.pop_back();
    names_.pop_back();
  }

  // The names to walk, from the root again, instead of a link to `target`, which must lead to a place inside the
  // root. The place is worked out on the text alone: the folders opened so far are no links, so the root's real
  // path and their names are where the link lies.
  std::deque<std::string> ExpandLink(const std::string& target) {
    std::string realHere = RealRoot();
    for (const std::string& name : names_) realHere = JoinPath(realHere, name);
    const std::string where = target.starts_with('/') ? CleanPath(target) : JoinPath(realHere, target);
    for (const std::string& base : {root_, RealRoot()}) {
      const std::optional<std::string> relative = RelPath(base, where);
      if (!relative || *relative == ".." || relative->starts_with("../")) continue;
      folders_.resize(1);
      names_.clear();
      return Components(*relative);
    }
    throw Outside(where);
  }

  // The root with every link resolved; looked up once, when the first link is met.
  const std::string& RealRoot() {
    if (realRoot_.empty()) realRoot_ = RealPath(root_).value_or(root_);
    return realRoot_;
  }

  // `where`: the place a link was seen to lead to, named unless the system finds a better name for it.
  Error Outside(const std::string& where = "") const {
    if (link_.empty()) return Error(dir_ + " lies outside " + root_);
    return Error(link_ + " leads outside " + root_ + " (to " + RealPath(link_).value_or(where) + ")");
  }

  std::string root_;
  std::string dir_;
  std::optional<mode_t> createMode_;
  std::vector<UniqueFd> folders_;  // the root, then one per name
  std::vector<std::string> names_;
  std::string link_;  // the last link followed, for the message when the walk would leave the root
  std::string realRoot_;
};

}  // namespace

FolderInRoot::FolderInRoot(const std::string& root, const std::string& dir, std::optional<mode_t> createMode) {
  const std::optional<std::string> relative = RelPath(CleanPath(root), CleanPath(dir));
  if (!relative) throw Error(dir + " lies outside " + CleanPath(root));
  fd_ = Walk(root, dir, createMode).Run(Components(*relative));
  path_ = CleanPath(dir);
}

void FolderInRoot::WriteFile(const std::string& name, std::string_view data, mode_t mode) const {
  const std::string path = JoinPath(path_, name);
  // Without blocking, so that a FIFO cannot hold us before the check below turns it away.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  UniqueFd file(::openat(fd_.get(), name.c_str(), flags, mode));
  if (file.get() < 0) {
    const int err = errno;
    if (err == ELOOP) throw Error("open " + path + ": is a symbolic link");
    if (err == ENXIO) throw Error("open " + path + ": not a regular file");  // a FIFO that nobody reads
    throw SystemError("open", path, err);
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) throw SystemError("open", path, errno);
  if (!S_ISREG(st.st_mode)) throw Error("open " + path + ": not a regular file");
  // Another name of the file may lie anywhere on the file system, outside the root too.
  if (st.st_nlink > 1) throw Error("open " + path + ": has other hard links");
  WriteWholeAndClose(file, path, data);
}

void WriteFileInRoot(const std::string& root, const std::string& path, std::string_view data, mode_t mode) {
  std::optional<FolderInRoot> folder;
  try {
    folder.emplace(root, DirName(path));
  } catch (const SystemError& e) {
    if (e.Errno() != ENOENT && e.Errno() != ENOTDIR) throw;
    throw SystemError("open", path, e.Errno());
  }
  folder->WriteFile(BaseName(path), data, mode);
}

}  // namespace vorn::util
