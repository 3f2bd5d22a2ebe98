#include "internal/util/json.h"

#include <gtest/gtest.h>

#include "internal/util/error.h"

namespace vorn::util {
namespace {

TEST(DumpJSONTest, FollowsTheOutputConvention) {
  OrderedJSON doc = OrderedJSON::object();
  doc["z"] = "<a & b>\xE2\x80\xA8";
  doc["a"] = OrderedJSON::array();
  doc["n"] = nullptr;
  EXPECT_EQ(DumpJSON(doc, 2),
            "{\n  \"z\": \"\\u003ca \\u0026 b\\u003e\\u2028\",\n  \"a\": [],\n  \"n\": null\n}");
  EXPECT_EQ(DumpJSON(doc), R"({"z":"\u003ca \u0026 b\u003e\u2028","a":[],"n":null})");
  EXPECT_EQ(DumpJSON(OrderedJSON("bad\xff")), "\"bad\xEF\xBF\xBD\"");
}

TEST(ParseJSONTest, ReportsFaultsWithoutEchoingContent) {
  EXPECT_THROW(ParseJSON(""), Error);
  try {
    ParseJSON("{\"token\": secret-value}");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
  }
  EXPECT_THROW(ParseJSON("{} x"), Error);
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
