/*
 * Pins the lexical helpers to exact inputs and outputs, including the empty path, the root,
 * leading ".." in relative paths, names such as "..cache" that only begin with dots, and RelPath
 * refusing a relative target.
 */
#include "internal/util/paths.h"

#include <gtest/gtest.h>

namespace vorn::util {
namespace {

TEST(CleanPathTest, Lexical) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "."},
      {"/", "/"},
      {"a/b/../c", "a/c"},
      {"/../x", "/x"},
      {"../../a", "../../a"},
      {"a//b/./", "a/b"},
      {"/repo//etc/.env", "/repo/etc/.env"},
      {"a/..", "."},
      {"..cache/x", "..cache/x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

TEST(JoinAndDirTest, Lexical) {
  // A rooted second part still nests under the first, because JoinPath concatenates with "/" and
  // then cleans.
  EXPECT_EQ(JoinPath("/repo", "/etc/.env"), "/repo/etc/.env");
  EXPECT_EQ(JoinPath("/repo", ""), "/repo");
  EXPECT_EQ(DirName("/repo/apps/web/.env"), "/repo/apps/web");
  EXPECT_EQ(DirName("/x"), "/");
  EXPECT_EQ(DirName("x"), ".");
  EXPECT_EQ(BaseName("dist/vorn/"), "vorn");
}

TEST(RelPathTest, Lexical) {
  EXPECT_EQ(RelPath("/repo", "/repo"), ".");
  EXPECT_EQ(RelPath("/repo", "/repo/apps/web"), "apps/web");
  EXPECT_EQ(RelPath("/repo", "/other/x"), "../other/x");
  EXPECT_EQ(RelPath("/repo/a", "/repo"), "..");
  EXPECT_EQ(RelPath("/", "/x"), "x");
  EXPECT_EQ(RelPath("/repo", "rel"), std::nullopt);
  EXPECT_EQ(RelPath("/home/user/some/repo", "/home/user/some/repo/apps/web/src/ui"), "apps/web/src/ui");
  // Three base elements after "user" are not shared, so three ".." precede "other/x".
  EXPECT_EQ(RelPath("/home/user/some/repo/deep", "/home/user/other/x"), "../../../other/x");
}

}  // namespace
}  // namespace vorn::util
