#include "internal/envfile/envfile.h"

#include <optional>

#include "internal/envfile/parser.h"
#include "internal/util/error.h"
#include "internal/util/files.h"
#include "internal/util/paths.h"

namespace vorn::envfile {
namespace {

// No hand-written .env file comes near this; a larger one is more likely a mistake or a trap than an overlay.
constexpr size_t kMaxFileBytes = size_t{16} << 20;

}  // namespace

std::vector<std::string> Discover(const std::string& cwd, const std::string& repoRoot) {
  const std::string dir = util::AbsPath(cwd);
  const std::string root = util::AbsPath(repoRoot);

  // Only the first two characters are tested, so a folder of the root named like "..cache" counts as outside too.
  const std::optional<std::string> relative = util::RelPath(root, dir);
  if (!relative || relative->starts_with("..")) return {};

  std::vector<std::string> chain;
  for (std::string current = dir;;) {
    chain.push_back(current);
    if (current == root) break;
    std::string parent = util::DirName(current);
    if (parent == current) break;
    current = std::move(parent);
  }

  std::vector<std::string> files;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    std::string path = util::JoinPath(*it, ".env");
    if (util::Exists(path)) files.push_back(std::move(path));
  }
  return files;
}

std::map<std::string, std::string> LoadAndMerge(const std::vector<std::string>& paths, const util::LineSink& warn) {
  std::map<std::string, std::string> overlay;
  for (const std::string& path : paths) {
    try {
      for (auto& [name, value] : Parse(util::ReadFile(path, kMaxFileBytes))) {
        overlay.insert_or_assign(name, std::move(value));
      }
    } catch (const Error& err) {
      warn("vorn: warning: failed to load " + path + ": " + err.what() + "\n");
    }
  }
  return overlay;
}

}  // namespace vorn::envfile
