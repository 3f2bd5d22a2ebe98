/*
 * Checks the JSON helpers against their contract: DumpJSON's escaping and U+FFFD replacement, the
 * exact one-line error texts of ParseJSON and ParseFirstJSON, the decoding of bad UTF-8 and lone
 * surrogate escapes, where FirstValueScanner ends the first value whether fed whole or byte by
 * byte, and the field readers' case folding and type checks. ParseFailure turns each failure into
 * its message so cases can compare whole texts.
 */
#include "internal/util/json.h"

#include <gtest/gtest.h>

#include <functional>

#include "internal/util/error.h"

namespace vorn::util {
namespace {

TEST(DumpJSONTest, FollowsTheOutputConvention) {
  OrderedJSON doc = OrderedJSON::object();
  doc["z"] = "<a & b>\xE2\x80\xA8";
  doc["a"] = OrderedJSON::array();
  doc["n"] = nullptr;
  EXPECT_EQ(DumpJSON(doc, 2), "{\n  \"z\": \"\\u003ca \\u0026 b\\u003e\\u2028\",\n  \"a\": [],\n  \"n\": null\n}");
  EXPECT_EQ(DumpJSON(doc), R"({"z":"\u003ca \u0026 b\u003e\u2028","a":[],"n":null})");
  EXPECT_EQ(DumpJSON(OrderedJSON("bad\xff")), "\"bad\xEF\xBF\xBD\"");
}

// The text of the error that parsing `text` fails with, or "" when it does not fail.
std::string ParseFailure(const std::function<JSON(std::string_view)>& parse, std::string_view text) {
  // Only vorn::Error is caught, so a raw nlohmann exception that escapes the parser fails the test
  // instead of being read as a message.
  try {
    parse(text);
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

TEST(ParseJSONTest, ReportsFaultsInOneLineWithoutEchoingContent) {
  // No expected message repeats "secret-value": ThrowSyntaxError drops everything from "; last
  // read" onwards and the exception id before "] ".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" \n", "unexpected end of JSON input"},
      {"{\"token\": secret-value}",
       "invalid JSON: parse error at line 1, column 11: syntax error while parsing value - invalid literal"},
      {"{} x", "invalid JSON: parse error at line 1, column 4: syntax error while parsing value - invalid literal"},
      {R"({"position": 1e400})", "invalid JSON: a number is out of range"},
      {R"(["secret-value\u0001)",
       "invalid JSON: parse error at line 1, column 21: syntax error while parsing value "
       "- invalid string: missing closing quote"},
      {std::string(10001, '['), "invalid JSON: nesting deeper than 10000 levels"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseFailure(ParseJSON, text), want) << text;
  EXPECT_EQ(ParseFailure(ParseFirstJSON, " \n"), "EOF");
  // The scanner stops after the closing bracket, so the whole "[1e400]" reaches the parser and its
  // range error is the one reported.
  EXPECT_EQ(ParseFailure(ParseFirstJSON, "[1e400]"), "invalid JSON: a number is out of range");
  // Exactly 10000 levels pass, because the depth check throws only once the count exceeds
  // kMaxDepth; the 10001-bracket case above fails on its last bracket.
  EXPECT_EQ(ParseFailure(ParseJSON, std::string(10000, '[') + std::string(10000, ']')), "");
}

TEST(ParseJSONTest, DecodesBadCharactersInStringsAsReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\"a\xFF"
       "b\"",
       "a" + fffd + "b"},
      {"\"\xC3\"", fffd},                                      // a sequence cut short
      {"\"\xED\xA0\x80\"", fffd + fffd + fffd},                // an encoded surrogate, byte by byte
      {R"("\ud800x")", fffd + "x"},                            // lone high surrogate
      {R"("\udc00")", fffd},                                   // lone low surrogate
      {R"("\ud800\ud83d\ude00")", fffd + "\xF0\x9F\x98\x80"},  // a high one, then a pair
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\\ud800")", "\\ud800"},  // an escaped backslash, not an escape
      {R"("\"\ud800")", "\"" + fffd},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(ParseJSON(text), want) << text;
    // The scanner ends each value at its closing quote, so " trailing" never reaches the parser
    // and both entry points must give the same decoded text.
    EXPECT_EQ(ParseFirstJSON(text + " trailing"), want) << text;
  }
  // Keys pass through the same replacement, since DecodeForParse rewrites the whole text before
  // nlohmann sees it.
  const JSON keyed = ParseJSON("{\"K\xFF\":\"v\"}");
  EXPECT_EQ(keyed.begin().key(), "K" + fffd);
}

TEST(FirstValueScannerTest, FindsTheEndOfTheFirstValueWhateverThePieces) {
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {R"({"a":"}]\"{"} trailing)", 13},
      {R"( [[1,2],{"b":[]}]])", 17},
      {R"("text\\" x)", 8},
      {"123 456", 3},
      {"true,", 4},
      {"null", std::string::npos},  // a literal at the very end: only the end of the text ends it
      {"  ", std::string::npos},
  };
  for (const auto& [text, end] : cases) {
    FirstValueScanner whole;
    const std::size_t found = whole.Feed(text);
    // A scanner that is not Done, as after a literal at the very end or blanks only, maps to npos,
    // because Feed then returns the whole piece.
    EXPECT_EQ(whole.Done() ? found : std::string::npos, end) << text;
    FirstValueScanner bytewise;
    std::size_t consumed = 0;
    for (char c : text) {
      // A one-byte piece returning 0 lies past the value: for "123 456" the blank returns 0 in the
      // scalar state, leaving consumed at 3.
      if (bytewise.Feed(std::string_view(&c, 1)) == 0) break;
      ++consumed;
    }
    EXPECT_EQ(bytewise.Done() ? consumed : std::string::npos, end) << text;
  }
}

TEST(ParseFirstJSONTest, ReadsOneValueAndIgnoresTheRest) {
  EXPECT_EQ(ParseFirstJSON("{\"a\":1} trailing junk")["a"], 1);
  try {
    ParseFirstJSON(" \n");
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "EOF");
  }
}

TEST(FieldReadersTest, AcceptCaseVariantsAndRejectWrongTypes) {
  // "Name" and "name" are both present so the exact key must win; 9223372036854775808 is one past
  // INT64_MAX and is stored unsigned, so GetInt64 must refuse it.
  const JSON doc = ParseJSON(R"({"Name":"loose","name":"exact","ID":"x","v":9223372036854775807,
                                 "big":9223372036854775808,"neg":-3,"f":1.5,"n":null,"num":3})");
  EXPECT_EQ(GetString(doc, "name"), "exact");
  EXPECT_EQ(GetString(doc, "id"), "x");
  EXPECT_EQ(GetString(doc, "missing"), "");
  EXPECT_EQ(GetOptionalString(doc, "n"), std::nullopt);
  EXPECT_EQ(GetInt64(doc, "v"), INT64_MAX);
  EXPECT_EQ(GetInt64(doc, "neg"), -3);
  EXPECT_THROW(GetInt64(doc, "big"), Error);
  EXPECT_THROW(GetInt64(doc, "f"), Error);
  try {
    GetString(doc, "num");
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "json: cannot decode number into field \"num\" of type string");
  }
}

TEST(FieldReadersTest, ListsAndMaps) {
  // "N": null must still yield a map entry with an empty text, and the string "bad" must be
  // refused both as a list and as a map.
  const JSON doc = ParseJSON(R"({"l":[{"a":"1"},{"a":"2"}],"m":{"K":"v","N":null},"bad":"x"})");
  const auto list = GetList<std::string>(doc, "l", [](const JSON& e) { return GetString(e, "a"); });
  EXPECT_EQ(list, (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE((GetList<std::string>(doc, "none", [](const JSON&) { return std::string(); })).empty());
  EXPECT_THROW((GetList<std::string>(doc, "bad", [](const JSON&) { return std::string(); })), Error);
  const auto m = GetStringMap(doc, "m");
  EXPECT_EQ(m.at("K"), "v");
  EXPECT_EQ(m.at("N"), "");
  EXPECT_THROW(GetStringMap(doc, "bad"), Error);
}

}  // namespace
}  // namespace vorn::util
