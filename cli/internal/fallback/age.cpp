/*
 * Converts between counts of seconds and texts made of whole numbers with d, h, m and s units;
 * both directions go through one table of units, from largest to smallest.
 */
#include "internal/fallback/age.h"

#include <array>
#include <utility>

namespace vorn::fallback {
namespace {

constexpr std::array<std::pair<char, std::int64_t>, 4> kUnits = {{{'d', 86400}, {'h', 3600}, {'m', 60}, {'s', 1}}};
constexpr std::int64_t kLongest = 100LL * 365 * 86400;

std::optional<std::int64_t> UnitSeconds(char unit) {
  for (const auto& [name, seconds] : kUnits) {
    if (name == unit) return seconds;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> ParseDuration(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t total = 0;
  while (!text.empty()) {
    std::int64_t number = 0;
    std::size_t digits = 0;
    for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
      number = number * 10 + (text[digits] - '0');
      // Stopping each number at the hundred-year limit keeps number * 10 from overflowing, and the
      // unit check below does the same before it multiplies: "1h30m" gives 3600 + 1800 = 5400.
      if (number > kLongest) return std::nullopt;
    }
    // A number with no unit after it, such as "90", is refused, as is a unit with no number before
    // it.
    if (digits == 0 || digits == text.size()) return std::nullopt;
    const std::optional<std::int64_t> unit = UnitSeconds(text[digits]);
    if (!unit || number > kLongest / *unit) return std::nullopt;
    total += number * *unit;
    if (total > kLongest) return std::nullopt;
    text.remove_prefix(digits + 1);
  }
  return total;
}

std::string FormatAge(std::int64_t seconds) {
  for (std::size_t i = 0; i < kUnits.size(); ++i) {
    const auto [name, size] = kUnits[i];
    // 3725 skips d, takes h for "1", then adds 3725 % 3600 / 60 = 2 minutes, giving "1h2m" with
    // the 5 seconds dropped; zero and negative ages match no unit.
    if (seconds < size) continue;
    std::string text = std::to_string(seconds / size) + name;
    if (i + 1 < kUnits.size()) {
      const auto [nextName, nextSize] = kUnits[i + 1];
      if (const std::int64_t rest = seconds % size / nextSize; rest > 0) text += std::to_string(rest) + nextName;
    }
    return text;
  }
  return "0s";
}

}  // namespace vorn::fallback
