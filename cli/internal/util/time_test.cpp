/*
 * Tests parsing and formatting of RFC 3339 together. Valid inputs must format back to the same
 * instant in the same offset, with the fraction trimmed. Malformed or out-of-range texts must be
 * refused. UnixSeconds and FormatUTC must agree on the epoch, on equal instants written in
 * different offsets and on a time before 1970.
 */
#include "internal/util/time.h"

#include <gtest/gtest.h>

namespace vorn::util {
namespace {

TEST(RFC3339Test, RoundTripsKeepingTheOffset) {
  const std::pair<std::string, std::string> cases[] = {
      {"2026-06-13T03:27:17Z", "2026-06-13T03:27:17Z"},
      {"2026-06-13T03:27:17.500000000Z", "2026-06-13T03:27:17.5Z"},
      {"2026-06-13T05:27:17.000+02:00", "2026-06-13T05:27:17+02:00"},
      {"2024-02-29T23:59:59.123456789-07:30", "2024-02-29T23:59:59.123456789-07:30"},
      {"2026-01-01T00:00:00+00:00", "2026-01-01T00:00:00Z"},
  };
  for (const auto& [in, want] : cases) {
    auto t = ParseRFC3339(in);
    ASSERT_TRUE(t) << in;
    EXPECT_EQ(FormatRFC3339(*t), want);
  }
  // The default Timestamp formats as year 1 in UTC.
  EXPECT_EQ(FormatRFC3339(Timestamp{}), "0001-01-01T00:00:00Z");
}

TEST(RFC3339Test, RejectsWhatIsNotATime) {
  for (const char* bad :
       {"", "yesterday", "2026-13-01T00:00:00Z", "2023-02-29T00:00:00Z", "2026-06-13 03:27:17Z", "2026-06-13T03:27:17",
        "2026-06-13T03:27:17.Z", "2026-06-13T24:00:00Z", "2026-06-13T03:27:17+0200", "2026-06-13T03:27:17Zx"}) {
    // Covers a wrong month, a non-leap 29 February, a missing T or offset, an empty fraction, hour
    // 24, an offset without a colon and trailing text.
    EXPECT_FALSE(ParseRFC3339(bad)) << bad;
  }
}

TEST(RFC3339Test, UnixSeconds) {
  EXPECT_EQ(ParseRFC3339("1970-01-01T00:00:00Z")->UnixSeconds(), 0);
  EXPECT_EQ(ParseRFC3339("2026-06-13T05:27:17+02:00")->UnixSeconds(),
            ParseRFC3339("2026-06-13T03:27:17Z")->UnixSeconds());
  EXPECT_EQ(FormatUTC(1781321237), "2026-06-13T03:27:17Z");
  EXPECT_EQ(FormatUTC(-1), "1969-12-31T23:59:59Z");
}

}  // namespace
}  // namespace vorn::util
