/*
 * Tests FetchLatestVersion against a fake HTTP server. A table of status and body pairs is
 * checked, each against either the returned version's text or the thrown Error's message. A reply
 * far slower than the timeout must surface as a transport error.
 */
#include "internal/update/fetch.h"

#include <gtest/gtest.h>

#include "internal/client/http.h"
#include "test/support/fake_server.h"

namespace vorn::update {
namespace {

using std::chrono::seconds;

TEST(FetchLatestVersionTest, ReadsTheVersionBody) {
  test::FakeServer server;
  const std::string url = server.BaseURL() + "/latest/VERSION";
  const std::string spaces64(64, ' ');
  struct Case {
    int status;
    std::string body;
    std::string want;  // the version, or the error text
  };
  // Case four shows the cap: of 70 spaces only 64 are read, they trim to nothing, and the quoted
  // body in the message is exactly those 64 spaces.
  const Case cases[] = {
      {200, " 1.4.0\n", "1.4.0"},
      {200, "0.10.0", "0.10.0"},
      {200, "1.4.0" + std::string(59, ' ') + "garbage beyond the 64 bytes read", "1.4.0"},
      {200, std::string(70, ' ') + "1.4.0", "unparseable version body: \"" + spaces64 + "\""},
      {200, "<html>\x01\xff</html>", R"(unparseable version body: "<html>\x01\xff</html>")"},
      {200, "", R"(unparseable version body: "")"},
      {404, "1.4.0", "fetch " + url + ": status 404"},
      {204, "", "fetch " + url + ": status 204"},
  };
  // Every case re-registers the route, so each request sees only that case's reply.
  for (const Case& c : cases) {
    server.On("GET", "/latest/VERSION", test::Reply{c.status, c.body, {}, {}});
    try {
      EXPECT_EQ(FetchLatestVersion(url, seconds(10)).String(), c.want) << c.body;
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), c.want) << c.body;
    }
  }
}

TEST(FetchLatestVersionTest, TransportFailuresPassUnchanged) {
  test::FakeServer server;
  // A 5000 ms reply against a 200 ms limit must fail in the transport, not become an Error.
  server.On("GET", "/VERSION", test::Reply{200, "1.4.0", {}, std::chrono::milliseconds(5000)});
  EXPECT_THROW(FetchLatestVersion(server.BaseURL() + "/VERSION", std::chrono::milliseconds(200)),
               client::TransportError);
}

}  // namespace
}  // namespace vorn::update
