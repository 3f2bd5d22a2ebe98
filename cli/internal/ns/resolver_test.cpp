#include "internal/ns/resolver.h"

#include <gtest/gtest.h>

namespace vorn::ns {
namespace {

using client::Namespace;

TEST(ResolveTest, LongestCoveringGlobWins) {
  const std::vector<Namespace> namespaces = {
      {"1", "web", "apps/web/**"}, {"2", "api", "services/api/**"}, {"3", "shared", "apps/**"}};
  struct Case {
    std::string cwd;  // relative to the root
    std::string want;
  };
  // "" and "." are the root itself; "../beside" lies outside it, and no glob here starts with
  // "..".
  const Case cases[] = {
      {"", ""},
      {".", ""},
      {"apps/web", "web"},
      {"apps/web/src/ui", "web"},
      {"apps/webapp", "shared"},
      {"apps", "shared"},
      {"apps/", "shared"},
      {"services/api/x", "api"},
      {"services", ""},
      {"docs", ""},
      {"../beside", ""},
      {"apps/../docs", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cwd);
    // For the empty case this passes "/repo/", which cleans to the root.
    EXPECT_EQ(Resolve("/repo", "/repo/" + c.cwd, namespaces), c.want);
  }
}

TEST(ResolveTest, GlobEdgeCases) {
  struct Case {
    std::string label;
    std::vector<Namespace> namespaces;
    std::string cwd;
    std::string want;
  };
  const Case cases[] = {
      {"equal lengths: the first stays", {{"", "a", "apps/web/**"}, {"", "b", "apps/web/ui"}}, "apps/web/ui/x", "a"},
      {"glob length counts /**", {{"", "x", "apps/web/x"}, {"", "a", "apps/web/**"}}, "apps/web/x/y", "a"},
      {"apps/** beats apps", {{"", "bare", "apps"}, {"", "star", "apps/**"}}, "apps", "star"},
      {"blanks are trimmed", {{"", "web", " \tapps/web/**\u3000 "}}, "apps/web/src", "web"},
      {"* is literal", {{"", "w", "apps/*/web/**"}}, "apps/x/web", ""},
      {"* is literal, matching", {{"", "w", "apps/*/web/**"}}, "apps/*/web/y", "w"},
      {"/** never matches", {{"", "all", "/**"}}, "apps", ""},
      {"** alone is a folder named **", {{"", "all", "**"}}, "apps", ""},
      {"trailing slash never matches", {{"", "web", "apps/web/"}}, "apps/web", ""},
      {"blank glob never matches", {{"", "a", ""}, {"", "b", " \n "}}, "apps", ""},
      {"case-sensitive", {{"", "web", "Apps/Web/**"}}, "apps/web", ""},
      {"no namespaces", {}, "apps/web", ""},
      {"the root is always the root scope", {{"", "dot", "."}, {"", "all", "**"}}, "", ""},
      {"outside the root", {{"", "up", "../beside/**"}}, "../beside/x", "up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Resolve("/repo", "/repo/" + c.cwd, c.namespaces), c.want);
  }
}

// A relative root and working directory are both taken against the process's working directory,
// giving "apps/web/src".
TEST(ResolveTest, RelativePathsAreTakenAgainstTheWorkingDirectory) {
  const std::vector<Namespace> namespaces = {{"1", "web", "apps/web/**"}};
  EXPECT_EQ(Resolve(".", "apps/web/src", namespaces), "web");
  // The doubled slash, the "./" and the root's trailing slash are all cleaned away lexically.
  EXPECT_EQ(Resolve("/repo/", "/repo//apps/./web", namespaces), "web");
}

TEST(FolderForNameTest, CleanFoldersOnly) {
  struct Case {
    std::string name;
    std::string glob;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"", "whatever/**", ""},
      {"web", "apps/web/**", "apps/web"},
      {"web", " apps/web/** ", "apps/web"},
      {"web", "apps/web", "apps/web"},
      {"web", "apps/web/", "apps/web/"},
      {"web", "apps/*/web/**", std::nullopt},
      {"web", "apps/web/**/**", std::nullopt},
      {"web", "**", std::nullopt},
      {"web", "/**", std::nullopt},
      {"web", "", std::nullopt},
      {"web", " \t", std::nullopt},
      {"web", "libs/[ab]", std::nullopt},
      {"web", "libs/a?", std::nullopt},
      {"web", "../shared/**", std::nullopt},
      {"web", "apps/../../x", std::nullopt},
      {"web", "apps/..", std::nullopt},
      {"web", "..", std::nullopt},
      {"web", "apps/..x/**", "apps/..x"},
      {"web", "x../y", "x../y"},
      {"web", std::string("okdir\0/x/**", 11), std::nullopt},  // a NUL would cut the path at "okdir"
      {"web", "apps/w\neb/**", std::nullopt},
      {"web",
       "apps/w\x7f"
       "eb",
       std::nullopt},
      {"web",
       "apps/w\xC2\x9B"
       "eb",
       std::nullopt},  // U+009B, a C1 control
      {"web",
       "apps/w\xC3\xA9"
       "b/**",
       "apps/w\xC3\xA9"
       "b"},
      {"other", "apps/web/**", std::nullopt},
      {"Web", "apps/web/**", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " '" + c.glob + "'");
    // Each case holds a single namespace named "web".
    EXPECT_EQ(FolderForName(c.name, {{"1", "web", c.glob}}), c.want);
  }
}

TEST(FolderForNameTest, FirstNamespaceOfTheNameDecides) {
  EXPECT_EQ(FolderForName("web", {{"1", "api", "api/**"}, {"2", "web", "apps/web/**"}, {"3", "web", "other/**"}}),
            "apps/web");
  // The first "web" has an unclean glob, so the answer is nothing even though a later "web" is
  // clean.
  EXPECT_EQ(FolderForName("web", {{"1", "web", "apps/*/**"}, {"2", "web", "apps/web/**"}}), std::nullopt);
  // The empty name needs no namespaces at all.
  EXPECT_EQ(FolderForName("", {}), "");
}

}  // namespace
}  // namespace vorn::ns
