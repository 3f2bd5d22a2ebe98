#include "internal/util/files.h"

#include <sys/stat.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "internal/util/error.h"
#include "test/support/file_checks.h"
#include "test/support/temp_dir.h"

namespace vorn::util {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  test::TempDir temp_;
  const std::string dir_ = temp_.Path();
};

TEST_F(FilesTest, WriteKeepsTheModeOfAnExistingFile) {
  const std::string path = dir_ + "/f";
  WriteFile(path, "first", 0600);
  EXPECT_EQ(test::FileMode(path), 0600);
  ::chmod(path.c_str(), 0644);
  WriteFile(path, "2", 0600);
  EXPECT_EQ(test::FileMode(path), 0644);
  EXPECT_EQ(ReadFile(path), "2");
  WriteFile("/dev/null", "to a device", 0600);  // nothing to truncate there
}

TEST_F(FilesTest, ErrorsCarryErrnoAndTheSystemText) {
  try {
    ReadFile(dir_ + "/missing");
    FAIL();
  } catch (const SystemError& e) {
    EXPECT_EQ(e.Errno(), ENOENT);
    EXPECT_EQ(std::string(e.what()), "open " + dir_ + "/missing: no such file or directory");
  }
  try {
    ReadFile(dir_);
    FAIL();
  } catch (const SystemError& e) {
    EXPECT_EQ(e.Errno(), EISDIR);
  }
}

TEST_F(FilesTest, MkdirAllCreatesParents) {
  MkdirAll(dir_ + "/a/b/c", 0700);
  EXPECT_EQ(test::FileMode(dir_ + "/a/b"), 0700);
  MkdirAll(dir_ + "/a/b/c", 0700);  // existing is fine
  WriteFile(dir_ + "/file", "", 0600);
  EXPECT_THROW(MkdirAll(dir_ + "/file/x", 0700), SystemError);
}

TEST(ErrorTest, WrappingKeepsTheKind) {
  const SystemError cause("open", "/x", ENOENT);
  const Error wrapped = Error::Wrap("write /x", Error::Wrap("inner", cause));
  EXPECT_STREQ(wrapped.what(), "write /x: inner: open /x: no such file or directory");
  ASSERT_NE(wrapped.Find<SystemError>(), nullptr);
  EXPECT_EQ(wrapped.Find<SystemError>()->Errno(), ENOENT);
}

}  // namespace
}  // namespace vorn::util
