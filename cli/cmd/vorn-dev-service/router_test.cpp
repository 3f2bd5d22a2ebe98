/*
 * Tests path decoding with escaped slashes, spaces, hex escapes, empty segments and broken
 * escapes. Also tests Router matching by method, by segment count, by first-added priority, and
 * for the order of parameters.
 */
#include "cmd/vorn-dev-service/router.h"

#include <gtest/gtest.h>

namespace vorn::devservice {
namespace {

using Segments = std::vector<std::string>;

TEST(DevServiceDecodePathSegments, KeepsEscapedSlashesInsideTheirSegment) {
  struct Case {
    std::string target;
    std::optional<Segments> want;
  };
  const std::vector<Case> cases = {
      {"/v1/projects/shop", Segments{"v1", "projects", "shop"}},
      {"/v1/x/a%2Fb?q=1", Segments{"v1", "x", "a/b"}},
      {"/a%20b/%3F%23%25", Segments{"a b", "?#%"}},
      {"/%e2%82%AC+", Segments{"\xe2\x82\xac+"}},  // '+' is no blank in a path
      {"/a//b/", Segments{"a", "", "b", ""}},
      {"/", Segments{""}},
      {"/a%2", std::nullopt},
      {"/a%zz", std::nullopt},
      {"/a%", std::nullopt},
      {"v1/projects", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodePathSegments(c.target), c.want) << c.target;
}

TEST(DevServiceRouter, MatchesMethodAndSegmentsAndPassesParametersInOrder) {
  Router router;
  const auto named = [](std::string name) {
    return [name](const httplib::Request&, const PathParams&) { return TextReply(200, name); };
  };
  // Both GET patterns have seven segments, so some requests fit either one, and the order of Add
  // decides which wins.
  router.Add("GET", "/v1/projects/{}/configs/{}/secrets/{}", Access::kBearerToken, named("root item"));
  router.Add("GET", "/v1/projects/{}/configs/{}/{}/secrets", Access::kBearerToken, named("namespace list"));
  router.Add("POST", "/v1/auth/device/start", Access::kPublic, named("start"));

  const httplib::Request request;
  auto match = router.Find("GET", {"v1", "projects", "shop", "configs", "dev", "api", "secrets"});
  ASSERT_TRUE(match);
  EXPECT_EQ((*match->handler)(request, match->params).body, "namespace list");
  // Parameters arrive in the order their "{}" segments appear in the pattern.
  EXPECT_EQ(match->params, (PathParams{"shop", "dev", "api"}));

  // Both patterns fit; the one added first wins.
  match = router.Find("GET", {"v1", "projects", "shop", "configs", "dev", "secrets", "secrets"});
  ASSERT_TRUE(match);
  EXPECT_EQ((*match->handler)(request, match->params).body, "root item");

  match = router.Find("POST", {"v1", "auth", "device", "start"});
  ASSERT_TRUE(match);
  EXPECT_EQ(match->access, Access::kPublic);

  // The same path with the wrong method finds nothing.
  EXPECT_FALSE(router.Find("GET", {"v1", "auth", "device", "start"}));
  // A trailing empty segment makes five segments against the pattern's four, so the route does not
  // match.
  EXPECT_FALSE(router.Find("POST", {"v1", "auth", "device", "start", ""}));
  EXPECT_FALSE(router.Find("POST", {"v1", "auth", "device"}));
}

}  // namespace
}  // namespace vorn::devservice
