/*
 * Tests the update-check cache: the one-day freshness rule over edge timestamps and offsets, the
 * file's compact layout and private modes, and replacement beside another run's temporary file. It
 * also covers lenient loading of damaged content and failure when the home or cache directory is
 * unavailable.
 */
#include "internal/update/cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "internal/update/test_fixture.h"
#include "internal/util/files.h"
#include "internal/util/time.h"
#include "test/support/file_checks.h"

namespace vorn::update {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;
using ::testing::ElementsAre;

// Whole-second time points, so each case's age in seconds is exact.
system_clock::time_point TimeAt(std::int64_t unixSeconds) { return system_clock::time_point(seconds(unixSeconds)); }

TEST(CacheIsFreshTest, FreshForStrictlyLessThanADay) {
  const std::int64_t now = 1781321237;  // 2026-06-13T03:27:17Z
  struct Case {
    std::string checkedAt;
    bool fresh;
  };
  // The ages fall on both sides of the 86400-second bound. The offset pair shows that times are
  // compared in UTC after the offset is applied, and malformed texts must count as stale.
  const Case cases[] = {
      {util::FormatUTC(now), true},
      {util::FormatUTC(now - 86399), true},   // 23:59:59 old
      {util::FormatUTC(now - 86400), false},  // exactly 24 hours old
      {util::FormatUTC(now - 3 * 86400), false},
      {util::FormatUTC(now + 3600), true},  // in the future
      {"9999-12-31T23:59:59Z", true},
      {"2026-06-12T05:27:17+02:00", false},  // 03:27:17Z the day before, through an offset
      {"2026-06-12T05:27:18+02:00", true},
      {"2026-06-12T03:27:17.5Z", true},  // half a second short of 24 hours
      {"", false},
      {"yesterday", false},
      {"2026-06-13 03:27:17", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CacheIsFresh({"1.0.0", c.checkedAt}, TimeAt(now)), c.fresh) << c.checkedAt;
  }
}

class CacheFileTest : public UpdateCheckTest {
 protected:
  std::string CacheFilePath() const { return home_.Join(".vorn/cache/update-check.json"); }
};

TEST_F(CacheFileTest, SavesCompactJSONWithPrivateModesAndLoadsItBack) {
  SaveCache({"1.4.0", "2026-06-13T03:27:17Z"});

  EXPECT_EQ(util::ReadFile(CacheFilePath()), R"({"latest":"1.4.0","checked_at":"2026-06-13T03:27:17Z"})");
  struct stat st {};
  ASSERT_EQ(stat(CacheFilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  ASSERT_EQ(stat(home_.Join(".vorn/cache").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700);
  // A leftover temporary would show up here as a second entry.
  EXPECT_THAT(test::EntryNames(home_.Join(".vorn/cache")), ElementsAre("update-check.json"));  // no temporary left

  auto loaded = LoadCache();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->latest, "1.4.0");
  EXPECT_EQ(loaded->checkedAt, "2026-06-13T03:27:17Z");
}

TEST_F(CacheFileTest, ReplacesAnOlderFileUntouchedByAnotherRunsTemporary) {
  SaveCache({"1.0.0", "2026-01-01T00:00:00Z"});
  // An unfinished temporary file from a concurrent run: saving again must leave it exactly as it
  // was.
  util::WriteFile(home_.Join(".vorn/cache/.update-check.json.tmp-other"), "half a wri", 0600);
  SaveCache({"1.1.0", "2026-01-02T00:00:00Z"});
  EXPECT_EQ(util::ReadFile(home_.Join(".vorn/cache/.update-check.json.tmp-other")), "half a wri");
  EXPECT_EQ(util::ReadFile(CacheFilePath()), R"({"latest":"1.1.0","checked_at":"2026-01-02T00:00:00Z"})");
}

TEST_F(CacheFileTest, ReadsWhatItCanAndTreatsTheRestAsNoCache) {
  util::MkdirAll(home_.Join(".vorn/cache"), 0700);
  struct Case {
    std::string content;
    std::optional<std::string> latest;
  };
  // Extra members are ignored, a missing latest loads as an empty string, and a capitalised key is
  // still read. Truncated text, a number for latest, a non-object, empty input and invalid bytes
  // all load as nothing.
  const Case cases[] = {
      {R"({"latest":"2.0.0","checked_at":"x","extra":[1,2]})", "2.0.0"},
      {R"({"checked_at":"2026-06-13T03:27:17Z"})", ""},
      {R"({"LATEST":"3.0.0"})", "3.0.0"},
      {R"({"latest":"2.0.0","checked_at":"2026-06-13T03:27:17Z"})"
       "\n",
       "2.0.0"},
      {R"({"latest":"2.0.0","checked_at":"2026-)", std::nullopt},  // cut short by a concurrent writer
      {R"({"latest":200})", std::nullopt},
      {R"(["2.0.0"])", std::nullopt},
      {"", std::nullopt},
      {"\xff\xfe", std::nullopt},
  };
  for (const Case& c : cases) {
    util::WriteFile(CacheFilePath(), c.content, 0600);
    auto loaded = LoadCache();
    EXPECT_EQ(loaded ? std::optional(loaded->latest) : std::nullopt, c.latest) << c.content;
  }
}

TEST_F(CacheFileTest, MissingFileOrHomeIsNoCache) {
  EXPECT_FALSE(LoadCache());
  // Without HOME the path cannot be built: loading yields nothing, while saving throws.
  ScopedEnv noHome("HOME", std::nullopt);
  EXPECT_FALSE(LoadCache());
  EXPECT_THROW(SaveCache({"1.0.0", "2026-06-13T03:27:17Z"}), Error);
}

TEST_F(CacheFileTest, SaveFailsWhenTheCacheDirectoryCannotBeMade) {
  // A regular file where the .vorn directory belongs makes the directory creation fail.
  util::WriteFile(home_.Join(".vorn"), "a file in the way", 0600);
  EXPECT_THROW(SaveCache({"1.0.0", "2026-06-13T03:27:17Z"}), Error);
}

TEST(CacheRecordNowTest, StampsTheCurrentSecondInUTC) {
  const std::int64_t before = util::NowUnix();
  CacheFile record = CacheRecordNow("1.2.3");
  EXPECT_EQ(record.latest, "1.2.3");
  // Twenty characters fit the date, T, the time and Z, with no fraction or offset.
  ASSERT_EQ(record.checkedAt.size(), 20u) << record.checkedAt;
  EXPECT_EQ(record.checkedAt.back(), 'Z');
  auto parsed = util::ParseRFC3339(record.checkedAt);
  ASSERT_TRUE(parsed);
  // Bracketed by clock readings taken before and after the call, so no fixed time is needed.
  EXPECT_GE(parsed->UnixSeconds(), before);
  EXPECT_LE(parsed->UnixSeconds(), util::NowUnix());
}

}  // namespace
}  // namespace vorn::update
