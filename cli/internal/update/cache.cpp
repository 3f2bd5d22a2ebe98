/*
 * Keeps the daily update check's result in one JSON file under the vorn home directory. SaveCache
 * writes it through a temporary file that is then committed into place. LoadCache turns any vorn
 * Error while reading or decoding into no record. CacheIsFresh measures checkedAt against a
 * one-day window.
 */
#include "internal/update/cache.h"

#include <utility>

#include "internal/util/error.h"
#include "internal/util/files.h"
#include "internal/util/json.h"
#include "internal/util/paths.h"
#include "internal/util/temp_file.h"
#include "internal/util/time.h"

namespace vorn::update {

std::string CachePath() { return util::VornHomePath("cache/update-check.json"); }

std::optional<CacheFile> LoadCache() {
  try {
    util::JSON doc = util::ParseJSON(util::ReadFile(CachePath()));
    util::RequireObject(doc, "update check cache");
    return CacheFile{util::GetString(doc, "latest"), util::GetString(doc, "checked_at")};
  } catch (const Error&) {
    return std::nullopt;
  }
}

void SaveCache(const CacheFile& record) {
  const std::string path = CachePath();
  // A private directory; a regular file standing where a directory must go makes this throw.
  util::MkdirAll(util::DirName(path), 0700);
  // Ordered, so the file always lists latest before checked_at.
  util::OrderedJSON doc;
  doc["latest"] = record.latest;
  doc["checked_at"] = record.checkedAt;
  // Concurrent runs each write their own temporary file; the last rename wins whole.
  util::TempFile file(path);
  file.Write(util::DumpJSON(doc));
  file.Commit();
}

CacheFile CacheRecordNow(const std::string& version) { return {version, util::FormatUTC(util::NowUnix())}; }

bool CacheIsFresh(const CacheFile& record, std::chrono::system_clock::time_point now) {
  constexpr std::int64_t kDay = std::int64_t{24} * 60 * 60;
  auto checked = util::ParseRFC3339(record.checkedAt);
  if (!checked) return false;
  // Compared as (seconds, nanoseconds) pairs: a nanosecond count would overflow for far-future years.
  auto nowSeconds = std::chrono::floor<std::chrono::seconds>(now);
  std::int64_t nowS = nowSeconds.time_since_epoch().count();
  std::int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now - nowSeconds).count();
  std::int64_t staleS = checked->UnixSeconds() + kDay;
  // Example: with checkedAt half a second past T and now exactly T plus a day, the seconds are
  // equal and 0 ns is below 500000000 ns, so the record is still fresh.
  return std::pair(nowS, nowNs) < std::pair(staleS, static_cast<std::int64_t>(checked->nanos));
}

}  // namespace vorn::update
