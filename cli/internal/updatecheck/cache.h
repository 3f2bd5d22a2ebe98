#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace vorn::updatecheck {

// The whole content of ~/.vorn/cache/update-check.json: the latest release found and when.
struct CacheFile {
  std::string Latest;     // "latest": text form of a Semver
  std::string CheckedAt;  // "checked_at": RFC 3339 in UTC, whole seconds
};

// ~/.vorn/cache/update-check.json; throws only when the home directory is unknown.
std::string cachePath();

// The record, or nullopt when the file cannot be read or decoded (a half-written file reads as no cache).
std::optional<CacheFile> loadCache();

// Writes the record as compact JSON to a temporary file of its own beside the cache and renames it into place, so
// a concurrent reader sees the old or the new file, never a part. Throws vorn::Error.
void saveCache(const CacheFile& record);

// A record for `version` checked now.
CacheFile cacheRecordNow(const std::string& version);

// Fresh while less than 24 hours have passed since CheckedAt (a time in the future counts as fresh); an
// unparseable CheckedAt is stale.
bool cacheIsFresh(const CacheFile& record,
                  std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace vorn::updatecheck
