#include "internal/client/url.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vorn::client {
namespace {

TEST(OriginOf, LowerCasesAndFillsInTheDefaultPort) {
  EXPECT_EQ(OriginOf("HTTPS://API.Example/x"), (Origin{"https", "api.example", "443"}));
  EXPECT_EQ(OriginOf("http://u:p@127.0.0.1:8080/?q"), (Origin{"http", "127.0.0.1", "8080"}));
  EXPECT_EQ(OriginOf("not a url"), std::nullopt);
}

TEST(RedactURL, HidesUserInformationAndQueryValuesOfEveryShape) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Nothing to hide.
      {"https://api.example:8443/v1/x", "https://api.example:8443/v1/x"},
      {"https://host/path#frag=x", "https://host/path#frag=x"},
      {"https://host/x?", "https://host/x?"},
      // A name with a password keeps the name; a name alone is often a token.
      {"https://user:pw@host:8443/a", "https://user:***@host:8443/a"},
      {"https://:pw@host", "https://:***@host"},
      {"http://tok3n@127.0.0.1:9/", "http://***@127.0.0.1:9/"},
      // A password holding "/", "?" or "#", or text that does not parse: everything up to the last "@".
      {"http://user:hunter2/pass@host/", "http://***@host/"},
      {"http://user:2024/pass@host/x", "http://***@host/x"},
      {"http://user:hunter2?pass@host/", "http://***@host/"},
      {"http://user:hunter2#pass@host/", "http://***@host/"},
      {"http://tok3n/x@host/", "http://***@host/"},
      {"http://u:p:q@h@host/", "http://***@host/"},
      {"http://us er:pw@host/", "http://***@host/"},
      {"https://host/path:x@y", "https://***@y"},
      {"user:hunter2@host/v1", "***@host/v1"},
      {"not a url :pw@", "***@"},
      // Query values, whatever the URL looks like otherwise.
      {"https://host/x?token=s3cret", "https://host/x?token=***"},
      {"https://host/x?a=1&b=&c&d=x=y#top?z=1", "https://host/x?a=***&b=&c&d=***#top?z=1"},
      {"https://user:pw@host/x?code=ABC", "https://user:***@host/x?code=***"},
      {"http://user:pw/x@host/?t=1", "http://***@host/?t=***"},
      {"/v1/x?token=s3cret", "/v1/x?token=***"},
      // An "@" in a query value, and "://" in one: the values after them are hidden all the same.
      {"https://host/x?email=a@b.c&token=s3cret", "https://***@***&token=***"},
      {"https://host/x?a=1&email@x=y&t=s3cret#f@g", "https://***@g"},
      {"/v1/x?next=http://a&token=s3cret", "/v1/x?next=***&token=***"},
      {"?=s3cret://", "?=***"},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(RedactURL(url), want) << url;
}

TEST(EscapePathSegment, KeepsOrdinaryNamesAndEscapesEverythingThatCouldChangeTheURL) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"shop-api_v2.1~x", "shop-api_v2.1~x"},
      {"a/b", "a%2Fb"},
      {"what?#frag", "what%3F%23frag"},
      {"100%", "100%25"},
      {"a b", "a%20b"},
      {"semi;comma,", "semi%3Bcomma%2C"},
      {"$&+:=@", "$&+:=@"},
      {"\xC3\xA9\x7F\x01", "%C3%A9%7F%01"},
      {"", ""},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(EscapePathSegment(value), want) << value;
}

TEST(EscapeQueryComponent, FormEncodes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"dev-1_x.y~", "dev-1_x.y~"}, {"a b", "a+b"},         {"a+b", "a%2Bb"}, {"k=v&x", "k%3Dv%26x"},
      {"a/b?c#d", "a%2Fb%3Fc%23d"}, {"\xC3\xA9", "%C3%A9"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(EscapeQueryComponent(value), want) << value;
}

}  // namespace
}  // namespace vorn::client
