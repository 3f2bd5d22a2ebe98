/*
 * Checks that two TempDirs get distinct, empty directories and that leaving scope removes one even
 * with nested contents.
 */
#include "test/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vorn::test {
namespace {

TEST(TempDir, IsFreshAndRemovedWithItsContents) {
  std::string path;
  {
    TempDir first;
    TempDir second;
    path = first.Path();
    EXPECT_NE(first.Path(), second.Path());
    EXPECT_TRUE(std::filesystem::is_empty(path));
    std::filesystem::create_directories(first.Join("a/b"));
    std::ofstream(first.Join("a/b/file")) << "x";
  }
  // Checked after the block closes, once both destructors have run.
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace vorn::test
