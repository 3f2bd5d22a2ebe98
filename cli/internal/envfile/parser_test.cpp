#include "internal/envfile/parser.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/util/error.h"
#include "internal/util/text.h"

namespace vorn::envfile {
namespace {

using Vars = std::map<std::string, std::string>;

struct Case {
  std::string text;
  Vars want;
  std::string error = {};  // when set, the file is unreadable with exactly this message
};

Case Unreadable(std::string text, std::string error) { return {std::move(text), {}, std::move(error)}; }

const std::string kBadDash = R"(unexpected character "-" in variable name)";
const std::string kBadLineBreak = R"(unexpected character "\n" in variable name)";
const std::string kUnterminated = "unterminated quoted value";

const std::vector<Case> kCases = {
    // Line ends, blank lines and comments.
    {"", {}},
    {"# only a comment\n\n  \t\n   # another", {}},
    {"A=1\r\nB=\"x\r\ny\"\r\n", {{"A", "1"}, {"B", "x\ny"}}},
    {"A=1\rB=2", {{"A", "1"}, {"B", "2"}}},
    {"# a comment ends at a line feed only\rA=1\nB=2", {{"B", "2"}}},
    {"\xE2\x80\x83\xC2\xA0 A=1", {{"A", "1"}}},  // any Unicode white space before a statement
    {"A=1 # c\n#B=2\n   # C=3\nD=4", {{"A", "1"}, {"D", "4"}}},

    // export.
    {"export FOO=bar", {{"FOO", "bar"}}},
    {"export \t FOO=bar", {{"FOO", "bar"}}},
    {"export\xC2\xA0"
     "FOO=1",
     {{"FOO", "1"}}},
    {"export\rFOO=1", {{"FOO", "1"}}},
    {"exportFOO=1", {{"exportFOO", "1"}}},
    {"export=1", {{"export", "1"}}},
    {"export export FOO=1", {{"export FOO", "1"}}},
    {"export", {{"", "export"}}},
    Unreadable("A=1\nexport  \t", "unexpected end of file after export"),
    Unreadable("export\nFOO=1", kBadLineBreak),

    // Names and separators.
    {"FOO=bar\nBAR: bar\nBAZ = bar\nQUX:bar", {{"FOO", "bar"}, {"BAR", "bar"}, {"BAZ", "bar"}, {"QUX", "bar"}}},
    {"MY KEY=1\nTAB\t\v\f=2", {{"MY KEY", "1"}, {"TAB", "2"}}},
    {"a.b_C9=1", {{"a.b_C9", "1"}}},
    {"\xC0\xE9t\xE9\xB5\xAA\xB2\xBC\xFF=1", {{"\xC0\xE9t\xE9\xB5\xAA\xB2\xBC\xFF", "1"}}},  // Latin-1 letters, numbers
    {"A\x85"
     "B\xA0=1",
     {{"A\x85"
       "B",
       "1"}}},  // each name byte is judged alone: 0x85 and 0xA0 are blanks
    Unreadable("CAF\xC3\xA9=1", R"(unexpected character "\xa9" in variable name)"),  // UTF-8 é: 0xA9 is ©
    Unreadable("A\xD7"
               "B=1",
               R"(unexpected character "\xd7" in variable name)"),
    Unreadable("FOO-BAR=1", kBadDash),
    Unreadable("A=1\nFOO\nB=2", kBadLineBreak),
    Unreadable("A=1\nB=2\nFOO-BAR=3", kBadDash),  // the statements before the fault are dropped too

    // Single quotes: literal text over lines.
    {"FOO='$HOME\\n'", {{"FOO", "$HOME\\n"}}},
    {"FOO='it\\'s'", {{"FOO", "it\\'s"}}},
    {"FOO='x\ny\\nz\n'", {{"FOO", "x\ny\\nz\n"}}},
    {"FOO=''\nBAR=\"\"", {{"FOO", ""}, {"BAR", ""}}},
    {"FOO=  \t\xC2\xA0'x'", {{"FOO", "x"}}},
    Unreadable("FOO='abc", kUnterminated),
    Unreadable("A=1\nFOO='abc\\'", kUnterminated),

    // Double quotes: escapes, then expansion.
    {"FOO=\"one\\ntwo\"", {{"FOO", "one\ntwo"}}},
    {"FOO=\"x\ny\\nz\n\"", {{"FOO", "x\ny\nz\n"}}},
    {"FOO=\"a\\rb\\tc\\\"d\\\\e\\\n\"", {{"FOO", "a\rbtc\"d\\e\n"}}},
    {"FOO=\"\\\\n\"", {{"FOO", "\\n"}}},
    // The trailing quote is trimmed before escapes apply, which leaves a backslash.
    {"FOO=\"a\\\"\"\nBAR='a\\''", {{"FOO", "a\\"}, {"BAR", "a\\"}}},
    {"FOO=\"a b\" # note", {{"FOO", "a b"}}},
    {"A=\"x\" B=y", {{"A", "x"}, {"B", "y"}}},
    {"A=\"x\"B='y'#c\nC=1", {{"A", "x"}, {"B", "y"}, {"C", "1"}}},
    {"A=\"x\" tail", {{"A", "x"}, {"", "tail"}}},
    Unreadable("A=\"x\", B=y", R"(unexpected character "," in variable name)"),
    Unreadable("SECRET=\"hunter2\nA=1", kUnterminated),

    // Unquoted values and comments.
    {"FOO=bar   # note", {{"FOO", "bar"}}},
    {"FOO=a#b", {{"FOO", "a#b"}}},
    {"A=x # y # z", {{"A", "x # y"}}},
    {"A=#x\nB=x#y\nC= # c\nD=x\t#c", {{"A", "#x"}, {"B", "x#y"}, {"C", "# c"}, {"D", "x"}}},
    {"B=x\xA0#c \x85", {{"B", "x\xA0#c \x85"}}},  // a lone 0xA0 or 0x85 byte in a value is no blank
    {"A= \t x  y \xC2\x85\v", {{"A", "x  y"}}},
    {"A=\nB=2\nC=", {{"A", ""}, {"B", "2"}, {"C", ""}}},
    // U+00A0 and U+0085 are blanks in values: skipped after the separator, trimmed, and before a comment.
    {"A=\xC2\xA0", {{"A", ""}}},
    {"A=\xC2\xA0\"x\"", {{"A", "x"}}},
    Unreadable("A=\xC2\xA0\"x", kUnterminated),
    {"A=x\xC2\xA0#c", {{"A", "x"}}},
    {"A=\xC2\x85", {{"A", ""}}},
    {"A=x\xC2\x85", {{"A", "x"}}},
    {"A=\\n it's \"q\"", {{"A", "\\n it's \"q\""}}},

    // Expansion.
    {"WHO=world\nGREETING=hello-${WHO}", {{"WHO", "world"}, {"GREETING", "hello-world"}}},
    {"F=x\nA=${F\nB=$F}\nC=$F_G\nD=$home ${home}\nE='$F'",
     {{"F", "x"}, {"A", "x"}, {"B", "x"}, {"C", ""}, {"D", "$home ${home}"}, {"E", "$F"}}},
    {"F=x\nA=\\$F\nB=\"\\$F\"\nC=\"\\\\$F\"", {{"F", "x"}, {"A", "$F"}, {"B", "$F"}, {"C", "$F"}}},
    {"F=x\nA=$(date)\nB=$(F)", {{"F", "x"}, {"A", "$(date)"}, {"B", "x)"}}},
    {"A=$\nB=$$\nC=${}\nD=a$", {{"A", "$"}, {"B", "$$"}, {"C", "${}"}, {"D", "a$"}}},
    {"A=$LATER\nLATER=1\nHOME2=$HOME", {{"A", ""}, {"LATER", "1"}, {"HOME2", ""}}},  // no process environment
    {"A=\\$B\nB=x\nC=$A", {{"A", "$B"}, {"B", "x"}, {"C", "$B"}}},  // a replacement is not scanned again
    {"A=1\nA=$A$A", {{"A", "11"}}},

    // The empty name.
    {"=x\n: y", {{"", "y"}}},
    {"A=1\nLAST WORDS  ", {{"A", "1"}, {"", "LAST WORDS"}}},
    {"FOO\rBAR", {{"", "BAR"}}},  // a lone carriage return still ends the value
};

// The message of the error that `text` causes, or "" when it parses.
std::string ParseError(const std::string& text) {
  try {
    Parse(text);
    return "";
  } catch (const Error& err) {
    return err.what();
  }
}

TEST(EnvFileParseTest, Table) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(util::Quote(c.text));
    try {
      EXPECT_EQ(Parse(c.text), c.want);
      EXPECT_EQ(c.error, "") << "the file was read";
    } catch (const Error& err) {
      EXPECT_EQ(err.what(), c.error);
    }
  }
}

// V0 holds 1000 bytes and each further level refers to the one before 100 times: 100 KB, 10 MB, 1 GB ...
std::string NestedReferences(int levels) {
  std::string text = "V0=" + std::string(1000, 'x') + "\n";
  for (int level = 1; level <= levels; ++level) {
    text += "V" + std::to_string(level) + "=";
    for (int i = 0; i < 100; ++i) text += "$V" + std::to_string(level - 1);
    text += "\n";
  }
  return text;
}

// Nesting grows values exponentially: 10 MB is still read, 1 GB is refused rather than eat all memory.
TEST(EnvFileParseTest, RefusesRunawayExpansion) {
  EXPECT_EQ(Parse(NestedReferences(2)).at("V2").size(), 10'000'000u);
  EXPECT_EQ(ParseError(NestedReferences(3)), "variable expansion exceeds 16 MiB");
}

}  // namespace
}  // namespace vorn::envfile
