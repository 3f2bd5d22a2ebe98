#include "internal/ns/cache.h"

#include <optional>

#include "internal/client/wire.h"
#include "internal/util/error.h"
#include "internal/util/files.h"
#include "internal/util/json.h"
#include "internal/util/paths.h"
#include "internal/util/time.h"

namespace vorn::ns {
namespace {

constexpr std::int64_t kFreshSeconds = 300;

struct CacheFile {
  std::int64_t fetchedAt = 0;
  std::vector<client::Namespace> namespaces;
};

// A slug that cannot be one file name gets no cache file at all (a NUL would silently cut the name short).
bool HasOwnFile(const std::string& project) {
  return project.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

// The file's record, or nothing when it is missing, unreadable or not the record (a half-written file included).
std::optional<CacheFile> ReadCache(const std::string& path) {
  try {
    const util::JSON doc = util::ParseJSON(util::ReadFile(path));
    util::RequireObject(doc, "cacheFile");
    return CacheFile{util::GetInt64(doc, "fetched_at"),
                     util::GetList<client::Namespace>(doc, "namespaces", client::DecodeNamespace)};
  } catch (const Error&) {
    return std::nullopt;
  }
}

// Fresh means at most kFreshSeconds old; a stamp from the future counts as fresh. Written without forming
// now - fetchedAt so that an absurd stamp cannot overflow.
std::optional<std::vector<client::Namespace>> ReadFresh(const std::string& path, std::int64_t now) {
  std::optional<CacheFile> cache = ReadCache(path);
  if (!cache || cache->fetchedAt < now - kFreshSeconds) return std::nullopt;
  return std::move(cache->namespaces);
}

std::optional<std::vector<client::Namespace>> ReadAny(const std::string& path) {
  std::optional<CacheFile> cache = ReadCache(path);
  if (!cache) return std::nullopt;
  return std::move(cache->namespaces);
}

void WriteCache(const std::string& path, const std::vector<client::Namespace>& namespaces, std::int64_t now) {
  util::MkdirAll(util::DirName(path), 0700);
  util::OrderedJSON list = util::OrderedJSON::array();
  for (const client::Namespace& ns : namespaces) {
    list.push_back({{"id", ns.ID}, {"name", ns.Name}, {"pathGlob", ns.PathGlob}});
  }
  const util::OrderedJSON doc = {{"fetched_at", now}, {"namespaces", std::move(list)}};
  util::ReplaceFile(path, util::DumpJSON(doc, 2), util::Flush::kNo);  // on the way to `run`: no disk wait
}

}  // namespace

std::string CachePath(const std::string& project) {
  return util::VornHomePath("cache/namespaces-" + project + ".json");
}

std::vector<client::Namespace> LoadCached(const std::string& project, client::Fetcher& fetcher,
                                          const util::LineSink& warn, const util::Clock& now) {
  if (!HasOwnFile(project)) return fetcher.ListNamespaces(project);

  const std::string path = CachePath(project);
  if (auto fresh = ReadFresh(path, now())) return std::move(*fresh);

  std::vector<client::Namespace> namespaces;
  try {
    namespaces = fetcher.ListNamespaces(project);
  } catch (const Error& err) {
    auto stale = ReadAny(path);
    if (!stale) throw;
    warn("warning: using stale namespace cache (" + std::string(err.what()) + ")\n");
    return std::move(*stale);
  }
  try {
    WriteCache(path, namespaces, now());
  } catch (const Error&) {
    // A cache that cannot be written never fails the command.
  }
  return namespaces;
}

}  // namespace vorn::ns
