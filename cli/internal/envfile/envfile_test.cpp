/*
 * Tests Discover and LoadAndMerge on a temporary tree: a repository, repo, holding a/b and
 * ..cache, with a folder named outside beside it. Discover is checked for order, path cleaning,
 * the repository boundary and its test of existence alone. LoadAndMerge is checked for later files
 * winning and for failed files being skipped with one warning line each, collected in warnings_.
 */
#include "internal/envfile/envfile.h"

#include <sys/stat.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/util/files.h"
#include "test/support/temp_dir.h"

namespace vorn::envfile {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Vars = std::map<std::string, std::string>;

// A repository at <tmp>/repo with a few folders, and a folder beside it.
class EnvFileTest : public ::testing::Test {
 protected:
  EnvFileTest() {
    // ..cache lies inside repo, but its name starts with two dots, for the boundary test.
    for (const char* dir : {"repo/a/b", "repo/..cache", "outside"}) std::filesystem::create_directories(Path(dir));
  }

  std::string Path(std::string_view relative) const { return tmp_.Join(relative); }
  void Write(std::string_view relative, std::string_view text) const { util::WriteFile(Path(relative), text, 0600); }

  test::TempDir tmp_;
  std::string warnings_;  // what LoadAndMerge warned through warn_
  const util::LineSink warn_ = [this](std::string_view line) { warnings_ += line; };
};

TEST_F(EnvFileTest, DiscoverAtTheRoot) {
  Write("repo/.env", "");
  // When cwd is the root, the walk stops at once and gives just the root's file.
  EXPECT_THAT(Discover(Path("repo"), Path("repo")), ElementsAre(Path("repo/.env")));
}

TEST_F(EnvFileTest, DiscoverListsExistingFilesOutermostFirst) {
  Write("repo/.env", "");
  Write("repo/a/b/.env", "");
  const std::vector<std::string> want = {Path("repo/.env"), Path("repo/a/b/.env")};
  EXPECT_EQ(Discover(Path("repo/a/b"), Path("repo")), want);
  // Unclean paths are cleaned lexically before the walk.
  EXPECT_EQ(Discover(Path("repo/a/./b/"), Path("repo/a/../")), want);
}

TEST_F(EnvFileTest, DiscoverFindsNothingOutsideTheRepository) {
  Write("repo/.env", "");
  Write("outside/.env", "");
  Write("repo/..cache/.env", "");
  Write(".env", "");
  // A sibling folder and a parent of the root both give a relative path starting with "..", so
  // existing .env files there are not listed.
  EXPECT_THAT(Discover(Path("outside"), Path("repo")), IsEmpty());
  EXPECT_THAT(Discover(tmp_.Path(), Path("repo")), IsEmpty());  // a parent of the root
  // A folder whose name begins with ".." counts as outside too.
  EXPECT_THAT(Discover(Path("repo/..cache"), Path("repo")), IsEmpty());
}

TEST_F(EnvFileTest, DiscoverTestsExistenceOnly) {
  // The directory and the link to an outside file are listed, but the dangling link is not.
  // Discover only tests existence and leaves the rest to LoadAndMerge.
  std::filesystem::create_directory(Path("repo/.env"));
  std::filesystem::create_symlink(Path("missing"), Path("repo/a/.env"));
  Write("outside/target", "");
  std::filesystem::create_symlink(Path("outside/target"), Path("repo/a/b/.env"));
  EXPECT_THAT(Discover(Path("repo/a/b"), Path("repo")), ElementsAre(Path("repo/.env"), Path("repo/a/b/.env")));
}

TEST_F(EnvFileTest, LoadAndMergeLetsLaterFilesWin) {
  Write("repo/.env", "FOO=root\nONLY_ROOT=r\n");
  Write("repo/a/.env", "FOO=sub\nBAR=$ONLY_ROOT$HOME\n");  // no names from other files or the environment
  // FOO from repo/a replaces the root's value, and BAR expands to empty because each file is
  // parsed alone before the key-by-key overlay.
  EXPECT_EQ(LoadAndMerge({Path("repo/.env"), Path("repo/a/.env")}, warn_),
            (Vars{{"FOO", "sub"}, {"ONLY_ROOT", "r"}, {"BAR", ""}}));
  EXPECT_EQ(warnings_, "");
}

TEST_F(EnvFileTest, LoadAndMergeWarnsAndSkipsFailedFiles) {
  Write("repo/.env", "FOO=root\nKEPT=1\n");
  // One bad line fails the whole file, so FOO=bad is dropped with it and FOO stays "root".
  Write("repo/a/.env", "FOO=bad\nFOO-BAR=1\n");
  std::filesystem::create_directory(Path("repo/a/b/.env"));
  const std::string missing = Path("repo/a/b/gone/.env");

  EXPECT_EQ(LoadAndMerge({Path("repo/.env"), Path("repo/a/.env"), Path("repo/a/b/.env"), missing}, warn_),
            (Vars{{"FOO", "root"}, {"KEPT", "1"}}));
  // Warnings come in path order, one line each with the same prefix. The directory fails at the
  // read and the missing path fails at open.
  EXPECT_EQ(warnings_, "vorn: warning: failed to load " + Path("repo/a/.env") +
                           ": unexpected character \"-\" in variable name\n"
                           "vorn: warning: failed to load " +
                           Path("repo/a/b/.env") + ": read " + Path("repo/a/b/.env") +
                           ": is a directory\n"
                           "vorn: warning: failed to load " +
                           missing + ": open " + missing + ": no such file or directory\n");
}

// A FIFO would hang the read, /dev/zero would never end, and a huge file would take all memory: each is skipped
// with the usual warning, at once.
TEST_F(EnvFileTest, LoadAndMergeReadsOnlyRegularFilesOfSaneSize) {
  ASSERT_EQ(::mkfifo(Path("repo/.env").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", Path("repo/a/.env"));
  Write("repo/a/b/.env", "KEPT=1\n");
  Write("outside/.env", "");
  // (16 << 20) + 1 is 16777217 bytes, one over kMaxFileBytes. resize_file makes a file of that
  // size without writing its data.
  std::filesystem::resize_file(Path("outside/.env"), (size_t{16} << 20) + 1);

  // outside/.env is passed in directly: LoadAndMerge reads whatever paths it is given, and the
  // repository boundary is left to Discover.
  EXPECT_EQ(LoadAndMerge({Path("repo/.env"), Path("repo/a/.env"), Path("outside/.env"), Path("repo/a/b/.env")}, warn_),
            (Vars{{"KEPT", "1"}}));
  EXPECT_EQ(warnings_, "vorn: warning: failed to load " + Path("repo/.env") + ": read " + Path("repo/.env") +
                           ": not a regular file\n"
                           "vorn: warning: failed to load " +
                           Path("repo/a/.env") + ": read " + Path("repo/a/.env") +
                           ": not a regular file\n"
                           "vorn: warning: failed to load " +
                           Path("outside/.env") + ": read " + Path("outside/.env") + ": larger than 16 MiB\n");
}

TEST_F(EnvFileTest, LoadAndMergeOfFailedFilesIsEmpty) {
  Write("repo/.env", "A='open");
  // The open quote never closes, so the parse fails; the other path is missing, so nothing is
  // merged.
  EXPECT_THAT(LoadAndMerge({Path("repo/.env"), Path("repo/none")}, warn_), IsEmpty());
  EXPECT_EQ(warnings_, "vorn: warning: failed to load " + Path("repo/.env") +
                           ": unterminated quoted value\n"
                           "vorn: warning: failed to load " +
                           Path("repo/none") + ": open " + Path("repo/none") + ": no such file or directory\n");
}

}  // namespace
}  // namespace vorn::envfile
