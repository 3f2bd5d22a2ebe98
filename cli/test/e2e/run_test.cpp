// `vorn run`: the child's environment in both modes, the report lines, and the child's status and signals.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>

#include "test/e2e/harness.h"
#include "test/support/fake_server.h"

namespace vorn::test {
namespace {

// The resolve endpoint. OverlayDecidesWhoWins checks that it was the server's last request, and
// ExplicitMode counts the requests to it on a server of its own.
constexpr char kResolvePath[] = "/v1/resolve";
// The path where the metadata server answers for an identity token. It is asked only with --once
// when VORN_TOKEN is unset or empty.
constexpr char kMetadataPath[] = "/computeMetadata/v1/instance/service-accounts/default/identity";
// The report line vorn writes to stderr for World's default scope. The count 1 matches World's
// default single secret FOO.
constexpr char kResolved[] = "vorn: resolved shop / dev (1 secrets)\n";

// A child that prints FOO and BAR as it sees them.
const std::vector<std::string> kPrintFooBar = {"sh", "-c", R"(echo "FOO=${FOO-unset} BAR=${BAR-unset}")"};

// Builds "run", then vorn's flags, then "--", then the child's argv. The "--" keeps child words
// such as -e or --once from being read as vorn flags. For example, RunArgs({"-e","prod"},{"env"})
// gives run -e prod -- env.
std::vector<std::string> RunArgs(const std::vector<std::string>& flags, const std::vector<std::string>& child) {
  std::vector<std::string> args = {"run"};
  args.insert(args.end(), flags.begin(), flags.end());
  args.push_back("--");
  args.insert(args.end(), child.begin(), child.end());
  return args;
}

// Every "{work}" in `text` replaced by the work tree's path.
std::string InWork(std::string text, const Sandbox& sandbox) {
  // 6 is the length of "{work}". Expected messages carry the placeholder because the work tree's
  // path is only known once the Sandbox exists.
  for (size_t at = 0; (at = text.find("{work}", at)) != std::string::npos;) text.replace(at, 6, sandbox.Work());
  return text;
}

// A logged-in user in repository shop (default env dev, namespace api at services/api) whose scope holds `secrets`.
struct World {
  // The secrets text is spliced raw into the resolve answer, so it must be a JSON object. The
  // default {"FOO":"s"} gives one secret.
  explicit World(const std::string& secrets = R"({"FOO":"s"})") {
    sandbox.Login(server.BaseURL());
    sandbox.Repo("shop", "dev");
    server.On("GET", "/v1/projects/shop/namespaces",
              Reply(200, R"({"namespaces":[{"id":"n1","name":"api","pathGlob":"services/api/**"}]})"));
    server.On("GET", kResolvePath, Reply(200, R"({"secrets":)" + secrets + "}"));
  }
  FakeServer server;
  Sandbox sandbox;
};

TEST(RunTest, OverlayDecidesWhoWins) {
  struct Case {
    std::string name;
    // Files written under the work tree before the run.
    std::map<std::string, std::string> envFiles;  // relative path -> text
    // The variables vorn itself is started with; they reach it through options.env.
    std::map<std::string, std::string> shell;
    std::vector<std::string> flags;
    // The working directory relative to the work tree; "" is the root.
    std::string cwd;
    // The child's output line, without its trailing newline.
    std::string seen;
    // The expected stderr, with {work} placeholders.
    std::string err;
  };
  // The shared report line for rows where the .env's FOO overrides the resolved FOO.
  const std::string overlaidFoo = "vorn: .env overlay from {work}/.env (1 keys override vorn, 0 keys added)\n";
  // Row by row: without a .env the secret beats the shell. With any .env, even a broken or empty
  // one, the shell wins. The .env beats the secret. Only VORN_NO_ENV_FILE=1 or --no-env-file skips
  // it. Nested files apply from the root down, so services/api/.env sets FOO=api and services/.env
  // sets BAR=mid over the root's values.
  const std::vector<Case> cases = {
      {"no .env: the secret beats the shell", {}, {{"FOO", "x"}}, {}, "", "FOO=s BAR=unset", kResolved},
      {"a .env: the shell beats it and the secret",
       {{".env", "BAR=b\n"}},
       {{"FOO", "x"}},
       {},
       "",
       "FOO=x BAR=b",
       kResolved + std::string("vorn: .env overlay from {work}/.env (0 keys override vorn, 1 keys added)\n")},
      {"a broken .env still puts the shell first",
       {{".env", "BAR=b\nFOO-BAR=1\n"}},
       {{"FOO", "x"}},
       {},
       "",
       "FOO=x BAR=unset",
       "vorn: warning: failed to load {work}/.env: unexpected character \"-\" in variable name\n" +
           std::string(kResolved)},
      {"an empty .env still puts the shell first",
       {{".env", "# nothing\n"}},
       {{"FOO", "x"}},
       {},
       "",
       "FOO=x BAR=unset",
       kResolved},
      {"the .env beats the secret", {{".env", "FOO=o\n"}}, {}, {}, "", "FOO=o BAR=unset", kResolved + overlaidFoo},
      {"VORN_NO_ENV_FILE=1", {{".env", "FOO=o\n"}}, {{"VORN_NO_ENV_FILE", "1"}}, {}, "", "FOO=s BAR=unset", kResolved},
      {"only 1 switches it off",
       {{".env", "FOO=o\n"}},
       {{"VORN_NO_ENV_FILE", "true"}},
       {},
       "",
       "FOO=o BAR=unset",
       kResolved + overlaidFoo},
      {"--no-env-file", {{".env", "FOO=o\n"}}, {}, {"--no-env-file"}, "", "FOO=s BAR=unset", kResolved},
      {"an entry with an empty name is left out like such a secret",
       {{".env", "=x\nBAR=b\n"}},
       {},
       {},
       "",
       "FOO=s BAR=b",
       kResolved + std::string("vorn: warning: secret \"\" not passed to the command: the name is empty\n"
                               "vorn: .env overlay from {work}/.env (0 keys override vorn, 1 keys added)\n")},
      {"files from the root down to the working directory",
       {{".env", "FOO=root\nBAR=root\n"}, {"services/api/.env", "FOO=api\n"}, {"services/.env", "BAR=mid\n"}},
       {},
       {},
       "services/api/src",
       "FOO=api BAR=mid",
       "vorn: resolved shop / dev/api (1 secrets)\nvorn: .env overlay from {work}/.env, {work}/services/.env, "
       "{work}/services/api/.env (1 keys override vorn, 1 keys added)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh World for each row keeps the .env files and recorded requests from leaking between
    // rows.
    World world;
    for (const auto& [path, text] : c.envFiles) world.sandbox.WriteWorkFile(path, text);
    // Creates the directory chain for c.cwd so the run can start there. For the root row the path
    // is "/.keep".
    world.sandbox.WriteWorkFile(c.cwd + "/.keep", "");

    RunOptions options;
    options.cwd = c.cwd;
    options.env = c.shell;
    const Result r = world.sandbox.Run(RunArgs(c.flags, kPrintFooBar), options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.seen + "\n");
    EXPECT_EQ(r.err, InWork(c.err, world.sandbox));
    // The resolve call must be the last request, so any namespace listing happens before it.
    const RecordedRequest resolve = world.server.LastRequest();
    EXPECT_EQ(resolve.path, kResolvePath);
    // The query keys appear in alphabetical order. namespace=api is sent only when the run starts
    // under services/api.
    EXPECT_EQ(resolve.query, c.cwd.empty() ? "env=dev&project=shop" : "env=dev&namespace=api&project=shop");
    // The token from the World's login is sent as a bearer token.
    EXPECT_EQ(resolve.Header("Authorization"), "Bearer tok");
  }
}

// The child is env, so its whole environment is printed. Sorting the lines makes the check
// independent of order.
TEST(RunTest, ChildGetsExactlyTheMergedEnvironment) {
  // A secret named PATH reaches the child, yet the command is still found through vorn's own PATH.
  World world(R"({"PATH":"/nowhere","EQ":"x=y","SPACED":" a b "})");
  RunOptions options;
  options.env = {{"EXTRA", "1"}};
  // -e prod picks the prod env, which shows in both the report line and the resolve query.
  const Result r = world.sandbox.Run(RunArgs({"-e", "prod"}, {"env"}), options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "vorn: resolved shop / prod (3 secrets)\n");
  std::vector<std::string> lines;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  // Exactly six entries: the sandbox's HOME and VORN_UPDATE_CHECK=0, the caller's EXTRA=1, and the
  // three secrets. PATH comes from the secret, EQ keeps its inner "=" in the value, and SPACED
  // keeps its spaces.
  EXPECT_EQ(lines, (std::vector<std::string>{"EQ=x=y", "EXTRA=1", "HOME=" + world.sandbox.Home(), "PATH=/nowhere",
                                             "SPACED= a b ", "VORN_UPDATE_CHECK=0"}));
  EXPECT_EQ(world.server.LastRequest().query, "env=prod&project=shop");
}

// --project and --config name the scope directly. The rows cover the flag checks, where the token
// comes from, and the metadata request.
TEST(RunTest, ExplicitMode) {
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::optional<std::string> token;  // VORN_TOKEN; absent: unset
    // The reply the fake metadata server gives.
    Reply metadata;
    // vorn's expected exit status.
    int status;
    std::string err;
    std::string query;          // of the resolve request; "" when none may be made
    std::string authorization;  // its bearer token
    // Whether the metadata server must get exactly one request.
    bool metadataAsked;
  };
  const Reply idToken(200, "id-token");
  // The single error given for each lone flag among --project, --config and --once.
  const std::string needBoth = "--project and --config are required with --once\n";
  // An empty VORN_TOKEN counts as missing. Without --once it is an error; with --once it sends
  // vorn to the metadata server. The config api.local is split into namespace api and env local,
  // and -e is then ignored.
  const std::vector<Case> cases = {
      {"--project alone", {"--project", "p"}, "t", idToken, 1, needBoth, "", "", false},
      {"--config alone", {"--config", "dev"}, "t", idToken, 1, needBoth, "", "", false},
      {"--once alone", {"--once"}, std::nullopt, idToken, 1, needBoth, "", "", false},
      {"no token without --once",
       {"--project", "p", "--config", "dev"},
       "",
       idToken,
       1,
       "VORN_TOKEN required when using --project/--config without --once\n",
       "",
       "",
       false},
      {"namespaced config, --env ignored",
       {"--project", "p", "--config", "api.local", "-e", "other"},
       "t",
       idToken,
       0,
       "vorn: resolved p / local/api (1 secrets)\n",
       "env=local&namespace=api&project=p",
       "Bearer t",
       false},
      {"--once takes VORN_TOKEN",
       {"--once", "--project", "p", "--config", "dev"},
       "t",
       idToken,
       0,
       "vorn: resolved p / dev (1 secrets)\n",
       "env=dev&project=p",
       "Bearer t",
       false},
      {"--once asks the metadata server",
       {"--once", "--project", "p", "--config", "dev"},
       std::nullopt,
       idToken,
       0,
       "vorn: resolved p / dev (1 secrets)\n",
       "env=dev&project=p",
       "Bearer id-token",
       true},
      {"metadata server fails",
       {"--once", "--project", "p", "--config", "dev"},
       "",
       Reply(404, "no"),
       1,
       "VORN_TOKEN unset and metadata fetch failed: metadata server: 404\n",
       "",
       "",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Nobody is logged in, and the .env and vorn.yaml of the work tree play no part.
    FakeServer api, metadata;
    Sandbox sandbox;
    sandbox.Repo("shop", "dev");
    // This .env would set FOO=o if it were read. The expected FOO=s shows it is not, and the
    // resolve query names p, not the repository's shop.
    sandbox.WriteWorkFile(".env", "FOO=o\n");
    api.On("GET", kResolvePath, Reply(200, R"({"secrets":{"FOO":"s"}})"));
    metadata.On("GET", kMetadataPath, c.metadata);
    RunOptions options;
    // VORN_API_URL points vorn at the fake API. GCE_METADATA_HOST, the host:port that Google
    // metadata clients read, points it at the fake metadata server.
    options.env = {{"VORN_API_URL", api.BaseURL()},
                   {"GCE_METADATA_HOST", "127.0.0.1:" + std::to_string(metadata.Port())}};
    // std::nullopt leaves VORN_TOKEN unset; "" sets it empty, and the rows treat the two alike.
    if (c.token) options.env["VORN_TOKEN"] = *c.token;

    const Result r = sandbox.Run(RunArgs(c.flags, kPrintFooBar), options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    // The child runs, and prints, only when vorn succeeds.
    EXPECT_EQ(r.out, c.status == 0 ? "FOO=s BAR=unset\n" : "");
    const std::vector<RecordedRequest> resolves = api.Requests();
    ASSERT_EQ(resolves.size(), c.query.empty() ? 0u : 1u);
    if (!c.query.empty()) {
      EXPECT_EQ(resolves[0].query, c.query);
      EXPECT_EQ(resolves[0].Header("Authorization"), c.authorization);
    }
    const std::vector<RecordedRequest> asked = metadata.Requests();
    ASSERT_EQ(asked.size(), c.metadataAsked ? 1u : 0u);
    if (c.metadataAsked) {
      EXPECT_EQ(asked[0].query, "audience=http%3A%2F%2F127.0.0.1%3A" + std::to_string(api.Port()) + "%2F&format=full");
      // Google's metadata server answers only requests carrying this header. No Authorization
      // header goes with it.
      EXPECT_EQ(asked[0].Header("Metadata-Flavor"), "Google");
      EXPECT_EQ(asked[0].Header("Authorization"), std::nullopt);
    }
  }
}

// The child's exit status, its output and its input pass through vorn unchanged. A child killed by
// a signal gives 255, and a failed exec gives 1.
TEST(RunTest, ChildStatusAndStreamsPassThrough) {
  struct Case {
    std::vector<std::string> child;
    std::optional<std::string> input;
    int status;
    std::string out;
    std::string err;  // after the resolved line
  };
  // kill -KILL $$ ends the shell by a signal, which is reported as 255. The printf row shows that
  // words looking like vorn flags, even an empty one, reach the child unchanged. A missing command
  // gives 1 and an exec message after the resolved line.
  const std::vector<Case> cases = {
      {{"sh", "-c", "exit 3"}, {}, 3, "", ""},
      {{"sh", "-c", "kill -KILL $$"}, {}, 255, "", ""},
      {{"sh", "-c", "echo out; echo err >&2"}, {}, 0, "out\n", "err\n"},
      {{"cat"}, "from stdin", 0, "from stdin", ""},
      {{"sh", "-c", R"(printf '%s|' "$@")", "sh", "-e", "--once", "", "a b"}, {}, 0, "-e|--once||a b|", ""},
      {{"no-such-command-xyz"}, {}, 1, "", "exec: \"no-such-command-xyz\": executable file not found in $PATH\n"},
      {{"./missing"}, {}, 1, "", "exec: \"./missing\": no such file or directory\n"},
  };
  // One World serves every row, since all rows resolve the same scope.
  World world;
  for (const Case& c : cases) {
    // Each row is labelled by the first and last words of its child's argv.
    SCOPED_TRACE(c.child.front() + " " + c.child.back());
    RunOptions options;
    options.stdinText = c.input;
    const Result r = world.sandbox.Run(RunArgs({}, c.child), options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, kResolved + c.err);
  }
}

TEST(RunTest, SecretsThatCannotBeVariablesAreLeftOutWithAWarning) {
  // A name with "=" would add a second HOME entry that some programs read; a NUL would cut an entry short.
  World world(R"({"HOME=/tmp/x":"v","":"empty","A\u0000B":"1","NULVAL":"a\u0000b","OK":"fine"})");
  const Result r = world.sandbox.Run(RunArgs({}, {"env"}));
  EXPECT_EQ(r.status, 0);
  // The count 5 includes the dropped secrets. The warnings come in byte order of name, and a NUL
  // is shown as \x00.
  EXPECT_EQ(r.err,
            "vorn: resolved shop / dev (5 secrets)\n"
            "vorn: warning: secret \"\" not passed to the command: the name is empty\n"
            "vorn: warning: secret \"A\\x00B\" not passed to the command: the name holds a NUL byte\n"
            "vorn: warning: secret \"HOME=/tmp/x\" not passed to the command: the name holds \"=\"\n"
            "vorn: warning: secret \"NULVAL\" not passed to the command: the value holds a NUL byte\n");
  std::vector<std::string> lines;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  // Only OK passes. PATH is the sandbox's own, since no secret replaces it.
  EXPECT_EQ(lines, (std::vector<std::string>{"HOME=" + world.sandbox.Home(), "OK=fine",
                                             "PATH=" + world.sandbox.env.at("PATH"), "VORN_UPDATE_CHECK=0"}));
}

}  // namespace
}  // namespace vorn::test
