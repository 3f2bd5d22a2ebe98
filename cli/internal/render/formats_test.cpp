/*
 * Checks the JSON, YAML, shell and Docker formats through Render: first the exact text each
 * writes, then the reason each gives for a secret its consumer could not read back. The first test
 * shares one table across JSON, YAML and shell so their escaping can be compared: JSON escapes
 * U+0001 and U+2028 but keeps U+00A0 raw, YAML escapes all three, and shell keeps every byte
 * literal. The second test renders each case beside one plain secret, so a skip is shown to drop
 * only its own secret.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/render/render.h"
#include "internal/util/text.h"

namespace vorn::render {
namespace {

using ::testing::HasSubstr;

// The texts each format writes; that their consumers read them back exactly is shown end to end.
TEST(FormatsTest, WriteTheirOwnSyntax) {
  const Secrets secrets = {{"A", "it's $HOME"}, {"B", "l1\nl2\t\"\\\x01\xC2\xA0\xE2\x80\xA8\xC3\xA9"}, {"C", ""}};
  EXPECT_EQ(Render(Format::kJSON, secrets).text,
            "{\n  \"A\": \"it's $HOME\",\n  \"B\": \"l1\\nl2\\t\\\"\\\\\\u0001\xC2\xA0\\u2028\xC3\xA9\",\n"
            "  \"C\": \"\"\n}\n");
  EXPECT_EQ(Render(Format::kYAML, secrets).text,
            "\"A\": \"it's $HOME\"\n\"B\": \"l1\\nl2\\t\\\"\\\\\\x01\\xa0\\u2028\xC3\xA9\"\n\"C\": \"\"\n");
  // The apostrophe closes the quotes, adds an escaped quote and reopens them, giving 'it'\''s
  // $HOME'; $HOME stays unexpanded inside single quotes.
  EXPECT_EQ(Render(Format::kShell, secrets).text,
            "export A='it'\\''s $HOME'\nexport B='l1\nl2\t\"\\\x01\xC2\xA0\xE2\x80\xA8\xC3\xA9'\nexport C=''\n");
  // Docker takes the rest of the line literally, so " # " stays in the value instead of starting a
  // comment.
  EXPECT_EQ(Render(Format::kDocker, {{"A", "it's $HOME # not a comment"}, {"C", ""}}).text,
            "A=it's $HOME # not a comment\nC=\n");
  // A key whose ':' would stand more than 1024 characters from its start is an explicit one.
  const std::string longestImplicit(1022, 'K'), explicitKey(1023, 'K');
  // FitsImplicitKey counts the quoted key: 1022 K plus two quotes is 1024, the limit, so it stays
  // implicit; 1023 gives 1025 and becomes "? key" with ": value" on the next line.
  EXPECT_EQ(Render(Format::kYAML, {{longestImplicit, "a"}, {explicitKey, "b"}}).text,
            "\"" + longestImplicit + "\": \"a\"\n? \"" + explicitKey + "\"\n: \"b\"\n");
  // Name, '=' and value come to 1 + 1 + 65533 = 65535 bytes, exactly kDockerMaxLine, so the line
  // is still written; the 65534-byte value below makes 65536 and is skipped.
  const std::string longestLine = "K=" + std::string(65533, 'x');
  EXPECT_EQ(Render(Format::kDocker, {{"K", longestLine.substr(2)}}).text, longestLine + "\n");
  EXPECT_EQ(Render(Format::kJSON, {}).text, "{}\n");
  // YAML falls back to an empty flow mapping when nothing is written, while shell and Docker leave
  // the text empty.
  EXPECT_EQ(Render(Format::kYAML, {}).text, "{}\n");
  EXPECT_EQ(Render(Format::kShell, {}).text, "");
  EXPECT_EQ(Render(Format::kDocker, {}).text, "");
}

TEST(FormatsTest, SkipWhatTheirConsumerCannotReadBack) {
  struct Case {
    Format format;
    std::string name, value, why;
  };
  const std::string notUtf8 = "not valid UTF-8";
  const std::vector<Case> cases = {
      {Format::kJSON, "K", "\xFF", notUtf8},
      {Format::kJSON, "\xC3", "v", notUtf8},
      {Format::kYAML, "K", "a\xED\xA0\x80", notUtf8},  // an encoded surrogate
      {Format::kShell, "1X", "v", "not a shell variable name"},
      {Format::kShell, "A.B", "v", "not a shell variable name"},
      {Format::kShell, "", "v", "not a shell variable name"},
      {Format::kShell, "K", std::string("a\0b", 3), "a shell variable cannot hold a NUL byte"},
      {Format::kShell, "UID", "v", "a variable that bash and zsh set or read themselves"},
      {Format::kShell, "PS1", "v", "a variable that bash, zsh, dash, ksh, mksh and busybox sh set or read themselves"},
      {Format::kShell, "path", "v", "a variable that zsh sets or reads itself"},
      {Format::kDocker, "K", std::string(65534, 'x'), "the line is longer than docker's 65535-byte limit"},
      {Format::kDocker, "K", "a\nb", "an env-file value cannot hold a line break"},
      {Format::kDocker, "K", "a\r", "an env-file value cannot hold a line break"},
      {Format::kDocker, "K", std::string("\0", 1), "an environment variable cannot hold a NUL byte"},
      {Format::kDocker, "K", "\xFF", notUtf8},
      {Format::kDocker, "", "v", "empty name"},
      {Format::kDocker, "#K", "v", "the name would read back as a comment"},
      {Format::kDocker, "\xEF\xBB\xBFK", "v", "an env-file name cannot begin with a byte-order mark"},
      {Format::kDocker, "A=B", "v", "an env-file name cannot hold '=', white space or a NUL byte"},
      {Format::kDocker, "A B", "v", "an env-file name cannot hold '=', white space or a NUL byte"},
      {Format::kDocker, "\xC2\xA0K", "v", "an env-file name cannot hold '=', white space or a NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(util::Quote(c.name) + "=" + util::Quote(c.value));
    const Rendered r = Render(c.format, {{c.name, c.value}, {"OK", "kept"}});
    // ASSERT keeps skipped[0] from being read out of an empty list, but a failure ends the whole
    // test and leaves later cases unchecked.
    ASSERT_EQ(r.skipped.size(), 1u);
    EXPECT_EQ(r.skipped[0].name, c.name);
    EXPECT_EQ(r.skipped[0].why, c.why);
    EXPECT_THAT(r.text, HasSubstr("kept"));
  }
}

}  // namespace
}  // namespace vorn::render
