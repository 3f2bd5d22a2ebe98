/*
 * Checks LoadCached against a fake service, with HOME pointed at a temporary folder and the clock
 * fixed. It covers the exact JSON the cache is written in, the modes of the folders and the file,
 * a refresh replacing the file rather than writing into it, the 300-second freshness edge and each
 * malformed file being treated as absent. It also covers the fallback to a stale copy when the
 * service fails, and slugs unfit for a file name or an unwritable home going to the service every
 * time without warnings.
 */
#include "internal/ns/cache.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/util/error.h"
#include "internal/util/files.h"
#include "test/support/file_checks.h"
#include "test/support/temp_home.h"

namespace vorn::ns {
namespace {

using client::Namespace;

// A fixed message lets tests check both the thrown type and the warning text that quotes it.
class ServiceDown : public ErrorKind<ServiceDown> {
 public:
  ServiceDown() : ErrorKind("api 503: down") {}
};

// Answers with a fixed list, or fails when `down`; counts the calls.
class FakeFetcher : public client::Fetcher {
 public:
  // The project is recorded before the failure, so a call that throws still counts as asked.
  std::vector<Namespace> ListNamespaces(const std::string& project) override {
    asked.push_back(project);
    if (down) throw ServiceDown();
    return answer;
  }

  std::vector<Namespace> answer = {{"s1", "service", "svc/**"}};
  bool down = false;
  std::vector<std::string> asked;
};

// Every stamp in these tests is written relative to this instant.
constexpr std::int64_t kNow = 1700000000;

// Runs each test with HOME pointing at a fresh temporary directory and the clock stopped at kNow.
class CacheTest : public ::testing::Test {
 protected:
  // The sink appends each warning line to warnings_ and the clock always answers kNow.
  std::vector<Namespace> Load(const std::string& project = "shop") {
    return LoadCached(
        project, fetcher_, [this](std::string_view line) { warnings_ += line; }, [] { return kNow; });
  }
  // Built by hand rather than through CachePath, so a change to where the file lives shows up as a
  // failure here.
  std::string FilePath(const std::string& project = "shop") const {
    return home_ + "/.vorn/cache/namespaces-" + project + ".json";
  }
  void WriteCacheFile(const std::string& content) {
    std::filesystem::create_directories(home_ + "/.vorn/cache");
    // Writes `content` as it stands, well-formed or not, with mode 0600.
    util::WriteFile(FilePath(), content, 0600);
  }
  // A well-formed file holding kCached; for example Stamped(kNow - 300) sits exactly on the
  // freshness limit.
  static std::string Stamped(std::int64_t fetchedAt) {
    return R"({"fetched_at": )" + std::to_string(fetchedAt) +
           R"(, "namespaces": [{"id": "c1", "name": "cached", "pathGlob": "c/**"}]})";
  }

  test::TempHome tempHome_;
  // Members are initialized in declaration order, so tempHome_ must stay declared before home_ for
  // Path() to be called on a built object.
  const std::string home_ = tempHome_.Path();
  FakeFetcher fetcher_;
  std::string warnings_;
};

// What every Stamped file holds: a result equal to it proves the file was used rather than the
// fetcher.
const std::vector<Namespace> kCached = {{"c1", "cached", "c/**"}};

TEST_F(CacheTest, FetchWritesTheFileInItsFormat) {
  fetcher_.answer = {{"1", "web", "apps/web/**"}, {"2", "<api>", "a&b"}};
  EXPECT_EQ(Load(), fetcher_.answer);
  EXPECT_EQ(util::ReadFile(FilePath()),
            "{\n"
            "  \"fetched_at\": 1700000000,\n"
            "  \"namespaces\": [\n"
            "    {\n"
            "      \"id\": \"1\",\n"
            "      \"name\": \"web\",\n"
            "      \"pathGlob\": \"apps/web/**\"\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"2\",\n"
            "      \"name\": \"\\u003capi\\u003e\",\n"
            "      \"pathGlob\": \"a\\u0026b\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // Both created folders get 0700 and the file 0600.
  EXPECT_EQ(test::FileMode(home_ + "/.vorn"), 0700);
  EXPECT_EQ(test::FileMode(home_ + "/.vorn/cache"), 0700);
  EXPECT_EQ(test::FileMode(FilePath()), 0600);

  // The second call is served from the file.
  EXPECT_EQ(Load(), fetcher_.answer);
  // The first call wrote a stamp of kNow, so the second finds the file fresh and asks nothing.
  EXPECT_EQ(fetcher_.asked.size(), 1u);
  EXPECT_EQ(warnings_, "");
}

// A refresh puts a whole new file in place: a run that is reading the old one keeps reading it intact, and the
// file keeps the mode its owner gave it.
TEST_F(CacheTest, ARefreshReplacesTheFileWhole) {
  // A stamp 1000 seconds old is stale, so Load fetches and rewrites.
  WriteCacheFile(Stamped(kNow - 1000));
  ASSERT_EQ(::chmod(FilePath().c_str(), 0640), 0);
  std::ifstream reader(FilePath());
  fetcher_.answer = {{"1", "web", "apps/web/**"}};
  EXPECT_EQ(Load(), fetcher_.answer);
  // The stream opened before the refresh still yields the old text, which it could not if the old
  // file had been truncated and rewritten.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), Stamped(kNow - 1000));
  EXPECT_THAT(util::ReadFile(FilePath()), ::testing::HasSubstr("apps/web/**"));
  EXPECT_EQ(test::FileMode(FilePath()), 0640);
  // No temporary file is left beside the cache file.
  EXPECT_EQ(test::EntryNames(home_ + "/.vorn/cache"), std::vector<std::string>{"namespaces-shop.json"});
}

TEST_F(CacheTest, EmptyListIsWrittenAsEmptyArray) {
  fetcher_.answer = {};
  EXPECT_EQ(Load(), fetcher_.answer);
  // An empty answer is still cached, as an empty array.
  EXPECT_EQ(util::ReadFile(FilePath()), "{\n  \"fetched_at\": 1700000000,\n  \"namespaces\": []\n}");
}

// The second slug is fetched even though "shop" has a fresh file.
TEST_F(CacheTest, ProjectsNeverShareAFile) {
  Load("shop");
  fetcher_.answer = {{"2", "other", "o/**"}};
  EXPECT_EQ(Load("shop2"), fetcher_.answer);
  EXPECT_EQ(fetcher_.asked, (std::vector<std::string>{"shop", "shop2"}));
  EXPECT_TRUE(util::Exists(FilePath("shop")));
  EXPECT_TRUE(util::Exists(FilePath("shop2")));
}

// The limit is inclusive: kNow - 300 is fresh, kNow - 301 is not, and INT64_MIN counts as stale. A
// missing stamp makes a file stale, not unreadable, since the same "{}" serves as a fallback
// below. Keys match regardless of case, unknown keys are ignored and absent fields become empty
// strings.
TEST_F(CacheTest, FreshnessAndShapeOfTheFile) {
  struct Case {
    std::string label;
    std::string content;
    std::optional<std::vector<Namespace>> cached;  // nothing: the service is asked
  };
  const Case cases[] = {
      {"written now", Stamped(kNow), kCached},
      {"300 seconds old", Stamped(kNow - 300), kCached},
      {"301 seconds old", Stamped(kNow - 301), std::nullopt},
      {"from the future", Stamped(kNow + 100000), kCached},
      {"the oldest stamp", Stamped(INT64_MIN), std::nullopt},
      {"no stamp", "{}", std::nullopt},
      {"null list", R"({"fetched_at": 1700000000, "namespaces": null})", std::vector<Namespace>{}},
      {"empty list", R"({"namespaces": [], "fetched_at": 1700000000})", std::vector<Namespace>{}},
      {"unknown and case-folded keys", R"({"x": 1, "Fetched_At": 1700000000, "namespaces": [{"NAME": "n"}]})",
       std::vector<Namespace>{{"", "n", ""}}},
      {"truncated", Stamped(kNow).substr(0, 40), std::nullopt},
      {"empty", "", std::nullopt},
      {"not an object", "[]", std::nullopt},
      {"stamp of the wrong type", R"({"fetched_at": "1700000000"})", std::nullopt},
      {"stamp out of range", R"({"fetched_at": 99999999999999999999})", std::nullopt},
      {"list of the wrong type", R"({"fetched_at": 1700000000, "namespaces": {}})", std::nullopt},
      {"element of the wrong type", R"({"fetched_at": 1700000000, "namespaces": [1]})", std::nullopt},
      {"field of the wrong type", R"({"fetched_at": 1700000000, "namespaces": [{"id": 1}]})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteCacheFile(c.content);
    // Cleared for each case so the count below is that case's alone.
    fetcher_.asked.clear();
    // value_or expects the fetched answer whenever the file should not be used.
    EXPECT_EQ(Load(), c.cached.value_or(fetcher_.answer));
    EXPECT_EQ(fetcher_.asked.size(), c.cached ? 0u : 1u);
    if (!c.cached) {  // rewritten with the fetched list
      // The first 30 characters cover the stamp line, proving a rewrite stamped with kNow.
      EXPECT_EQ(util::ReadFile(FilePath()).substr(0, 30), "{\n  \"fetched_at\": 1700000000,\n");
    }
  }
  // A bad or stale file alone never warns; only a failing service does.
  EXPECT_EQ(warnings_, "");
}

TEST_F(CacheTest, ServiceFailureFallsBackToAnyReadableCopy) {
  fetcher_.down = true;
  // Stamped(0) is far past fresh and "{}" has no stamp at all, yet both are served when the
  // service is down, "{}" as an empty list.
  for (const std::string& content : {Stamped(0), std::string("{}")}) {
    SCOPED_TRACE(content);
    WriteCacheFile(content);
    warnings_.clear();
    EXPECT_EQ(Load(), content == "{}" ? std::vector<Namespace>{} : kCached);
    EXPECT_EQ(warnings_, "warning: using stale namespace cache (api 503: down)\n");
  }
}

TEST_F(CacheTest, ServiceFailureWithoutUsableCopyIsTheServiceError) {
  fetcher_.down = true;
  EXPECT_THROW(Load(), ServiceDown);  // no file
  // A truncated file counts as no copy, so the service's own error comes through.
  WriteCacheFile(Stamped(0).substr(0, 30));
  EXPECT_THROW(Load(), ServiceDown);  // a half-written one
  EXPECT_EQ(warnings_, "");
}

TEST_F(CacheTest, UnwritableHomeStillServesTheService) {
  // With a file where the .vorn folder belongs, nothing can be cached, so each call fetches.
  util::WriteFile(home_ + "/.vorn", "a file where the folder should be", 0600);
  EXPECT_EQ(Load(), fetcher_.answer);
  EXPECT_EQ(Load(), fetcher_.answer);
  EXPECT_EQ(fetcher_.asked.size(), 2u);

  std::filesystem::remove(home_ + "/.vorn");
  // A folder at the file's path can be neither read nor replaced; the service still answers.
  std::filesystem::create_directories(FilePath());  // a folder in the file's place
  EXPECT_EQ(Load(), fetcher_.answer);
  EXPECT_EQ(fetcher_.asked.size(), 3u);
  EXPECT_EQ(warnings_, "");
}

TEST_F(CacheTest, SlugsThatCannotBeAFileNameNeverTouchTheFileSystem) {
  // The NUL slug is built with an explicit length of 3 so it keeps its NUL; "../shop" holds a "/"
  // too.
  for (const std::string& project : {std::string("team/shop"), std::string("../shop"), std::string("a\0b", 3)}) {
    SCOPED_TRACE(project);
    fetcher_.down = false;
    EXPECT_EQ(Load(project), fetcher_.answer);
    EXPECT_EQ(Load(project), fetcher_.answer);
    fetcher_.down = true;
    EXPECT_THROW(Load(project), ServiceDown);
  }
  // Three loads for each of three slugs: 9 calls, and HOME stays empty.
  EXPECT_EQ(fetcher_.asked.size(), 9u);
  EXPECT_TRUE(std::filesystem::is_empty(home_));
  EXPECT_EQ(warnings_, "");
}

TEST_F(CacheTest, UnknownHomeFailsBeforeAskingTheService) {
  ::unsetenv("HOME");
  // Without HOME the cache path cannot be formed, and Load throws before the fetcher is reached.
  EXPECT_THROW(Load(), Error);
  EXPECT_TRUE(fetcher_.asked.empty());
}

}  // namespace
}  // namespace vorn::ns
