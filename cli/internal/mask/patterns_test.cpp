/*
 * Tests of Patterns: the escaped and encoded forms of one value, base64 in the URL alphabet, one
 * pattern per line, and how short and empty values are reported.
 */
#include "internal/mask/patterns.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorn::mask {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

TEST(PatternsTest, TheValueAndItsEscapedAndEncodedForms) {
  // A blank, a quote and <, & and > make every encoding differ from the raw value.
  const PatternSet set = Patterns({{"DB_PASSWORD", "p@ss w\"rd<&>"}});
  EXPECT_THAT(set.tooShort, IsEmpty());
  for (const char* form : {
           "p@ss w\"rd<&>",
           R"(p@ss w\"rd<&>)",                    // JSON
           R"(p@ss w\"rd\u003c\u0026\u003e)",     // JSON with HTML characters escaped
           "p%40ss%20w%22rd%3C%26%3E",            // percent-encoded
           "p%40ss%20w%22rd%3c%26%3e",            // ... with lower-case hex
           "p%40ss+w%22rd%3C%26%3E",              // ... as a form value
           "cEBzcyB3InJkPCY+",                    // base64 of the value alone
           "BAc3MgdyJyZDwmP", "wQHNzIHcicmQ8Jj",  // ... after one and two other bytes
       }) {
    EXPECT_THAT(set.patterns, Contains(form));
  }
}

TEST(PatternsTest, Base64InTheUrlAlphabet) {
  // 0xfb 0xff 0xfe: "+//+" in the standard alphabet.
  const PatternSet set = Patterns({{"KEY", "\xfb\xff\xfe\xfb\xff\xfe"}});
  // Six bytes at offset 0 make eight whole digits; the URL alphabet turns + into - and / into _.
  EXPECT_THAT(set.patterns, Contains("+//++//+"));
  EXPECT_THAT(set.patterns, Contains("-__--__-"));
}

TEST(PatternsTest, EachLineOfAValueOfSeveralLines) {
  // Lines ending in \r\n lose the \r; "ab" is shorter than kShortestMasked and is dropped.
  const PatternSet set = Patterns({{"KEY", "-----BEGIN KEY-----\r\nMIIEabc\r\nab\n-----END KEY-----"}});
  EXPECT_THAT(set.patterns, Contains("-----BEGIN KEY-----"));
  EXPECT_THAT(set.patterns, Contains("MIIEabc"));
  EXPECT_THAT(set.patterns, Contains("-----END KEY-----"));
  EXPECT_THAT(set.patterns, Not(Contains("ab")));
}

TEST(PatternsTest, ShortValuesAreNamedOnceAndEmptyOnesIgnored) {
  const PatternSet set = Patterns({{"B", "xyz"}, {"A", "abc"}, {"B", "123"}, {"EMPTY", ""}, {"OK", "long enough"}});
  // B has two short values but is named once; EMPTY is neither masked nor named.
  EXPECT_THAT(set.tooShort, ElementsAre("A", "B"));
  EXPECT_THAT(set.patterns, Contains("long enough"));
  for (const std::string& pattern : set.patterns) EXPECT_GE(pattern.size(), kShortestMasked) << pattern;
}

}  // namespace
}  // namespace vorn::mask
