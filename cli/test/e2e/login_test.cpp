// `vorn login`: the verification link, polling until approval and the stored credentials.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <regex>

#include "test/e2e/harness.h"
#include "test/support/fake_server.h"

namespace vorn::test {
namespace {

constexpr char kStartPath[] = "/v1/auth/device/start";
constexpr char kPollPath[] = "/v1/auth/device/poll";
constexpr char kStart[] =
    R"({"device_code":"dev-123","user_code":"AB CD/+é","verification_uri":"/device","expires_in":600,"interval":0})";

// Answers the polls with `replies` in turn, repeating the last one. The count is shared because the server
// calls a copy of the handler for each request.
Handler PollReplies(std::vector<Reply> replies) {
  return [replies = std::move(replies), polls = std::make_shared<std::size_t>(0)](const RecordedRequest&) {
    return replies[std::min((*polls)++, replies.size() - 1)];
  };
}

std::string Message(const std::string& link) {
  return "Open this URL to finish login (code is in the link, expires in 600s):\n  " + link +
         "\n\nWaiting... press Ctrl-C to cancel.\n";
}

TEST(LoginTest, PollsUntilApprovedAndStoresTheCredentials) {
  FakeServer server;
  Sandbox sandbox;
  // Every trailing slash stays in the stored URL and doubles the request paths, but none reaches the link.
  const std::string base = server.BaseURL() + "//";
  server.On("POST", std::string("//") + kStartPath, Reply(200, kStart));
  server.On("POST", std::string("//") + kPollPath,
            PollReplies({Reply(200, R"({"status":"pending"})"), Reply(200, R"({"status":"pending"})"),
                         Reply(200, R"({"status":"approved","access_token":"acc<&>","refresh_token":"ref"})")}));

  const std::int64_t before = std::time(nullptr);
  const Result r = sandbox.Run({"login", "--api-url", base, "ignored-argument"});
  const std::int64_t after = std::time(nullptr);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Message(server.BaseURL() + "/device?code=AB+CD%2F%2B%C3%A9") + "logged in.\n");
  EXPECT_EQ(r.err, "");

  const std::vector<RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].path, std::string("//") + kStartPath);
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[0].Header("Content-Type"), std::nullopt);
  for (const RecordedRequest& poll : std::vector(requests.begin() + 1, requests.end())) {
    EXPECT_EQ(poll.method, "POST");
    EXPECT_EQ(poll.path, std::string("//") + kPollPath);
    EXPECT_EQ(poll.body, R"({"device_code":"dev-123"})");
  }
  for (const RecordedRequest& request : requests) EXPECT_EQ(request.Header("Authorization"), std::nullopt);

  const std::string path = sandbox.Home() + "/.vorn/credentials";
  const std::string stored = ReadText(path);
  std::smatch exp;
  ASSERT_TRUE(std::regex_search(stored, exp, std::regex(R"("access_token_exp": (\d+),)"))) << stored;
  const std::int64_t expiry = std::stoll(exp[1]);
  EXPECT_GE(expiry, before + 7776000);
  EXPECT_LE(expiry, after + 7776000);
  EXPECT_EQ(stored, "{\n  \"api_url\": \"" + base +
                        "\",\n  \"access_token\": \"acc\\u003c\\u0026\\u003e\",\n  \"access_token_exp\": " +
                        std::to_string(expiry) + ",\n  \"refresh_token\": \"ref\"\n}");
  EXPECT_EQ(FileMode(path), 0600);
  EXPECT_EQ(FileMode(sandbox.Home() + "/.vorn"), 0700);
}

TEST(LoginTest, FailuresKeepTheEarlierLogin) {
  struct Case {
    std::string name;
    Reply start;
    std::vector<Reply> polls;
    std::string err;
  };
  const Reply pending(200, R"({"status":"pending"})");
  const std::vector<Case> cases = {
      {"start fails", Reply(503, "maintenance"), {}, "api 503: maintenance\n"},
      {"expired", Reply(200, kStart), {pending, Reply(410, R"({"status":"expired"})")}, "device code expired\n"},
      {"expired without 410", Reply(200, kStart), {Reply(200, R"({"status":"expired"})")}, "device code expired\n"},
      {"slow down is no known status",
       Reply(200, kStart),
       {pending, Reply(200, R"({"status":"slow_down"})")},
       "unexpected status: slow_down\n"},
      {"410 without a result", Reply(200, kStart), {Reply(410, "gone")}, "unexpected status: \n"},
      {"poll fails", Reply(200, kStart), {pending, Reply(500, "boom")}, "api 500: boom\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server;
    Sandbox sandbox;
    sandbox.Login("http://old", "old");
    const std::string credentials = ReadText(sandbox.Home() + "/.vorn/credentials");
    server.On("POST", kStartPath, c.start);
    if (!c.polls.empty()) server.On("POST", kPollPath, PollReplies(c.polls));

    const Result r = sandbox.Run({"login", "--api-url", server.BaseURL()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.polls.empty() ? "" : Message(server.BaseURL() + "/device?code=AB+CD%2F%2B%C3%A9"));
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(server.Requests().size(), 1 + c.polls.size());
    EXPECT_EQ(ReadText(sandbox.Home() + "/.vorn/credentials"), credentials);
  }
}

TEST(LoginTest, GivesUpWhenTheCodeExpiresWhileTheServiceSaysPending) {
  FakeServer server;
  Sandbox sandbox;
  server.On(
      "POST", kStartPath,
      Reply(200, R"({"device_code":"d","user_code":"U","verification_uri":"/device","expires_in":1,"interval":1})"));
  server.On("POST", kPollPath, Reply(200, R"({"status":"pending"})"));
  const Result r = sandbox.Run({"login", "--api-url", server.BaseURL()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "device code expired\n");
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST(LoginTest, TheLinkHidesTheCredentialsOfTheURL) {
  FakeServer server;
  const std::string host = server.BaseURL().substr(std::string("http://").size());
  server.On("POST", kStartPath, Reply(200, kStart));
  server.On("POST", kPollPath, Reply(200, R"({"status":"approved","access_token":"a"})"));
  for (const auto& [credentials, shown] :
       std::vector<std::pair<std::string, std::string>>{{"tok3n-secret@", "***@"}, {"user:hunter22@", "user:***@"}}) {
    Sandbox sandbox;
    const Result r = sandbox.Run({"login", "--api-url", "http://" + credentials + host});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Message("http://" + shown + host + "/device?code=AB+CD%2F%2B%C3%A9") + "logged in.\n");
  }
}

TEST(LoginTest, EmptyApiUrlFlagMeansTheDefaultService) {
  Sandbox sandbox;
  std::smatch help;
  const std::string usage = sandbox.Run({"login", "--help"}).out;
  ASSERT_TRUE(std::regex_search(usage, help, std::regex(R"(\(defaults to (https://[^)]+)\))"))) << usage;
  const std::string startURL = help[1].str() + kStartPath;
  // The default service is out of reach here: a loopback proxy keeps the attempt short and local.
  FakeServer proxy;
  RunOptions throughProxy;
  throughProxy.env = {{"HTTPS_PROXY", proxy.BaseURL()}};
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"login", "--api-url", ""}, {"login", "--api-url="}, {"login"}}) {
    const Result r = sandbox.Run(args, throughProxy);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Post \"" + startURL + "\": ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

}  // namespace
}  // namespace vorn::test
