#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::util {

// A point in time as received in RFC 3339: kept with the offset it came with, so that it is written back the
// same way. The zero value is 0001-01-01T00:00:00Z.
struct Timestamp {
  // Civil date and time in the timestamp's own offset.
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::uint32_t nanos = 0;
  int offsetSeconds = 0;  // east of UTC

  std::int64_t UnixSeconds() const;
};

// Parses RFC 3339 ("2026-06-13T03:27:17Z", "...17.5+02:00"); nullopt when the text is not one.
std::optional<Timestamp> ParseRFC3339(std::string_view text);

// RFC 3339 with fractional seconds only as far as they are non-zero and Z for a zero offset.
std::string FormatRFC3339(const Timestamp& t);

// The current Unix time in whole seconds.
std::int64_t NowUnix();

// A source of the current Unix time in whole seconds: NowUnix, or a test's own to move time on.
using Clock = std::function<std::int64_t()>;

// RFC 3339 of a Unix second in UTC ("2026-06-13T03:27:17Z").
std::string FormatUTC(std::int64_t unixSeconds);

}  // namespace vorn::util
