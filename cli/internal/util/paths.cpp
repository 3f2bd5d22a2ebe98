/*
 * Lexical path handling over "/" separators: Elements splits a path into non-empty names and
 * CleanPath rebuilds it after resolving "." and "..". JoinPath, DirName, AbsPath, RelPath and
 * VornHomePath all pass their result through CleanPath. Only Getwd, RealPath and HomeDir consult
 * the process or file system.
 */
#include "internal/util/paths.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "internal/util/error.h"

namespace vorn::util {

namespace {

std::vector<std::string_view> Elements(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // The <= bound reads the segment after the last slash; empty segments from doubled, leading or
  // trailing slashes are skipped, so "/a//b/" gives {"a", "b"}.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> kept;
  size_t leadingDotdots = 0;  // ".." elements that cannot be removed in a relative path
  for (std::string_view element : Elements(path)) {
    if (element == ".") continue;
    if (element == "..") {
      // A ".." cancels a name only when one remains beyond the kept leading ".."s: "../../a" keeps
      // both, "a/.." empties to ".", and at the root of "/../x" it is dropped.
      if (kept.size() > leadingDotdots) {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(element);
        ++leadingDotdots;
      }
      continue;
    }
    kept.push_back(element);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return b.empty() ? "" : CleanPath(b);
  if (b.empty()) return CleanPath(a);
  return CleanPath(std::string(a) + "/" + std::string(b));
}

std::string DirName(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash is kept so that "/x" cleans to "/" rather than to an empty text.
  return CleanPath(path.substr(0, slash + 1));
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string Getwd() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
    // ERANGE means the buffer was too small; it doubles from 4096 until getcwd fits, and any other
    // errno is thrown.
    if (errno != ERANGE) throw SystemError("getwd", "", errno);
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> RealPath(const std::string& path) {
  // With a null buffer realpath allocates the result with malloc, so the unique_ptr releases it
  // with std::free.
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

std::string AbsPath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return CleanPath(path);
  return JoinPath(Getwd(), path);
}

std::optional<std::string> RelPath(std::string_view base, std::string_view target) {
  const std::string cleanBase = CleanPath(base);
  const std::string cleanTarget = CleanPath(target);
  if (cleanBase == cleanTarget) return ".";
  // One rooted path and one relative path share no base, so no relative path exists.
  if ((cleanBase.front() == '/') != (cleanTarget.front() == '/')) return std::nullopt;
  // A clean "." is scanned as empty so it yields no elements instead of the name ".".
  const auto baseParts = Elements(cleanBase == "." ? std::string_view() : std::string_view(cleanBase));
  const auto targetParts = Elements(cleanTarget == "." ? std::string_view() : std::string_view(cleanTarget));
  size_t common = 0;
  while (common < baseParts.size() && common < targetParts.size() && baseParts[common] == targetParts[common]) {
    ++common;
  }
  for (size_t i = common; i < baseParts.size(); ++i) {
    if (baseParts[i] == "..") return std::nullopt;  // cannot climb back out of an unknown parent
  }
  std::string out;
  const auto append = [&out](std::string_view element) {
    if (!out.empty()) out += '/';
    out += element;
  };
  // For "/repo/a" to "/repo" one element is common, so one ".." is emitted and nothing is
  // appended.
  for (size_t i = common; i < baseParts.size(); ++i) append("..");
  for (size_t i = common; i < targetParts.size(); ++i) append(targetParts[i]);
  return out;
}

std::string HomeDir() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset.
  if (home == nullptr || *home == '\0') throw Error("$HOME is not defined");
  return home;
}

std::string VornHomePath(std::string_view relative) { return JoinPath(JoinPath(HomeDir(), ".vorn"), relative); }

}  // namespace vorn::util
