#include "internal/util/text.h"

#include <gtest/gtest.h>

namespace vorn::util {
namespace {

TEST(QuoteTest, EscapesLikeTheMessageFormat) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"api", R"("api")"},
      {"say \"hi\" \\", R"("say \"hi\" \\")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},  // printable non-ASCII stays
      {"\xff\xC3", R"("\xff\xc3")"},                                 // invalid UTF-8 byte by byte
      {"a\xC2\xA0"
       "b",
       R"("a\u00a0b")"},                                                    // no-break space is escaped
      {"\xE3\x80\x80\xEF\xBB\xBF\xE2\x80\xA8", R"("\u3000\ufeff\u2028")"},  // other spaces, format chars
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},                              // non-printable beyond the BMP
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},                                 // a real U+FFFD is printable
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(TrimSpaceTest, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(TrimSpace(" \t\r\n apps/web/** \xC2\x85\xE3\x80\x80"), "apps/web/**");
  EXPECT_EQ(TrimSpace("\xC2\xA0x y\xE2\x80\x8A"), "x y");
  EXPECT_EQ(TrimSpace("\xE2\x80\x8B"
                      "x"),
            "\xE2\x80\x8B"
            "x");  // zero-width space is not white space
  EXPECT_EQ(TrimSpace("\xff "), "\xff");
  EXPECT_EQ(TrimSpace("   "), "");
}

TEST(EqualFoldASCIITest, IgnoresTheCaseOfASCIILettersOnly) {
  EXPECT_TRUE(EqualFoldASCII("Content-Type", "content-TYPE"));
  EXPECT_FALSE(EqualFoldASCII("name", "names"));
  EXPECT_FALSE(EqualFoldASCII("\xC3\xA9", "\xC3\x89"));  // é and É differ outside ASCII
}

TEST(SplitFieldsTest, SplitsAtRunsOfWhiteSpace) {
  const auto fields = SplitFields("  abc \t *vorn.tar.gz\r");
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0], "abc");
  EXPECT_EQ(fields[1], "*vorn.tar.gz");
  EXPECT_TRUE(SplitFields(" \n ").empty());
}

TEST(EscapeControlsTest, WritesOutWhatATerminalWouldObey) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"plain caf\xC3\xA9\ttab\nline", "plain caf\xC3\xA9\ttab\nline"},
      {"\x1b]0;pwned\x07title", R"(\x1b]0;pwned\x07title)"},
      {"\x1b[2J\rover\x7f", R"(\x1b[2J\x0dover\x7f)"},
      {std::string("a\0b", 3), R"(a\x00b)"},
      {"csi\xC2\x9B"
       "31m",
       R"(csi\u009b31m)"},  // C1 as a character
      {"csi\x9B"
       "31m \xFF",
       "csi\\x9b31m \xFF"},  // C1 as a stray byte; other invalid bytes stay
      {"nbsp\xC2\xA0", "nbsp\xC2\xA0"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControls(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace vorn::util
