#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/envfile/parser.h"
#include "internal/render/render.h"
#include "internal/util/text.h"
#include "test/support/hostile_secrets.h"

namespace vorn::render {
namespace {

using ::testing::IsEmpty;

std::string Line(const std::string& value) { return FormatDotenv({{"K", value}}).text; }

using Notes = std::vector<std::pair<std::string, std::string>>;

// The names and reasons of skipped secrets or caveats, in order.
template <typename Note>
Notes NotesOf(const std::vector<Note>& notes) {
  Notes out;
  for (const Note& n : notes) out.emplace_back(n.name, n.why);
  return out;
}

// Where vorn's reader, python-dotenv and Node's dotenv all read the classic form exactly, it stays.
TEST(FormatDotenvTest, KeepsTheClassicFormWhereItReadsBack) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "K=plain\n"},
      {"a b", "K=\"a b\"\n"},
      {"C:\\dir", "K=C:\\dir\n"},
      {"x'EVIL=1", "K=x'EVIL=1\n"},  // a single quote inside a value is no quote to the reader
      {"it's=1", "K=it's=1\n"},
      {"", "K=\n"},
      {"l1\nl2", "K=\"l1\nl2\"\n"},
      {"tab\tx", "K=\"tab\tx\"\n"},
      {" lead, x #c", "K=\" lead, x #c\"\n"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(Line(value), want) << util::Quote(value);
  EXPECT_EQ(FormatDotenv({{"a", "1"}, {"B", "2"}, {"_x", "3"}}).text, "B=2\n_x=3\na=1\n");
  EXPECT_EQ(FormatDotenv({}).text, "");
}

TEST(FormatDotenvTest, QuotesWhatTheClassicFormWouldChange) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Node's dotenv cuts an unquoted value at '#' and keeps the backslashes of \" in double quotes.
      {"x#y", "K='x#y'\n"},
      {"postgres://app:p@ss#w0rd@db/app", "K='postgres://app:p@ss#w0rd@db/app'\n"},
      {"#first", "K='#first'\n"},
      {"{\"a\": 1}", "K='{\"a\": 1}'\n"},
      {"a\\\"b", "K='a\\\"b'\n"},
      // Both other readers trim Unicode blanks from an unquoted value, and turn a raw carriage return into a line feed.
      {"\xEF\xBB\xBFx", "K='\xEF\xBB\xBFx'\n"},
      {"x\xE2\x80\xA8", "K='x\xE2\x80\xA8'\n"},
      {"\xE2\x80\x83x", "K='\xE2\x80\x83x'\n"},
      {"x\xE3\x80\x80", "K='x\xE3\x80\x80'\n"},
      {"a\rEVIL=1", "K=\"a\\rEVIL=1\"\n"},
      // Expanded or trimmed by the reader in the classic form: single quotes keep them literal.
      {"$HOME/x", "K='$HOME/x'\n"},
      {"say \"hi\"", "K='say \"hi\"'\n"},
      {"x\v", "K='x\v'\n"},
      {"a\f#c", "K='a\f#c'\n"},
      {"\xC2\xA0x", "K='\xC2\xA0x'\n"},
      {"x\xC2\x85", "K='x\xC2\x85'\n"},
      // Neither form carries them: escaped double quotes do.
      {"$A'b", "K=\"\\$A'b\"\n"},
      {"x\r\n", "K=\"x\\r\\n\"\n"},
      // No quote closes behind a backslash, so a value ending in one goes unquoted.
      {"C:\\Program Files\\", "K=C:\\Program Files\\\n"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(Line(value), want) << util::Quote(value);
}

TEST(FormatDotenvTest, SkipsWhatCannotBeReadBackAndSaysWhy) {
  const Rendered r = FormatDotenv({{"", "v"},
                                   {"X=1\nEVIL", "v"},
                                   {"export EVIL", "v"},
                                   {"#X", "v"},
                                   {"A-B", "v"},
                                   {"TRAIL ", "v"},
                                   {"MY KEY", "kept"},
                                   {"NOFORM", " x'\""}});
  EXPECT_EQ(r.text, "MY KEY=kept\n");
  const Notes want = {
      {"", "empty name"},
      {"#X", "the name would read back as a comment"},
      {"A-B", "unexpected character \"-\" in variable name"},
      {"NOFORM", "no quoting of the value reads back exactly"},
      {"TRAIL ", "the name would read back as \"TRAIL\""},
      {"X=1\nEVIL", "the name would read back as \"EVIL\" and \"X\""},
      {"export EVIL", "the name would read back as \"EVIL\""},
  };
  EXPECT_EQ(NotesOf(r.skipped), want);
}

// Where only vorn's reader reads a line exactly, it is written with a caveat naming the readers that differ; where
// another reader would take other secrets from it, or could not read the file at all, the secret is skipped.
TEST(FormatDotenvTest, NamesTheReadersThatWouldReadASecretDifferently) {
  const Rendered r =
      FormatDotenv({{"MY KEY", "v"}, {"Q", "'\"#"}, {"__proto__", "v"}, {"A\rB", "v"}, {"U", "\xFF"}, {"OK", "plain"}});
  EXPECT_EQ(r.text, "MY KEY=v\nOK=plain\nQ=\"'\\\"#\"\n__proto__=v\n");
  const Notes caveats = {
      {"MY KEY", "python-dotenv and Node's dotenv read it differently"},
      {"Q", "Node's dotenv reads it differently"},          // it keeps the backslash of \"
      {"__proto__", "Node's dotenv reads it differently"},  // an object's prototype, which a string cannot be
  };
  EXPECT_EQ(NotesOf(r.caveats), caveats);
  const Notes skipped = {
      // python-dotenv reads "A" and "B", Node's dotenv "B"
      {"A\rB", "python-dotenv or Node's dotenv would read other secrets from the line"},
      {"U", "not valid UTF-8, which python-dotenv refuses in any file"},
  };
  EXPECT_EQ(NotesOf(r.skipped), skipped);
}

// Whatever the secrets hold, the reader yields exactly those written: no more, no fewer, none altered.
TEST(FormatDotenvTest, ReadsBackExactlyOverAHostileTable) {
  std::map<std::string, std::string> secrets = test::HostileSecrets();
  const Rendered r = FormatDotenv(secrets);
  for (const Skipped& s : r.skipped) {
    EXPECT_THAT(s.why, ::testing::Not(IsEmpty())) << util::Quote(s.name);
    EXPECT_EQ(secrets.erase(s.name), 1u) << util::Quote(s.name);
  }
  EXPECT_EQ(envfile::Parse(r.text), secrets);
  EXPECT_GT(secrets.size(), 1500u);  // plain names keep nearly every value
}

}  // namespace
}  // namespace vorn::render
