/*
 * Table-driven test of DescribeChanges: each case pairs two SecretSets with the exact line wanted.
 * The cases cover no difference, all three kinds of change, byte order, overlay entries, a name
 * moving from the secrets into the overlay, an overlay appearing empty, empty values and quoting.
 */
#include "internal/exec/changes.h"

#include <gtest/gtest.h>

namespace vorn::exec {
namespace {

TEST(DescribeChanges, NamesEachChangeInByteOrderWithoutValues) {
  struct Case {
    std::string name;
    SecretSet before, after;
    std::string want;
  };
  // Each set is {secrets, overlay}. std::nullopt means no .env file, while EnvMap{} is an overlay
  // with no entries, which by itself changes nothing. In byte order "B" (0x42) sorts before "_"
  // (0x5F), which sorts before "b" (0x62).
  const std::vector<Case> cases = {
      {"nothing", {{{"A", "1"}}, std::nullopt}, {{{"A", "1"}}, std::nullopt}, ""},
      {"one of each kind, interleaved by name",
       {{{"API_KEY", "old"}, {"OLD", "x"}, {"SAME", "s"}}, std::nullopt},
       {{{"API_KEY", "new"}, {"NEW_FLAG", "1"}, {"SAME", "s"}}, std::nullopt},
       "API_KEY changed, NEW_FLAG added, OLD removed"},
      {"byte order puts capitals first",
       {{}, std::nullopt},
       {{{"b", "1"}, {"B", "1"}, {"_", "1"}}, std::nullopt},
       "B added, _ added, b added"},
      {"an overlay entry counts", {{{"A", "1"}}, EnvMap{{"B", "x"}}}, {{{"A", "1"}}, EnvMap{{"B", "y"}}}, "B changed"},
      {"a name moving from the service to an overlay changed",
       {{{"A", "1"}}, EnvMap{}},
       {{}, EnvMap{{"A", "1"}}},
       "A changed"},
      {"an overlay appearing with nothing in it changes nothing",
       {{{"A", "1"}}, std::nullopt},
       {{{"A", "1"}}, EnvMap{}},
       ""},
      {"an empty value is a value", {{{"A", ""}}, std::nullopt}, {{}, std::nullopt}, "A removed"},
      {"a name that could forge the line is quoted",
       {{}, std::nullopt},
       {{{"X); restarting\nvorn: ok", "v"}}, std::nullopt},
       "\"X); restarting\\nvorn: ok\" added"},
  };
  for (const Case& c : cases) {
    // EXPECT_EQ does not stop the loop, so every case runs; the streamed name tells which case
    // failed.
    EXPECT_EQ(DescribeChanges(c.before, c.after), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vorn::exec
