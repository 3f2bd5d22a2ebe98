// A developer's first hour against the real local service: log in, link a repository, register a namespace,
// set secrets, run programs with them and fan them out into .env files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "test/e2e/dev_service.h"
#include "test/e2e/harness.h"

namespace vorn::test {
namespace {

using ::testing::MatchesRegex;

// Expected on standard error whenever a secret value is given as a positional argument; the
// --stdin step gets no warning.
constexpr std::string_view kHistoryWarning =
    "warning: VALUE on the command line is recorded in shell history. Prefer --stdin (e.g. `vorn secrets set NAME "
    "--stdin <<< $VAL`).\n";

// One command of the story with the exact standard output and error it must produce; options
// carries only a working folder or input text.
struct Step {
  std::vector<std::string> args;
  RunOptions options;
  std::string out;
  std::string err;
};

// Runs a step in a work-tree subfolder given relative to the work root, which selects the
// namespace scope the command resolves.
RunOptions InFolder(const std::string& cwd) {
  RunOptions options;
  options.cwd = cwd;
  return options;
}

// Supplies standard input, used by `secrets set --stdin`.
RunOptions WithInput(const std::string& text) {
  RunOptions options;
  options.stdinText = text;
  return options;
}

// Failure label: args {"secrets","list"} with cwd "apps/web" give "vorn secrets list (in
// apps/web)".
std::string Describe(const Step& step) {
  std::string text = "vorn";
  for (const std::string& arg : step.args) text += " " + arg;
  return text + (step.options.cwd.empty() ? "" : " (in " + step.options.cwd + ")");
}

TEST(StoryTest, LoginInitSetRunAndFetchAgainstTheLocalService) {
  // The local service is started with --auto-approve, so the device login below finishes inside a
  // single command.
  const DevServiceProcess service({"--auto-approve"});
  Sandbox sandbox;
  // Creates apps/web so later steps can run there.
  sandbox.WriteWorkFile("apps/web/package.json", "{}\n");
  // vorn reports the repository root as the system resolves the working directory.
  const std::string root = std::filesystem::canonical(sandbox.Work()).string();

  const Result login = sandbox.Run({"login", "--api-url", service.URL()});
  ASSERT_EQ(login.status, 0) << login.err;
  const std::string link = service.URL() + "/device?code=";
  const std::size_t codeAt = login.out.find(link);
  ASSERT_NE(codeAt, std::string::npos) << login.out;
  // The code is read out of the link: nine characters, four letters, a dash and four letters,
  // checked by the regex.
  const std::string code = login.out.substr(codeAt + link.size(), 9);
  EXPECT_THAT(code, MatchesRegex("[A-Z]{4}-[A-Z]{4}"));
  // The full output can only be compared once the random code is known.
  EXPECT_EQ(login.out, "Open this URL to finish login (code is in the link, expires in 600s):\n  " + link + code +
                           "\n\nWaiting... press Ctrl-C to cancel.\nlogged in.\n");
  EXPECT_EQ(login.err, "");
  // The stored credentials must be readable and writable by the owner alone.
  EXPECT_EQ(FileMode(sandbox.Home() + "/.vorn/credentials"), 0600);

  const std::string warning(kHistoryWarning);
  // ${VAR-unset} prints "unset" only when VAR is absent, so an empty value would still show as
  // empty.
  const std::string printSecrets =
      R"(printf '%s|%s|%s\n' "${DATABASE_URL-unset}" "${GREETING-unset}" "${API_KEY-unset}")";
  // Order matters: init writes vorn.yaml, namespaces map paths to scopes, -n web sends API_KEY to
  // demo/web.local, and fetch writes one .env per scope, the empty api scope included.
  const std::vector<Step> story = {
      {{"init", "--project", "demo"},
       {},
       "wrote " + root + "/vorn.yaml\nmanage namespaces with `vorn namespaces add <name>`.\n",
       ""},
      {{"namespaces", "add", "web", "--path", "apps/web/**"}, {}, "registered web -> apps/web/**\n", ""},
      {{"namespaces", "add", "api", "--path", "services/api/**"}, {}, "registered api -> services/api/**\n", ""},
      {{"secrets", "set", "DATABASE_URL", "postgres://db.internal/main"},
       {},
       "",
       warning + "set DATABASE_URL in demo/local\n"},
      {{"secrets", "set", "GREETING", "hello world"}, {}, "", warning + "set GREETING in demo/local\n"},
      {{"secrets", "set", "API_KEY", "--stdin", "-n", "web"},
       WithInput("pk_web_123"),
       "",
       "set API_KEY in demo/web.local\n"},
      // Each scope holds its own secrets: the root sees no API_KEY, apps/web only its own.
      {{"run", "--", "sh", "-c", printSecrets},
       {},
       "postgres://db.internal/main|hello world|unset\n",
       "vorn: resolved demo / local (2 secrets)\n"},
      {{"run", "--", "sh", "-c", printSecrets},
       InFolder("apps/web"),
       "unset|unset|pk_web_123\n",
       "vorn: resolved demo / local/web (1 secrets)\n"},
      {{"fetch"},
       {},
       "",
       "vorn: writing 3 .env files for env=local\n"
       "vorn: wrote 2 secrets to " +
           root + "/.env (demo / local)\nvorn: wrote 1 secrets to " + root +
           "/apps/web/.env (demo / local/web)\nvorn: wrote 0 secrets to " + root +
           "/services/api/.env (demo / local/api)\n"},
      {{"secrets", "list"}, {}, "DATABASE_URL\tv1\nGREETING\tv1\n", "# demo/local\n"},
      {{"secrets", "list"}, InFolder("apps/web"), "API_KEY\tv1\n", "# demo/local/web\n"},
  };
  // Describe labels every assertion with the command and folder of the step that failed.
  for (const Step& step : story) {
    const Result r = sandbox.Run(step.args, step.options);
    // Every step builds on the ones before it.
    ASSERT_EQ(r.status, 0) << Describe(step) << ": " << r.err;
    EXPECT_EQ(r.out, step.out) << Describe(step);
    EXPECT_EQ(r.err, step.err) << Describe(step);
  }

  // init was given only --project, yet the file also records defaultEnv local; in .env a value
  // with a space is quoted and others are not.
  EXPECT_EQ(ReadText(root + "/vorn.yaml"), "project: demo\ndefaultEnv: local\n");
  EXPECT_EQ(ReadText(root + "/.env"), "DATABASE_URL=postgres://db.internal/main\nGREETING=\"hello world\"\n");
  EXPECT_EQ(ReadText(root + "/apps/web/.env"), "API_KEY=pk_web_123\n");
  EXPECT_EQ(ReadText(root + "/services/api/.env"), "");
  // Every written .env holds secrets and must be owner-only, like the credentials file.
  for (const char* file : {"/.env", "/apps/web/.env", "/services/api/.env"}) {
    EXPECT_EQ(FileMode(root + file), 0600) << file;
  }
}

}  // namespace
}  // namespace vorn::test
