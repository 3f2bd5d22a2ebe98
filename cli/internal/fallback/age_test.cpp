/*
 * Table tests for ParseDuration and FormatAge. ParseDuration sums integer terms in d, h, m and s;
 * it refuses empty text, bare numbers, fractions, signs, other or uppercase units, spaces and
 * anything over 36500 days. FormatAge clamps negatives to 0s.
 */
#include "internal/fallback/age.h"

#include <gtest/gtest.h>

namespace vorn::fallback {
namespace {

TEST(ParseDuration, UnitsAndTheirSums) {
  // 36500d, 3153600000 seconds, is the largest accepted; 36501d is refused.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"90m", 5400},
      {"24h", 86400},
      {"7d", 604800},
      {"1h30m", 5400},
      {"45s", 45},
      {"0s", 0},
      {"1d1h1m1s", 90061},
      {"36500d", 3153600000},
      {"", std::nullopt},
      {"90", std::nullopt},
      {"m", std::nullopt},
      {"1.5h", std::nullopt},
      {"-1h", std::nullopt},
      {"1w", std::nullopt},
      {"1H", std::nullopt},
      {" 1h", std::nullopt},
      {"1h ", std::nullopt},
      {"36501d", std::nullopt},
      {"99999999999999999999s", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseDuration(text), want) << text;
}

TEST(FormatAge, TwoLargestUnits) {
  // 86460 is 1d0h1m: only days and hours are shown, so the zero hour is dropped and the minute is
  // lost.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {-5, "0s"},     {0, "0s"},       {42, "42s"},   {303, "5m3s"},       {3600, "1h"},
      {7500, "2h5m"}, {90061, "1d1h"}, {86460, "1d"}, {30 * 86400, "30d"},
  };
  for (const auto& [seconds, want] : cases) EXPECT_EQ(FormatAge(seconds), want) << seconds;
}

}  // namespace
}  // namespace vorn::fallback
