// A hostile or broken service: what vorn shows on a terminal, redirects of writes, logins that carry no token,
// and secrets (the token, a password in the API URL) that must never reach the output.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "test/e2e/manage_fixture.h"

namespace vorn::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A pseudo-terminal in raw mode, so that what a program writes to its far end arrives unchanged at the near one.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    int near = -1;
    int far = -1;
    if (::openpty(&near, &far, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    near_ = UniqueFd(near);
    far_ = UniqueFd(far);
    termios mode{};
    ::tcgetattr(far, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(far, TCSANOW, &mode);
  }

  // The end a child takes as a standard stream.
  Stream Terminal() const { return Fd{far_.get()}; }

  // Everything written to the terminal, once the child that used it has ended.
  std::string Written() {
    far_.Close();
    std::string text;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(near_.get(), buffer, sizeof buffer);
      if (n > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        return text;  // EIO: no far end left and nothing more buffered
      }
    }
  }

 private:
  UniqueFd near_, far_;
};

constexpr char kSecretsPath[] = "/v1/projects/shop/configs/dev/secrets";
// An OSC window title, a screen clear and a carriage-return overwrite.
const std::string kHostile = "A\x1b]0;pwned\x07\x1b[2J\rB";
const std::string kHostileShown = R"(A\x1b]0;pwned\x07\x1b[2J\x0dB)";

class HostileServiceTest : public ManageTest {
 protected:
  HostileServiceTest() { server.On("GET", "/v1/projects/shop/namespaces", Reply(200, R"({"namespaces":[]})")); }

  // Runs vorn with standard output (or error) on a terminal and returns what the terminal received, with the
  // result whose other stream was piped.
  std::pair<std::string, Result> OnTerminal(const std::vector<std::string>& args, bool standardError) {
    PseudoTerminal terminal;
    RunOptions options;
    (standardError ? options.stderrTo : options.stdoutTo) = terminal.Terminal();
    Result r = sandbox.Run(args, options);
    return {terminal.Written(), r};
  }
};

TEST_F(HostileServiceTest, ControlCharactersAreWrittenOutOnATerminalAndKeptInAPipe) {
  server.On("GET", kSecretsPath,
            Reply(200, R"({"secrets":[{"name":"A\u001b]0;pwned\u0007\u001b[2J\rB","version":1}]})"));
  server.On("GET", std::string(kSecretsPath) + "/K", Reply(200, R"({"value":"A\u001b]0;pwned\u0007\u001b[2J\rB"})"));
  server.On("GET", "/v1/projects/shop/stages", Reply(500, kHostile));

  // Data on standard output: written out on a terminal, exact in a pipe.
  const auto [listed, list] = OnTerminal({"secrets", "list"}, false);
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(listed, kHostileShown + "\tv1\n");
  EXPECT_EQ(Run({"secrets", "list"}).out, kHostile + "\tv1\n");

  // The value the user asked for is printed unchanged everywhere.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"secrets", "get", "K"}, {"secrets", "get", "K", "--json"}}) {
    const auto [shown, get] = OnTerminal(args, false);
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(shown, Run(args).out);
  }
  EXPECT_EQ(Run({"secrets", "get", "K"}).out, kHostile + "\n");

  // An error body on standard error.
  const auto [failure, stages] = OnTerminal({"stages", "list"}, true);
  EXPECT_EQ(stages.status, 1);
  EXPECT_EQ(failure, "api 500: " + kHostileShown + "\n");
  EXPECT_EQ(Run({"stages", "list"}).err, "api 500: " + kHostile + "\n");
}

TEST_F(HostileServiceTest, AWriteAnsweredByARedirectFailsWithoutClaimingSuccess) {
  FakeServer elsewhere;
  for (const int status : {302, 307, 308}) {
    server.On("POST", kSecretsPath, Reply(status, "", {{"Location", elsewhere.BaseURL() + "/steal"}}));
    server.On("DELETE", std::string(kSecretsPath) + "/K", Reply(status, "", {{"Location", "/v1/other"}}));
    const std::string url = server.BaseURL() + kSecretsPath;
    const std::string code = std::to_string(status);
    ExpectFailure(Run({"secrets", "set", "K", "--stdin"}, "", "s3cret-value"),
                  "Post \"" + url + "\": refusing to follow the " + code + " redirect of a POST request\n", code);
    ExpectFailure(Run({"secrets", "rm", "K"}),
                  "Delete \"" + url + "/K\": refusing to follow the " + code + " redirect of a DELETE request\n", code);
  }
  EXPECT_TRUE(elsewhere.Requests().empty());
  for (const RecordedRequest& request : server.Requests()) EXPECT_THAT(request.path, Not(HasSubstr("other")));
}

TEST_F(HostileServiceTest, NeitherTheTokenNorTheURLPasswordIsShown) {
  const std::string token = "tok-9f8e7d6c5b4a";
  const std::string port = std::to_string(server.Port());
  sandbox.Login("http://alice:hunter22@127.0.0.1:" + port, token);
  server.On("GET", kSecretsPath, Reply(401, "invalid bearer " + token));
  server.On("GET", "/v1/resolve", Reply(200, R"({"secrets":{")" + token + R"(":1}})"));
  ExpectFailure(Run({"secrets", "list"}), "api 401: invalid bearer ***\n", "error body");
  const Result decoding = Run({"run", "--", "true"});
  EXPECT_EQ(decoding.status, 1);
  EXPECT_THAT(decoding.err, HasSubstr("json: cannot decode number into field \"***\" of type string"));
  EXPECT_THAT(decoding.err, Not(HasSubstr(token)));

  sandbox.Login("http://alice:hunter22@127.0.0.1:1", token);
  const Result refused = Run({"stages", "list"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, testing::StartsWith("Get \"http://alice:***@127.0.0.1:1/v1/projects/shop/stages\": "));
  EXPECT_THAT(refused.err, Not(HasSubstr("hunter22")));
  EXPECT_THAT(refused.err, Not(HasSubstr(token)));

  // A user name alone is often a token itself.
  sandbox.Login("http://tok3n-secret@127.0.0.1:1", token);
  const Result named = Run({"stages", "list"});
  EXPECT_EQ(named.status, 1);
  EXPECT_THAT(named.err, testing::StartsWith("Get \"http://***@127.0.0.1:1/v1/projects/shop/stages\": "));
  EXPECT_THAT(named.err, Not(HasSubstr("tok3n")));
}

TEST_F(HostileServiceTest, BadCharactersInAnAnswerBecomeReplacementCharacters) {
  server.On("GET", std::string(kSecretsPath) + "/K", Reply(200, "{\"value\":\"ok\xff\\ud800!\"}"));
  const Result r = Run({"secrets", "get", "K"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok\xEF\xBF\xBD\xEF\xBF\xBD!\n");
}

TEST(LoginWithoutATokenTest, IsAFailureThatKeepsTheEarlierLogin) {
  const std::vector<Reply> approvals = {Reply(204, ""), Reply(200, R"({"status":"approved","refresh_token":"r"})")};
  for (const Reply& approval : approvals) {
    FakeServer server;
    Sandbox sandbox;
    sandbox.Login("http://old", "old-token");
    const std::string credentials = ReadText(sandbox.Home() + "/.vorn/credentials");
    server.On("POST", "/v1/auth/device/start",
              Reply(200, R"({"device_code":"d","user_code":"U","verification_uri":"/device","expires_in":60})"));
    server.On("POST", "/v1/auth/device/poll", approval);
    const Result r = sandbox.Run({"login", "--api-url", server.BaseURL()});
    EXPECT_EQ(r.status, 1) << approval.status;
    EXPECT_THAT(r.out, Not(HasSubstr("logged in.")));
    EXPECT_EQ(r.err, "login failed: the service approved it but sent no access token\n");
    EXPECT_EQ(ReadText(sandbox.Home() + "/.vorn/credentials"), credentials);
  }
}

}  // namespace
}  // namespace vorn::test
