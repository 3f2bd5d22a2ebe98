/*
 * Checks the file helpers in a fresh temporary folder per test: modes set on creation and kept
 * afterwards, error text and errno, refusal of FIFOs, devices and directories, the size limit,
 * replacement by rename with links kept, and creation that never overwrites. The last test checks
 * that wrapping keeps a SystemError findable by type.
 */
#include "internal/util/files.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "internal/util/error.h"
#include "test/support/error_text.h"
#include "test/support/file_checks.h"
#include "test/support/temp_dir.h"

namespace vorn::util {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  test::TempDir temp_;
  // Members are initialized in declaration order, so temp_ must come first for dir_ to read a
  // constructed TempDir.
  const std::string dir_ = temp_.Path();
};

TEST_F(FilesTest, WriteKeepsTheModeOfAnExistingFile) {
  const std::string path = dir_ + "/f";
  WriteFile(path, "first", 0600);
  EXPECT_EQ(test::FileMode(path), 0600);
  ::chmod(path.c_str(), 0644);
  // The second call passes 0600, yet the mode stays 0644: the mode only applies when O_CREAT
  // creates the file.
  WriteFile(path, "2", 0600);
  EXPECT_EQ(test::FileMode(path), 0644);
  EXPECT_EQ(ReadFile(path), "2");
  // Unlike ReadFile, WriteFile accepts a target that is not a regular file.
  WriteFile("/dev/null", "to a device", 0600);  // nothing to truncate there
}

TEST_F(FilesTest, ErrorsCarryErrnoAndTheSystemText) {
  try {
    ReadFile(dir_ + "/missing");
    FAIL();
  } catch (const SystemError& e) {
    EXPECT_EQ(e.Errno(), ENOENT);
    // The open itself fails, so the text starts with "open" and ends with the system's lower-case
    // text for ENOENT.
    EXPECT_EQ(std::string(e.what()), "open " + dir_ + "/missing: no such file or directory");
  }
  try {
    ReadFile(dir_);
    FAIL();
  } catch (const SystemError& e) {
    // A directory opens fine for reading; the EISDIR here is set by hand after fstat.
    EXPECT_EQ(e.Errno(), EISDIR);
  }
}

TEST_F(FilesTest, MkdirAllCreatesParents) {
  MkdirAll(dir_ + "/a/b/c", 0700);
  EXPECT_EQ(test::FileMode(dir_ + "/a/b"), 0700);
  MkdirAll(dir_ + "/a/b/c", 0700);  // existing is fine
  WriteFile(dir_ + "/file", "", 0600);
  // Tracing it: stat of file/x fails, the parent dir_/file exists but is no directory, so the
  // recursive call throws "mkdir .../file" with ENOTDIR.
  EXPECT_THROW(MkdirAll(dir_ + "/file/x", 0700), SystemError);
}

TEST_F(FilesTest, ReadsRegularFilesOnlyWithoutBlocking) {
  const std::string fifo = dir_ + "/fifo";
  // Opening a FIFO for reading with O_NONBLOCK returns at once even with no writer, so the type
  // check refuses it without waiting.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(test::ErrorText([&] { ReadFile(fifo); }),
            "read " + fifo + ": not a regular file");  // no writer: would hang
  EXPECT_EQ(test::ErrorText([] { ReadFile("/dev/zero"); }), "read /dev/zero: not a regular file");  // would never end
  EXPECT_EQ(test::ErrorText([&] { ReadFile(dir_); }), "read " + dir_ + ": is a directory");
}

TEST_F(FilesTest, ReadRefusesAFileOverItsLimit) {
  const std::string path = dir_ + "/f";
  WriteFile(path, std::string(100, 'x'), 0600);
  // Exactly at the limit passes: the size 100 is not over 100, and the read of up to 101 bytes
  // returns 100.
  EXPECT_EQ(ReadFile(path, 100).size(), 100u);
  // The stated size is checked before any byte is read.
  EXPECT_EQ(test::ErrorText([&] { ReadFile(path, 99); }), "read " + path + ": larger than 99 bytes");
  // Such files claim a size of 0: the read itself stops at the limit.
  EXPECT_EQ(test::ErrorText([&] { ReadFile("/proc/self/status", 10); }),
            "read /proc/self/status: larger than 10 bytes");
}

TEST_F(FilesTest, ReplaceFileSwapsTheWholeFileAndKeepsModeAndLinks) {
  const std::string path = dir_ + "/credentials";
  ReplaceFile(path, "first", Flush::kNo);
  EXPECT_EQ(test::FileMode(path), 0600);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  ReplaceFile(path, "second", Flush::kToDisk);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // The inode changes because ReplaceFile renames a new file over the old one instead of rewriting
  // it.
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed into place, not the old one rewritten
  EXPECT_EQ(test::FileMode(path), 0640);
  EXPECT_EQ(ReadFile(path), "second");

  // A link (a dotfiles checkout, say) stays a link; the file it leads to is replaced.
  const std::string link = dir_ + "/link";
  // The relative target "credentials" resolves inside dir_, beside the link.
  ASSERT_EQ(::symlink("credentials", link.c_str()), 0);
  ReplaceFile(link, "third", Flush::kNo);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadFile(path), "third");
  // Only the two names remain, so no temporary file was left behind.
  EXPECT_EQ(test::EntryNames(dir_), (std::vector<std::string>{"credentials", "link"}));  // no temporary file left
}

TEST_F(FilesTest, CreateNewFileNeverReplacesWhatIsThere) {
  const std::string path = dir_ + "/vorn.yaml";
  CreateNewFile(path, "project: a\n", 0644);
  EXPECT_EQ(ReadFile(path), "project: a\n");
  const std::string dangling = dir_ + "/dangling";
  // The link points at a name that does not exist; O_EXCL fails with EEXIST even for such a link
  // and does not follow it, so through-link is never created.
  ASSERT_EQ(::symlink((dir_ + "/through-link").c_str(), dangling.c_str()), 0);
  for (const std::string& taken : {path, dangling}) {
    try {
      CreateNewFile(taken, "project: b\n", 0644);
      ADD_FAILURE() << taken;
    } catch (const SystemError& e) {
      EXPECT_EQ(e.Errno(), EEXIST);
    }
  }
  EXPECT_EQ(ReadFile(path), "project: a\n");
  EXPECT_FALSE(Exists(dir_ + "/through-link"));
}

TEST(ErrorTest, WrappingKeepsTheKind) {
  const SystemError cause("open", "/x", ENOENT);
  // Two wraps deep: Find walks the chain of causes, and Clone keeps each cause's dynamic type, so
  // the SystemError and its errno are still reachable.
  const Error wrapped = Error::Wrap("write /x", Error::Wrap("inner", cause));
  EXPECT_STREQ(wrapped.what(), "write /x: inner: open /x: no such file or directory");
  ASSERT_NE(wrapped.Find<SystemError>(), nullptr);
  EXPECT_EQ(wrapped.Find<SystemError>()->Errno(), ENOENT);
}

}  // namespace
}  // namespace vorn::util
