#include "internal/client/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "test/support/fake_server.h"

namespace vorn::client {
namespace {

using test::FakeServer;
using test::RecordedRequest;
using test::Reply;
using ::testing::HasSubstr;
using ::testing::StartsWith;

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
      {"dev-1_x.y~", "dev-1_x.y~"},
      {"a b", "a+b"},
      {"a+b", "a%2Bb"},
      {"k=v&x", "k%3Dv%26x"},
      {"a/b?c#d", "a%2Fb%3Fc%23d"},
      {"\xC3\xA9", "%C3%A9"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(EscapeQueryComponent(value), want) << value;
}

class HttpSessionTest : public ::testing::Test {
 protected:
  HttpRequest Request(std::string method, const std::string& path) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = server.BaseURL() + path;
    return request;
  }

  FakeServer server;
  HttpSession session;
};

TEST_F(HttpSessionTest, SendsOnlyTheGivenHeaders) {
  server.On("POST", "/start", Reply{200, "{}"});
  HttpResponse response = session.Perform(Request("POST", "/start"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "{}");

  HttpRequest upload = Request("PUT", "/upload");
  upload.body = std::string(2 << 20, 'x');  // large enough for libcurl to want "Expect: 100-continue"
  upload.headers = {{"Content-Type", "application/json"}, {"X-Extra", "1"}};
  session.Perform(upload);

  const std::vector<RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const RecordedRequest& request : requests) {
    for (const char* absent : {"Accept", "Expect", "User-Agent", "Authorization"}) {
      EXPECT_EQ(request.Header(absent), std::nullopt) << request.method << " " << absent;
    }
  }
  EXPECT_EQ(requests[0].Header("Content-Type"), std::nullopt);
  EXPECT_EQ(requests[0].Header("Content-Length"), "0");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_EQ(requests[1].Header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].Header("X-Extra"), "1");
  EXPECT_EQ(requests[1].body.size(), std::size_t{2} << 20);
}

TEST_F(HttpSessionTest, SendsThePathExactlyAsFormed) {
  for (const std::string path : {"/a//b", "/x/../y", "/x/%2E%2E/y", "/s/a%2Fb"}) {
    session.Perform(Request("DELETE", path));
    EXPECT_EQ(server.LastRequest().method, "DELETE");
    EXPECT_EQ(server.LastRequest().path, path);
  }
}

TEST_F(HttpSessionTest, ReusesItsConnection) {
  session.Perform(Request("GET", "/one"));
  session.Perform(Request("POST", "/two"));
  const std::vector<RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].remote_port, requests[1].remote_port);
}

TEST_F(HttpSessionTest, FollowsRedirects) {
  server.On("GET", "/old", Reply{302, "", {{"Location", "/new"}}});
  server.On("GET", "/new", Reply{200, "here"});
  const HttpResponse response = session.Perform(Request("GET", "/old"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "here");
}

TEST_F(HttpSessionTest, CutsTheBodyAtTheLimitWithoutAnError) {
  server.On("GET", "/big", Reply{200, std::string(100000, 'b')});
  HttpRequest request = Request("GET", "/big");
  request.max_body = 100;
  HttpResponse cut = session.Perform(request);
  EXPECT_EQ(cut.status, 200);
  EXPECT_EQ(cut.body, std::string(100, 'b'));
  EXPECT_TRUE(cut.truncated);

  request.max_body = 100000;
  HttpResponse whole = session.Perform(request);
  EXPECT_EQ(whole.body.size(), 100000u);
  EXPECT_FALSE(whole.truncated);
}

TEST_F(HttpSessionTest, GivesUpAfterTheTimeout) {
  server.On("GET", "/slow", Reply{200, "late", {}, std::chrono::seconds(20)});
  HttpRequest request = Request("GET", "/slow");
  request.timeout = std::chrono::milliseconds(300);
  try {
    session.Perform(request);
    FAIL() << "no timeout";
  } catch (const TransportError& e) {
    EXPECT_THAT(e.what(), StartsWith("Get \"" + request.url + "\": "));
    EXPECT_THAT(e.what(), HasSubstr("timed out"));
  }
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
};

TEST_F(HttpSessionTest, UsesTheProxyOfTheEnvironmentExceptForLoopback) {
  FakeServer proxy;
  const ScopedEnv http_proxy("http_proxy", proxy.BaseURL());
  session.Perform(Request("GET", "/direct"));
  EXPECT_EQ(server.LastRequest().path, "/direct");
  EXPECT_TRUE(proxy.Requests().empty());

  HttpRequest remote;
  remote.url = "http://service.vorn.invalid/v1/x";
  session.Perform(remote);
  EXPECT_EQ(proxy.LastRequest().path, remote.url);
}

TEST(HttpSession, ReportsARefusedConnectionWithTheURL) {
  std::string url;
  {
    FakeServer gone;
    url = gone.BaseURL() + "/v1/x";
  }
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  HttpSession session;
  try {
    session.Perform(request);
    FAIL() << "no error";
  } catch (const TransportError& e) {
    EXPECT_THAT(e.what(), StartsWith("Post \"" + url + "\": "));
    EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
  }
}

TEST_F(HttpSessionTest, RefusesRequestsThatWouldGoOutOtherThanAsked) {
  struct Case {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:1/v1", {}, "Get \"127.0.0.1:1/v1\": unsupported protocol scheme \"\""},
      {"api.example/v1", {}, "Get \"api.example/v1\": unsupported protocol scheme \"\""},
      {"file:///etc/passwd", {}, "Get \"file:///etc/passwd\": unsupported protocol scheme \"file\""},
      {server.BaseURL() + "/h",
       {{"Authorization", "Bearer x\r\nX-Injected: 1"}},
       "Get \"" + server.BaseURL() + "/h\": invalid header field value for \"Authorization\""},
  };
  for (const Case& c : cases) {
    HttpRequest request;
    request.url = c.url;
    request.headers = c.headers;
    try {
      session.Perform(request);
      ADD_FAILURE() << c.url << ": no error";
    } catch (const TransportError& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace vorn::client
