#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace vorn::update {

// The whole content of ~/.vorn/cache/update-check.json: the latest release found and when.
struct CacheFile {
  std::string latest;     // "latest": text form of a Semver
  std::string checkedAt;  // "checked_at": RFC 3339 in UTC, whole seconds
};

// ~/.vorn/cache/update-check.json; throws only when the home directory is unknown.
std::string CachePath();

// The record, or nullopt when the file cannot be read or decoded (a half-written file reads as no cache).
std::optional<CacheFile> LoadCache();

// Writes the record as compact JSON to a temporary file of its own beside the cache and renames it into place, so
// a concurrent reader sees the old or the new file, never a part. Throws vorn::Error.
void SaveCache(const CacheFile& record);

// A record for `version` checked now.
CacheFile CacheRecordNow(const std::string& version);

// Fresh while less than 24 hours have passed since checkedAt (a time in the future counts as fresh); an
// unparseable checkedAt is stale.
bool CacheIsFresh(const CacheFile& record,
                  std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace vorn::update
