#include "internal/ns/resolver.h"

#include <string_view>

#include "internal/util/error.h"
#include "internal/util/paths.h"
#include "internal/util/text.h"

namespace vorn::ns {
namespace {

std::string_view TrimmedGlob(const client::Namespace& ns) { return util::TrimSpace(ns.PathGlob); }

// The glob less one trailing "/**": the folder it stands for.
std::string_view FolderPrefix(std::string_view glob) {
  if (glob.size() >= 3 && glob.ends_with("/**")) glob.remove_suffix(3);
  return glob;
}

bool Covers(std::string_view prefix, std::string_view rel) {
  return rel == prefix || (rel.starts_with(prefix) && rel.size() > prefix.size() && rel[prefix.size()] == '/');
}

bool HasDotDotElement(std::string_view path) {
  while (true) {
    const size_t slash = path.find('/');
    if (path.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

// C0, DEL and C1: a NUL would cut the path short at the system call, the others make a folder nobody meant.
bool HasControlCharacter(std::string_view text) {
  while (!text.empty()) {
    const util::Rune r = util::DecodeRune(text);
    if (r.value < 0x20 || (r.value >= 0x7F && r.value <= 0x9F)) return true;
    text.remove_prefix(r.size);
  }
  return false;
}

bool IsCleanFolder(std::string_view folder) {
  return !folder.empty() && folder.find_first_of("*?[") == std::string_view::npos && !HasDotDotElement(folder) &&
         !HasControlCharacter(folder);
}

}  // namespace

std::string Resolve(const std::string& repoRoot, const std::string& cwd,
                    const std::vector<client::Namespace>& namespaces) {
  const std::string root = util::AbsPath(repoRoot);
  const std::string dir = util::AbsPath(cwd);
  const std::optional<std::string> rel = util::RelPath(root, dir);
  if (!rel) throw Error("Rel: can't make " + dir + " relative to " + root);
  if (*rel == ".") return "";

  std::string best;
  size_t bestLength = 0;  // empty globs never match, so any match beats this
  for (const client::Namespace& ns : namespaces) {
    const std::string_view glob = TrimmedGlob(ns);
    if (glob.empty() || !Covers(FolderPrefix(glob), *rel)) continue;
    // The glob's own length counts, "/**" included, so "apps/**" beats a bare "apps".
    if (glob.size() > bestLength) {
      bestLength = glob.size();
      best = ns.Name;
    }
  }
  return best;
}

std::optional<std::string> FolderForName(const std::string& name, const std::vector<client::Namespace>& namespaces) {
  if (name.empty()) return "";
  for (const client::Namespace& ns : namespaces) {
    if (ns.Name != name) continue;
    const std::string_view folder = FolderPrefix(TrimmedGlob(ns));
    if (!IsCleanFolder(folder)) return std::nullopt;
    return std::string(folder);
  }
  return std::nullopt;
}

}  // namespace vorn::ns
