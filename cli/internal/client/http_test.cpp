#include "internal/client/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "test/support/fake_server.h"
#include "test/support/scoped_env.h"

namespace vorn::client {
namespace {

using test::FakeServer;
using test::RecordedRequest;
using test::Reply;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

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
  EXPECT_EQ(requests[0].remotePort, requests[1].remotePort);
}

TEST_F(HttpSessionTest, FollowsRedirectsAsThePolicyAllows) {
  FakeServer other;
  other.On("GET", "/there", Reply{200, "elsewhere"});
  server.On("GET", "/old", Reply{302, "", {{"Location", "/new"}}});
  server.On("GET", "/new", Reply{200, "here"});
  server.On("GET", "/away", Reply{307, "", {{"Location", other.BaseURL() + "/there"}}});
  struct Case {
    std::string path;
    RedirectPolicy policy;
    std::string body, error;
  };
  const std::vector<Case> cases = {
      {"/old", RedirectPolicy::kSameOrigin, "here", ""},
      {"/away", RedirectPolicy::kAnyOrigin, "elsewhere", ""},
      {"/away", RedirectPolicy::kSameOrigin, "",
       "Get \"" + server.BaseURL() + "/away\": refusing to follow a redirect to another origin (\"" + other.BaseURL() +
           "/there\")"},
  };
  for (const Case& c : cases) {
    HttpRequest request = Request("GET", c.path);
    request.redirects = c.policy;
    request.headers = {{"Authorization", "Bearer secret-token"}, {"X-Other", "1"}};
    try {
      EXPECT_EQ(session.Perform(request).body, c.body) << c.path;
      EXPECT_EQ(c.error, "") << c.path;
    } catch (const TransportError& e) {
      EXPECT_EQ(e.what(), c.error) << c.path;
    }
  }
  // The credentials stayed with their origin; the rest of the request went along.
  const std::vector<RecordedRequest> elsewhere = other.Requests();
  ASSERT_EQ(elsewhere.size(), 1u);
  EXPECT_EQ(elsewhere[0].Header("Authorization"), std::nullopt);
  EXPECT_EQ(elsewhere[0].Header("X-Other"), "1");
  EXPECT_EQ(server.LastRequest().Header("Authorization"), "Bearer secret-token");
}

TEST_F(HttpSessionTest, NeverRedirectsARequestOfAnotherMethod) {
  for (const int status : {301, 302, 303, 307, 308}) {
    for (const std::string method : {"POST", "PUT", "PATCH", "DELETE"}) {
      server.On(method, "/write", Reply{status, "", {{"Location", "/elsewhere"}}});
      HttpRequest request = Request(method, "/write");
      request.body = R"({"name":"K","value":"secret"})";
      try {
        session.Perform(request);
        ADD_FAILURE() << status << " " << method << ": no error";
      } catch (const TransportError& e) {
        EXPECT_THAT(e.what(), HasSubstr(": refusing to follow the " + std::to_string(status) + " redirect of a " +
                                        method + " request"));
      }
    }
  }
  for (const RecordedRequest& request : server.Requests()) EXPECT_EQ(request.path, "/write");
}

TEST(RedirectRefusal, RefusesDowngradesEverywhereAndOtherOriginsWhenAsked) {
  using P = RedirectPolicy;
  const struct {
    P policy;
    std::string from, to, refusal;
  } cases[] = {
      {P::kSameOrigin, "https://api.example/v1/x", "https://API.example:443/v2", ""},
      {P::kSameOrigin, "http://api.example/x", "http://api.example:80/y", ""},
      {P::kSameOrigin, "https://api.example/x", "https://api.example:8443/y",
       "to another origin (\"https://api.example:8443/y\")"},
      {P::kSameOrigin, "http://api.example/x", "https://api.example/x",
       "to another origin (\"https://api.example/x\")"},
      {P::kAnyOrigin, "https://releases.example/latest/x", "https://cdn.example/x", ""},
      {P::kAnyOrigin, "http://10.0.0.1/x", "http://other/x", ""},
      {P::kAnyOrigin, "https://releases.example/x", "http://releases.example/x",
       "from https to http (\"http://releases.example/x\")"},
      {P::kSameOrigin, "https://api.example/x", "http://api.example/x",
       "from https to http (\"http://api.example/x\")"},
      {P::kAnyOrigin, "https://a.example/x", "ftp://a.example/x", "to \"ftp://a.example/x\""},
      {P::kAnyOrigin, "https://a.example/x", "https://u:pw@b.example/x", ""},
      {P::kSameOrigin, "https://a.example/x", "https://u:pw@b.example/x",
       "to another origin (\"https://u:***@b.example/x\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedirectRefusal(c.policy, c.from, c.to), c.refusal) << c.from << " " << c.to;
}

TEST_F(HttpSessionTest, TransportErrorsHideTheCredentialsOfTheURL) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://user:hunter22@127.0.0.1:1/v1/x", "Get \"http://user:***@127.0.0.1:1/v1/x\": "},
      {"http://hunter22@127.0.0.1:1/v1/x?token=hunter22", "Get \"http://***@127.0.0.1:1/v1/x?token=***\": "},
      {"http://user:hunter22/x@127.0.0.1:1/", "Get \"http://***@127.0.0.1:1/\": "},
  };
  for (const auto& [url, shown] : cases) {
    HttpRequest request;
    request.url = url;
    try {
      session.Perform(request);
      ADD_FAILURE() << url << ": no error";
    } catch (const TransportError& e) {
      EXPECT_THAT(e.what(), StartsWith(shown));
      EXPECT_THAT(e.what(), Not(HasSubstr("hunter22")));
    }
  }
}

TEST_F(HttpSessionTest, OneTimeoutCoversEveryHop) {
  // Each hop alone fits the timeout; the two together do not.
  server.On("GET", "/first", Reply{302, "", {{"Location", "/second"}}, std::chrono::milliseconds(400)});
  server.On("GET", "/second", Reply{200, "late", {}, std::chrono::milliseconds(400)});
  HttpRequest request = Request("GET", "/first");
  request.timeout = std::chrono::milliseconds(600);
  try {
    session.Perform(request);
    FAIL() << "no timeout";
  } catch (const TransportError& e) {
    EXPECT_THAT(e.what(), HasSubstr("timed out"));
  }
}

TEST_F(HttpSessionTest, StopsReadingASuccessfulAnswerAfterItsFirstJSONValue) {
  server.On("GET", "/flood", Reply::Endless(200, R"({"a":"}"} )", "garbage "));
  server.On("GET", "/blanks", Reply{200, "[1,2]\n\n"});
  server.On("GET", "/error", Reply{500, R"({"e":1} and more)"});
  server.On("GET", "/endless", Reply::Endless(200, "[", "1,"));
  struct Case {
    std::string path;
    std::string body;
    bool truncated;
  };
  const std::vector<Case> cases = {
      {"/flood", R"({"a":"}"})", false},
      {"/blanks", "[1,2]", false},
      {"/error", R"({"e":1} and more)", false},  // error bodies are read whole
      {"/endless", "", true},
  };
  for (const Case& c : cases) {
    HttpRequest request = Request("GET", c.path);
    request.firstJsonValueOnly = true;
    request.maxBody = 1000;
    const HttpResponse response = session.Perform(request);
    if (c.truncated) {
      EXPECT_EQ(response.body.size(), 1000u) << c.path;
    } else {
      EXPECT_EQ(response.body, c.body) << c.path;
    }
    EXPECT_EQ(response.truncated, c.truncated) << c.path;
  }
  // Blanks after the value were read, so the connection served the next request.
  const std::vector<RecordedRequest> requests = server.Requests();
  EXPECT_EQ(requests[1].remotePort, requests[2].remotePort);
}

TEST_F(HttpSessionTest, CutsTheBodyAtTheLimitWithoutAnError) {
  server.On("GET", "/big", Reply{200, std::string(100000, 'b')});
  HttpRequest request = Request("GET", "/big");
  request.maxBody = 100;
  HttpResponse cut = session.Perform(request);
  EXPECT_EQ(cut.status, 200);
  EXPECT_EQ(cut.body, std::string(100, 'b'));
  EXPECT_TRUE(cut.truncated);

  request.maxBody = 100000;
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

TEST_F(HttpSessionTest, UsesTheProxyOfTheEnvironmentExceptForLoopback) {
  FakeServer proxy;
  const test::ScopedEnv httpProxy("http_proxy", proxy.BaseURL());
  // Whatever exceptions the machine running the test has, these are the only ones.
  const test::ScopedEnv no_proxy("no_proxy", "unrelated.invalid");
  const test::ScopedEnv noProxyUpper("NO_PROXY", "unrelated.invalid");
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
