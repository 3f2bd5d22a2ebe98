/*
 * Checks TempFile against a fresh folder for each test. A committed file replaces its target with
 * the written content at mode 0600 and leaves no temporary file behind. An uncommitted file is
 * removed when the object goes, and the target is never created. A missing folder fails already in
 * the constructor, with the name pattern in the message.
 */
#include "internal/util/temp_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/util/error.h"
#include "test/support/file_checks.h"
#include "test/support/temp_dir.h"

namespace vorn::util {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(TempFileTest, CommitReplacesTheTargetWholeWithAPrivateFile) {
  test::TempDir dir;
  const std::string target = dir.Join("state.json");
  {
    TempFile file(target);
    // rfind(prefix, 0) == 0 holds only when the path starts with the default prefix built from the
    // target's base name.
    EXPECT_EQ(file.Path().rfind(dir.Join(".state.json.tmp-"), 0), 0u) << file.Path();
    file.Write("new");
    EXPECT_EQ(test::ReadText(target), "");  // nothing visible before the commit
    file.Commit();
  }
  EXPECT_EQ(test::ReadText(target), "new");
  EXPECT_EQ(test::FileMode(target), 0600);
  // Only the target is left, so the rename used up the temporary file.
  EXPECT_THAT(test::EntryNames(dir.Path()), ElementsAre("state.json"));
}

TEST(TempFileTest, AnUncommittedFileIsRemovedAndTheTargetLeftAlone) {
  test::TempDir dir;
  {
    TempFile file(dir.Join("vorn"), ".vorn-upgrade-");
    file.Write("half");
    file.Chmod(0755);
    EXPECT_EQ(test::FileMode(file.Path()), 0755);
  }
  // The destructor removed the uncommitted file despite its changed mode.
  EXPECT_THAT(test::EntryNames(dir.Path()), IsEmpty());
}

TEST(TempFileTest, AMissingFolderNamesThePattern) {
  test::TempDir dir;
  try {
    TempFile file(dir.Join("nowhere/x"));
    FAIL() << "created " << file.Path();
  } catch (const SystemError& e) {
    EXPECT_EQ(std::string(e.what()), "open " + dir.Join("nowhere/.x.tmp-*") + ": no such file or directory");
  }
}

}  // namespace
}  // namespace vorn::util
