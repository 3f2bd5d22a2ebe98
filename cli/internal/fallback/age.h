#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::fallback {

// Seconds in a duration such as "90m", "24h", "7d" or "1h30m": whole numbers, each followed by one of the units
// s, m, h, d. Nothing when the text is not one, or it exceeds a hundred years.
std::optional<std::int64_t> ParseDuration(std::string_view text);

// An age in at most its two largest units: "42s", "5m3s", "2h", "3d4h". Negative ages (a clock set back) are "0s".
std::string FormatAge(std::int64_t seconds);

}  // namespace vorn::fallback
