/*
 * Table-driven tests of ParseSemver, with checks of String and Less. Accepted forms must yield the
 * exact numbers. Every malformed, signed, zero-padded, decorated or out-of-range form must yield
 * nullopt.
 */
#include "internal/update/semver.h"

#include <gtest/gtest.h>

namespace vorn::update {
namespace {

TEST(ParseSemverTest, AcceptsExactlyReleaseVersions) {
  struct Case {
    std::string text;
    std::optional<Semver> want;
  };
  // The boundary pair pins the range: 9223372036854775807 (INT64_MAX) parses, while one more makes
  // from_chars report out of range. A 20-digit patch fails the same way.
  const Case cases[] = {
      {"1.2.3", Semver{1, 2, 3}},
      {"0.0.0", Semver{0, 0, 0}},
      {" 1.2.3\n", Semver{1, 2, 3}},
      {"\t\r\v\f1.2.3\xE3\x80\x80", Semver{1, 2, 3}},  // Unicode white space (U+3000) is trimmed too
      {"10.20.30", Semver{10, 20, 30}},
      {"9223372036854775807.0.0", Semver{9223372036854775807, 0, 0}},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1.02.3", std::nullopt},
      {"1.2.00", std::nullopt},
      {"+1.2.3", std::nullopt},
      {"-0.1.2", std::nullopt},
      {"1.-2.3", std::nullopt},
      {"v1.2.3", std::nullopt},
      {"1.2.3-rc1", std::nullopt},
      {"1.2.3+build", std::nullopt},
      {"1..3", std::nullopt},
      {"1.2.", std::nullopt},
      {".1.2", std::nullopt},
      {"1. 2.3", std::nullopt},
      {"1 .2.3", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"dev", std::nullopt},
      {"9223372036854775808.0.0", std::nullopt},
      {"0.0.99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseSemver(c.text), c.want) << "text: \"" << c.text << "\"";
  }
  // The explicit length 6 keeps the trailing NUL inside the view. Trimming must leave it, so the
  // last part "3\0" fails the digit check.
  EXPECT_EQ(ParseSemver(std::string_view("1.2.3\0", 6)), std::nullopt) << "a NUL byte is not white space";
}

TEST(SemverTest, StringIsPlainDecimal) {
  EXPECT_EQ(Semver{}.String(), "0.0.0");
  EXPECT_EQ((Semver{0, 10, 0}.String()), "0.10.0");
  EXPECT_EQ((Semver{9223372036854775807, 1, 22}.String()), "9223372036854775807.1.22");
}

// Less orders field by field, so a larger earlier field decides regardless of later ones: 2.0.0 is
// not less than 1.99.99.
TEST(SemverTest, LessComparesMajorThenMinorThenPatch) {
  const Semver v0100{0, 10, 0};
  EXPECT_TRUE(v0100.Less({0, 10, 1}));
  EXPECT_TRUE(v0100.Less({0, 11, 0}));
  EXPECT_TRUE(v0100.Less({1, 0, 0}));
  EXPECT_FALSE(v0100.Less({0, 10, 0}));
  EXPECT_FALSE(v0100.Less({0, 9, 9}));
  EXPECT_TRUE((Semver{0, 9, 99}.Less(v0100)));  // numeric, not text order
  EXPECT_FALSE((Semver{2, 0, 0}.Less({1, 99, 99})));
}

}  // namespace
}  // namespace vorn::update
