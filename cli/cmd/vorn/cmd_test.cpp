/*
 * Unit tests for the formatting helpers behind the stages, configs and secrets commands. They use
 * hand-built client records and need no network.
 */
#include <gtest/gtest.h>

#include "cmd/vorn/jsonout.h"
#include "cmd/vorn/scope.h"
#include "cmd/vorn/stages.h"

namespace vorn::cmd {
namespace {

// Every record gets position 0; only id, name and parent are varied here.
client::Stage StageRecord(std::string id, std::string name, std::optional<std::string> parent = std::nullopt) {
  return client::Stage{std::move(id), std::move(name), 0, std::move(parent)};
}

TEST(StagesTest, OutlinePutsVariantsUnderTheirRootWhereverTheyStand) {
  const std::vector<client::Stage> stages = {
      StageRecord("v1", "production-eu", "p"),  // listed before its parent
      StageRecord("l", "local"),
      StageRecord("p", "production"),
      StageRecord("v2", "production-us", "p"),
      StageRecord("vv", "eu-canary", "v1"),  // variant of a variant: its own place
      StageRecord("x", "orphan", "missing"),
  };
  // Only a variant whose parent is a top-level stage nests under it, in list order, even when it
  // is listed before its parent. A variant of a variant and a variant with an unknown parent each
  // stay where they are as a top-level entry.
  EXPECT_EQ(FormatStages(stages), "local\nproduction\n  production-eu\n  production-us\neu-canary\norphan\n");
  EXPECT_EQ(util::DumpJSON(StagesJSON(stages)),
            R"({"stages":[{"id":"l","name":"local","variants":[]},)"
            R"({"id":"p","name":"production","variants":[{"id":"v1","name":"production-eu"},)"
            R"({"id":"v2","name":"production-us"}]},{"id":"vv","name":"eu-canary","variants":[]},)"
            R"({"id":"x","name":"orphan","variants":[]}]})");
  // An empty list prints a placeholder line as text but an empty array as JSON.
  EXPECT_EQ(FormatStages({}), "(no stages)\n");
  EXPECT_EQ(util::DumpJSON(StagesJSON({}), 2), "{\n  \"stages\": []\n}");
}

TEST(ConfigNameTest, SplitsAtTheFirstDot) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"dev", "", "dev"},  {"web.dev", "web", "dev"}, {"web.dev.eu", "web", "dev.eu"},
      {".dev", "", "dev"}, {"web.", "web", ""},
  };
  for (const auto& [config, ns, env] : cases) {
    EXPECT_EQ(SplitConfigName(config), std::make_pair(ns, env)) << config;
  }
}

TEST(JSONOutputTest, RootScopeIsNullAndListsAreNeverNull) {
  EXPECT_EQ(util::DumpJSON(SecretsListPayload("p", "dev", "", {}), 2),
            "{\n  \"project\": \"p\",\n  \"env\": \"dev\",\n  \"namespace\": null,\n  \"secrets\": []\n}");
  // The offset is kept in the output and the trailing zero of the milliseconds is dropped, so .120
  // prints as .12.
  client::Secret s{"K", 2, *util::ParseRFC3339("2026-06-13T05:27:17.120+02:00")};
  EXPECT_EQ(util::DumpJSON(SecretsListPayload("p", "dev", "api", {s})),
            R"({"project":"p","env":"dev","namespace":"api","secrets":[)"
            R"({"name":"K","version":2,"createdAt":"2026-06-13T05:27:17.12+02:00"}]})");
  // Empty lists are written as [] and never as null.
  EXPECT_EQ(util::DumpJSON(NamespacesJSON({}), 2), "{\n  \"namespaces\": []\n}");
  EXPECT_EQ(util::DumpJSON(ConfigsJSON({{"c1", "local", std::nullopt}, {"c2", "local", "api"}})),
            R"({"configs":[{"id":"c1","env":"local","namespace":null},{"id":"c2","env":"local","namespace":"api"}]})");
}

}  // namespace
}  // namespace vorn::cmd
