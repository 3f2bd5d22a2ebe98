// `vorn secrets list|get|set|rm`: the scope each one acts on, what it prints where, and what reaches the service.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test/e2e/manage_fixture.h"

namespace vorn::test {
namespace {

// The lookup that scope resolution may make. SecretCalls strips it so the tests see only the
// command's own requests.
constexpr char kNamespacesPath[] = "/v1/projects/shop/namespaces";
// Written to stderr when set takes VALUE from the command line without --stdin. The tests expect
// it before any scope or login failure.
constexpr char kHistoryWarning[] =
    "warning: VALUE on the command line is recorded in shell history. Prefer --stdin (e.g. `vorn secrets set NAME "
    "--stdin <<< $VAL`).\n";

// One read-only command and the answer it gets.
struct Case {
  // Names the case in failure messages.
  std::string label;
  // The words after "secrets".
  std::vector<std::string> args;
  // The working directory within the work tree; "" is the root.
  std::string cwd;
  std::string path;    // where the service answers
  std::string answer;  // its answer
  // The exact stdout and stderr.
  std::string out, err;
};

// The repository has one namespace, api, mapped to services/api.
class SecretsTest : public ManageTest {
 protected:
  SecretsTest() {
    sandbox.WriteWorkFile("services/api/deep/main.go", "");
    server.On("GET", kNamespacesPath,
              Reply(200, R"({"namespaces":[{"id":"n1","name":"api","pathGlob":"services/api/**"}]})"));
  }

  // The command's own requests, without the namespace lookup that resolving the scope may make.
  std::vector<std::string> SecretCalls() { return TakeCalls(kNamespacesPath); }

  // Runs each read-only case and checks its output and its one request.
  void CheckReads(const std::vector<Case>& cases) {
    // Registers the answer at the case's path, runs the command, and expects exactly one request
    // besides the namespace lookup, a GET to that path.
    for (const Case& c : cases) {
      server.On("GET", c.path, Reply(200, c.answer));
      std::vector<std::string> args = {"secrets"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      Result r = Run(args, c.cwd);
      EXPECT_EQ(r.status, 0) << c.label << ": " << r.err;
      EXPECT_EQ(r.out, c.out) << c.label;
      EXPECT_EQ(r.err, c.err) << c.label;
      EXPECT_EQ(SecretCalls(), std::vector<std::string>{"GET " + c.path}) << c.label;
    }
  }
};

// The timestamps differ in form. Text output omits them, while JSON output rewrites .500 as .5 and
// .000Z as Z. API_KEY following DB_URL shows the service's order is kept.
const char kTwoSecrets[] = R"({"secrets":[{"name":"DB_URL","version":3,"createdAt":"2026-06-13T03:27:17.500+02:00"},)"
                           R"({"name":"API_KEY","version":12,"createdAt":"2026-01-02T03:04:05.000Z"}],"page":1})";

// The scope header goes to stderr and the secrets to stdout, as text or JSON.
TEST_F(SecretsTest, ListShowsTheScopeAndEverySecret) {
  const std::string root = "/v1/projects/shop/configs/dev/secrets";
  const std::string api = "/v1/projects/shop/configs/dev/api/secrets";
  // Text prints NAME, a tab, then v and the version. Extra words are ignored, and an empty or null
  // list gives "(no secrets)". The version 9007199254740993 (2^53+1) comes back exact. JSON
  // escapes <, > and &, shows the root namespace as null, gives a null createdAt as
  // 0001-01-01T00:00:00Z, and the env a<b is sent as a%3Cb.
  const std::vector<Case> cases = {
      {"root text", {"list"}, "", root, kTwoSecrets, "DB_URL\tv3\nAPI_KEY\tv12\n", "# shop/dev\n"},
      {"namespace folder",
       {"list"},
       "services/api/deep",
       api,
       kTwoSecrets,
       "DB_URL\tv3\nAPI_KEY\tv12\n",
       "# shop/dev/api\n"},
      {"-n \"\" in a namespace folder",
       {"list", "-n", ""},
       "services/api",
       root,
       kTwoSecrets,
       "DB_URL\tv3\nAPI_KEY\tv12\n",
       "# shop/dev\n"},
      {"-n api -e prod",
       {"list", "-n", "api", "-e", "prod"},
       "",
       "/v1/projects/shop/configs/prod/api/secrets",
       R"({"secrets":[{"name":"X","version":9007199254740993}]})",
       "X\tv9007199254740993\n",
       "# shop/prod/api\n"},
      {"extra words ignored",
       {"list", "extra", "words"},
       "",
       root,
       kTwoSecrets,
       "DB_URL\tv3\nAPI_KEY\tv12\n",
       "# shop/dev\n"},
      {"empty scope", {"list"}, "", root, R"({"secrets":[]})", "", "# shop/dev\n(no secrets)\n"},
      {"null list", {"list"}, "services/api", api, R"({"secrets":null})", "", "# shop/dev/api\n(no secrets)\n"},
      {"json root",
       {"list", "--json"},
       "",
       root,
       kTwoSecrets,
       "{\n"
       "  \"project\": \"shop\",\n"
       "  \"env\": \"dev\",\n"
       "  \"namespace\": null,\n"
       "  \"secrets\": [\n"
       "    {\n"
       "      \"name\": \"DB_URL\",\n"
       "      \"version\": 3,\n"
       "      \"createdAt\": \"2026-06-13T03:27:17.5+02:00\"\n"
       "    },\n"
       "    {\n"
       "      \"name\": \"API_KEY\",\n"
       "      \"version\": 12,\n"
       "      \"createdAt\": \"2026-01-02T03:04:05Z\"\n"
       "    }\n"
       "  ]\n"
       "}\n",
       ""},
      {"json empty namespace scope",
       {"list", "--json"},
       "services/api",
       api,
       "{}",
       "{\n  \"project\": \"shop\",\n  \"env\": \"dev\",\n  \"namespace\": \"api\",\n  \"secrets\": []\n}\n",
       ""},
      {"json odd names and times",
       {"list", "--json", "-e", "a<b"},
       "",
       "/v1/projects/shop/configs/a%3Cb/secrets",
       R"({"secrets":[{"name":"x<y>&z","version":-1,"createdAt":"2026-06-13T03:27:17.123456789-07:00"},)"
       R"({"name":"NO_TIME","version":0,"createdAt":null}]})",
       "{\n"
       "  \"project\": \"shop\",\n"
       "  \"env\": \"a\\u003cb\",\n"
       "  \"namespace\": null,\n"
       "  \"secrets\": [\n"
       "    {\n"
       "      \"name\": \"x\\u003cy\\u003e\\u0026z\",\n"
       "      \"version\": -1,\n"
       "      \"createdAt\": \"2026-06-13T03:27:17.123456789-07:00\"\n"
       "    },\n"
       "    {\n"
       "      \"name\": \"NO_TIME\",\n"
       "      \"version\": 0,\n"
       "      \"createdAt\": \"0001-01-01T00:00:00Z\"\n"
       "    }\n"
       "  ]\n"
       "}\n",
       ""},
  };
  // Each case adds its own route and checks its own single request.
  CheckReads(cases);
}

TEST_F(SecretsTest, GetPrintsTheValue) {
  const std::string path = "/v1/projects/shop/configs/dev/secrets/DB_URL";
  // get adds one newline even when the value ends with one: a\nb\n prints as a\nb\n\n. JSON
  // escapes < and U+2028. The name becomes one path segment: / to %2F, space to %20, ? to %3F, #
  // to %23, % to %25.
  const std::vector<Case> cases = {
      {"text", {"get", "DB_URL"}, "", path, R"({"value":"postgres://db"})", "postgres://db\n", ""},
      {"value with its own line breaks", {"get", "DB_URL"}, "", path, R"({"value":"a\nb\n"})", "a\nb\n\n", ""},
      {"json in a namespace",
       {"get", "DB_URL", "--json"},
       "services/api",
       "/v1/projects/shop/configs/dev/api/secrets/DB_URL",
       R"({"value":"a<b\u2028c"})",
       "{\n  \"project\": \"shop\",\n  \"env\": \"dev\",\n  \"namespace\": \"api\",\n  \"name\": \"DB_URL\",\n"
       "  \"value\": \"a\\u003cb\\u2028c\"\n}\n",
       ""},
      {"json root",
       {"get", "--json", "-n", "", "DB_URL"},
       "services/api",
       path,
       R"({"value":""})",
       "{\n  \"project\": \"shop\",\n  \"env\": \"dev\",\n  \"namespace\": null,\n  \"name\": \"DB_URL\",\n"
       "  \"value\": \"\"\n}\n",
       ""},
      {"name escaped as one segment",
       {"get", "team/db key?#%"},
       "",
       "/v1/projects/shop/configs/dev/secrets/team%2Fdb%20key%3F%23%25",
       R"({"value":"v"})",
       "v\n",
       ""},
  };
  CheckReads(cases);
}

// Each change goes out as one request, and its confirmation goes to stderr.
TEST_F(SecretsTest, SetAndRmSendTheSecretAndConfirm) {
  struct ChangeCase {
    std::string label;
    std::vector<std::string> args;
    std::string cwd;
    // Absent means closed stdin.
    std::optional<std::string> stdinText;
    std::string err;
    std::string call;  // "METHOD path[ body]"
  };
  const std::string root = "/v1/projects/shop/configs/dev/secrets";
  const std::string warning = kHistoryWarning;
  // Confirmations write a namespaced scope as project/ns.env, e.g. shop/api.prod, unlike list's
  // shop/prod/api. --stdin sends the bytes exactly, final line break included, wins over VALUE and
  // drops the warning. Closed stdin sends "". rm sends a/b as a%2Fb.
  const std::vector<ChangeCase> cases = {
      {"value argument",
       {"set", "K", "v"},
       "",
       std::nullopt,
       warning + "set K in shop/dev\n",
       "POST " + root + R"( {"name":"K","value":"v"})"},
      {"namespace folder",
       {"set", "K", "v"},
       "services/api",
       std::nullopt,
       warning + "set K in shop/api.dev\n",
       R"(POST /v1/projects/shop/configs/dev/api/secrets {"name":"K","value":"v"})"},
      {"-n api -e prod",
       {"set", "K", "v", "-n", "api", "-e", "prod"},
       "",
       std::nullopt,
       warning + "set K in shop/api.prod\n",
       R"(POST /v1/projects/shop/configs/prod/api/secrets {"name":"K","value":"v"})"},
      {"empty value argument",
       {"set", "K", ""},
       "",
       std::nullopt,
       warning + "set K in shop/dev\n",
       "POST " + root + R"( {"name":"K","value":""})"},
      {"html characters escaped in the body",
       {"set", "K", "a<b>&c"},
       "",
       std::nullopt,
       warning + "set K in shop/dev\n",
       "POST " + root + R"( {"name":"K","value":"a\u003cb\u003e\u0026c"})"},
      {"stdin keeps its final line break",
       {"set", "K", "--stdin"},
       "",
       "abc\n",
       "set K in shop/dev\n",
       "POST " + root + R"( {"name":"K","value":"abc\n"})"},
      {"stdin wins over VALUE, no warning",
       {"set", "K", "ignored", "--stdin"},
       "",
       "x y\r\n\t\"z\"\n\n",
       "set K in shop/dev\n",
       "POST " + root + R"( {"name":"K","value":"x y\r\n\t\"z\"\n\n"})"},
      {"closed stdin is the empty value",
       {"set", "K", "--stdin"},
       "",
       std::nullopt,
       "set K in shop/dev\n",
       "POST " + root + R"( {"name":"K","value":""})"},
      {"rm with -n api -e dev",
       {"rm", "K", "-n", "api", "-e", "dev"},
       "",
       std::nullopt,
       "removed K from shop/api.dev\n",
       "DELETE /v1/projects/shop/configs/dev/api/secrets/K"},
      {"rm at the root from a namespace folder",
       {"rm", "a/b", "-n", ""},
       "services/api",
       std::nullopt,
       "removed a/b from shop/dev\n",
       "DELETE " + root + "/a%2Fb"},
  };
  // The service accepts every change: 201 for a new version, 204 for a removal.
  server.SetDefault([](const RecordedRequest& r) { return Reply(r.method == "POST" ? 201 : 204); });
  // Each run's calls are taken on their own, so every row checks exactly one request.
  for (const ChangeCase& c : cases) {
    std::vector<std::string> args = {"secrets"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = Run(args, c.cwd, c.stdinText);
    EXPECT_EQ(r.status, 0) << c.label << ": " << r.err;
    // Nothing goes to stdout; the confirmation goes to stderr.
    EXPECT_EQ(r.out, "") << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
    EXPECT_EQ(SecretCalls(), std::vector<std::string>{c.call}) << c.label;
  }
}

// Each count error comes with no request at all, not even the namespace lookup.
TEST_F(SecretsTest, ArgumentCountsAreCheckedBeforeAnythingElse) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"secrets", "get"}, "accepts 1 arg(s), received 0\n"},
      {{"secrets", "get", "a", "b", "--json"}, "accepts 1 arg(s), received 2\n"},
      {{"secrets", "rm"}, "accepts 1 arg(s), received 0\n"},
      {{"secrets", "rm", "a", "b"}, "accepts 1 arg(s), received 2\n"},
      {{"secrets", "set"}, "accepts between 1 and 2 arg(s), received 0\n"},
      {{"secrets", "set", "a", "b", "c"}, "accepts between 1 and 2 arg(s), received 3\n"},
  };
  // Each failure is labelled by its last argument.
  for (const auto& [args, err] : cases) ExpectFailure(Run(args), err, args.back());
  EXPECT_EQ(TakeCalls(), std::vector<std::string>{});
}

// The history warning is checked against scope failures, missing values and a logged-out user.
TEST_F(SecretsTest, HistoryWarningComesFirstAndMissingValueAfterTheScope) {
  // Scope failures after the warning.
  ExpectFailure(Run({"secrets", "set", "K", "v", "-n", "ghost"}),
                std::string(kHistoryWarning) + "namespace \"ghost\" not registered for project \"shop\"\n", "ghost");
  // With no VALUE there is no warning, and the missing value is reported only after the scope
  // resolves.
  ExpectFailure(Run({"secrets", "set", "K"}), "provide VALUE or --stdin\n", "no value");
  // Neither run sent a secret request; any namespace lookups are filtered out.
  EXPECT_EQ(SecretCalls(), std::vector<std::string>{});

  // Removing the stored credentials logs the user out.
  std::filesystem::remove(sandbox.Home() + "/.vorn/credentials");
  // Even logged out, the warning still comes first and the login failure follows it.
  ExpectFailure(Run({"secrets", "set", "K", "v"}), std::string(kHistoryWarning) + "not logged in (run `vorn login`)\n",
                "logged out");
  // The login failure comes before the missing-value check.
  ExpectFailure(Run({"secrets", "set", "K"}), "not logged in (run `vorn login`)\n", "logged out, no value");
  // Nothing at all reaches the service while logged out.
  EXPECT_EQ(TakeCalls(), std::vector<std::string>{});
}

// Each bad answer or scope ends the command with exactly one error line.
TEST_F(SecretsTest, BadAnswersAndScopesFailWithOneLine) {
  const std::string root = "/v1/projects/shop/configs/dev/secrets";
  struct BadCase {
    std::string label;
    std::vector<std::string> args;
    std::string method, path;  // where the service answers
    Reply reply;
    std::string err;
    // The requests expected besides the namespace lookup.
    std::vector<std::string> calls;
  };
  // Decode errors name the field and the expected type. A date such as 2026-02-30 fails as not RFC
  // 3339 even in text mode, where it is never shown. A non-JSON body gives the parser's message
  // and an empty one gives EOF. Error statuses print as api STATUS: body. An unknown or wrongly
  // cased -n fails before any secret request.
  const std::vector<BadCase> cases = {
      {"list wrong shape",
       {"list"},
       "GET",
       root,
       Reply(200, R"({"secrets":"nope"})"),
       "json: cannot decode string into field \"secrets\" of type array\n",
       {"GET " + root}},
      {"list element wrong shape",
       {"list", "--json"},
       "GET",
       root,
       Reply(200, R"({"secrets":[{"name":"A","version":"1"}]})"),
       "json: cannot decode string into field \"version\" of type int64\n",
       {"GET " + root}},
      {"createdAt not a time",
       {"list", "--json"},
       "GET",
       root,
       Reply(200, R"({"secrets":[{"name":"A","version":1,"createdAt":"yesterday"}]})"),
       "json: cannot decode field \"createdAt\": \"yesterday\" is not an RFC 3339 time\n",
       {"GET " + root}},
      {"createdAt out of range",
       {"list"},
       "GET",
       root,
       Reply(200, R"({"secrets":[{"name":"A","version":1,"createdAt":"2026-02-30T00:00:00Z"}]})"),
       "json: cannot decode field \"createdAt\": \"2026-02-30T00:00:00Z\" is not an RFC 3339 time\n",
       {"GET " + root}},
      {"list not JSON",
       {"list"},
       "GET",
       root,
       Reply(200, "<html>"),
       "invalid JSON: parse error at line 1, column 1: syntax error while parsing value - invalid literal\n",
       {"GET " + root}},
      {"list empty answer", {"list"}, "GET", root, Reply(200, ""), "EOF\n", {"GET " + root}},
      {"get wrong shape",
       {"get", "K"},
       "GET",
       root + "/K",
       Reply(200, R"({"value":5})"),
       "json: cannot decode number into field \"value\" of type string\n",
       {"GET " + root + "/K"}},
      {"get error status",
       {"get", "K"},
       "GET",
       root + "/K",
       Reply(404, "no such secret"),
       "api 404: no such secret\n",
       {"GET " + root + "/K"}},
      {"set error status",
       {"set", "K", "--stdin"},
       "POST",
       root,
       Reply(403, "forbidden"),
       "api 403: forbidden\n",
       {"POST " + root + R"( {"name":"K","value":""})"}},
      {"rm error status",
       {"rm", "K"},
       "DELETE",
       root + "/K",
       Reply(410, "gone"),
       "api 410: gone\n",
       {"DELETE " + root + "/K"}},
      {"unregistered -n",
       {"list", "-n", "ghost"},
       "GET",
       root,
       Reply(200, "{}"),
       "namespace \"ghost\" not registered for project \"shop\"\n",
       {}},
      {"-n is case-sensitive",
       {"get", "K", "-n", "API"},
       "GET",
       root + "/K",
       Reply(200, "{}"),
       "namespace \"API\" not registered for project \"shop\"\n",
       {}},
  };
  for (const BadCase& c : cases) {
    // Each case registers its own reply at its path before running.
    server.On(c.method, c.path, c.reply);
    std::vector<std::string> args = {"secrets"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ExpectFailure(Run(args), c.err, c.label);
    EXPECT_EQ(SecretCalls(), c.calls) << c.label;
  }
}

// Even -n "" needs the namespace list, and its failure ends the command before any secret request.
TEST_F(SecretsTest, NamespaceListFailureEndsTheCommandEvenForTheRootScope) {
  server.On("GET", kNamespacesPath, Reply(500, "down"));
  ExpectFailure(Run({"secrets", "list", "-n", ""}), "list namespaces: api 500: down\n", "500");
  EXPECT_EQ(TakeCalls(), std::vector<std::string>{std::string("GET ") + kNamespacesPath});
}

// A shell can open a directory as standard input; reading it then fails, and nothing may be sent.
TEST_F(SecretsTest, UnreadableStdinIsReportedAndNothingIsSent) {
  RunOptions options;
  // Standard input is opened on the directory "/".
  options.stdinFrom = File{"/"};
  const Result r = sandbox.Run({"secrets", "set", "K", "--stdin"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The read error is printed as is, prefixed with the path vorn read.
  EXPECT_EQ(r.err, "read /dev/stdin: is a directory\n");
  // Since reading failed, no set request is sent.
  EXPECT_EQ(SecretCalls(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vorn::test
