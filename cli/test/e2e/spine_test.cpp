// The command tree as users see it: help, version, argument rules and the one-line failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test/e2e/harness.h"
#include "test/support/fake_server.h"

namespace vorn::test {
namespace {

using ::testing::HasSubstr;

TEST(SpineTest, HelpAndVersionSucceedOnStandardOutput) {
  Sandbox sandbox;
  Result bare = sandbox.Run({});
  EXPECT_EQ(bare.status, 0);
  // rfind from position 0 can match only at position 0, so this checks that the output begins with
  // exactly this text; the whole output is streamed on failure to show what came first instead.
  EXPECT_EQ(bare.out.rfind("centralized secret management.\n\nFirst-time setup:\n", 0), 0u) << bare.out;
  EXPECT_THAT(bare.out, HasSubstr("`vorn run --once --project <slug> --config <env> -- <cmd>`."));
  // Printing help for a bare invocation is a success, not a usage error, so nothing may go to
  // standard error.
  EXPECT_EQ(bare.err, "");

  // The long flag, the short flag and the help subcommand must each print the root help byte for
  // byte as the bare run did, so only the assertions on `bare` pin its wording.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"help"}}) {
    Result r = sandbox.Run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, bare.out) << args[0];
  }
  // Here -v is the shorthand for --version and prints the same single line on standard output.
  Result version = sandbox.Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "vorn version 0.10.0\n");
  EXPECT_EQ(sandbox.Run({"-v"}).out, "vorn version 0.10.0\n");

  // A command group run without a subcommand prints its own help and succeeds, unlike an unknown
  // subcommand in the table below.
  Result group = sandbox.Run({"stages"});
  EXPECT_EQ(group.status, 0);
  EXPECT_THAT(group.out, HasSubstr("list        list stages and their variants")) << group.out;
  EXPECT_EQ(sandbox.Run({"help", "stages"}).out, group.out);
  EXPECT_EQ(sandbox.Run({"stages", "--help"}).out, group.out);
}

// Each case must exit with status 1, leave standard output empty and put exactly this text on
// standard error, so any extra line such as a usage dump fails the comparison.
TEST(SpineTest, FailuresAreOneReportOnStandardError) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // "xyzzy" has no close match and gets no suggestion block, while "ad" suggests both add and rm;
  // "--" is not counted as an argument of run; the sandbox is not logged in, so arguments that
  // parse, such as -e taking "q" as its value or a positional "extra", fail at the login check
  // instead.
  const std::vector<Case> cases = {
      {{"stages", "lis"},
       "unknown subcommand \"lis\" for \"vorn stages\"\n\nDid you mean this?\n\tlist\n\nRun 'vorn stages --help' for "
       "usage.\n"},
      {{"stages", "xyzzy", "more"},
       "unknown subcommand \"xyzzy\" for \"vorn stages\"\n\nRun 'vorn stages --help' for usage.\n"},
      {{"namespaces", "ad"},
       "unknown subcommand \"ad\" for \"vorn namespaces\"\n\nDid you mean this?\n\tadd\n\trm\n\nRun 'vorn namespaces "
       "--help' for usage.\n"},
      {{"frobnicate"}, "unknown command \"frobnicate\" for \"vorn\"\n"},
      {{"secret"}, "unknown command \"secret\" for \"vorn\"\n\nDid you mean this?\n\tsecrets\n\n"},
      {{"secrets", "get"}, "accepts 1 arg(s), received 0\n"},
      {{"secrets", "get", "a", "b"}, "accepts 1 arg(s), received 2\n"},
      {{"secrets", "set", "a", "b", "c"}, "accepts between 1 and 2 arg(s), received 3\n"},
      {{"run"}, "requires at least 1 arg(s), only received 0\n"},
      {{"run", "--"}, "requires at least 1 arg(s), only received 0\n"},
      {{"namespaces", "rm"}, "accepts 1 arg(s), received 0\n"},
      {{"secrets", "list", "--bogus"}, "unknown flag: --bogus\n"},
      {{"secrets", "list", "-q"}, "unknown shorthand flag: 'q' in -q\n"},
      {{"secrets", "list", "-eq"}, "not logged in (run `vorn login`)\n"},
      {{"secrets", "list", "-e"}, "flag needs an argument: 'e' in -e\n"},
      {{"secrets", "list", "--env"}, "flag needs an argument: --env\n"},
      {{"secrets", "list", "---x"}, "bad flag syntax: ---x\n"},
      {{"secrets", "list", "--json=maybe"},
       "invalid argument \"maybe\" for \"--json\" flag: strconv.ParseBool: parsing \"maybe\": invalid syntax\n"},
      {{"secrets", "list", "extra"}, "not logged in (run `vorn login`)\n"},
      {{"secrets", "list"}, "not logged in (run `vorn login`)\n"},
  };
  // All cases share one sandbox and run in table order.
  Sandbox sandbox;
  for (const Case& c : cases) {
    Result r = sandbox.Run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    // The second argument is added to the label when present, since many cases start with
    // "secrets".
    EXPECT_EQ(r.err, c.err) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
  }
}

// The generic completion machinery is driven in each shell by the command-line parser's own tests; here the
// scripts of vorn's real tree must load in their shells and complete its commands.
TEST(SpineTest, CompletionScriptsLoadInTheirShellsAndCompleteTheTree) {
  Sandbox sandbox;
  for (const char* shell : {"bash", "zsh", "fish"}) {
    const Result script = sandbox.Run({"completion", shell});
    ASSERT_EQ(script.status, 0) << shell;
    // Each script is saved in the work tree as vorn.<shell> so the shell can load it by path.
    sandbox.WriteWorkFile(std::string("vorn.") + shell, script.out);
  }
  // After sourcing the script from $1, the driver completes the partial word "names" at index 1,
  // then an empty word after "namespaces"; each echo prints COMPREPLY joined by spaces, giving the
  // two lines bash is expected to print.
  const std::string bashDriver = R"(source "$1"; COMP_WORDS=(vorn names); COMP_CWORD=1; __vorn_complete; )"
                                 R"(echo "${COMPREPLY[*]}"; COMP_WORDS=(vorn namespaces ''); COMP_CWORD=2; )"
                                 R"(__vorn_complete; echo "${COMPREPLY[*]}")";
  // For bash -c the word after the script becomes $0 and the next becomes $1; zsh and fish get -n,
  // so they only parse the file, and fish's config and data directories are pointed into the
  // sandbox home.
  const std::map<std::string, std::vector<std::string>> runs = {
      {"bash", {"bash", "--norc", "--noprofile", "-c", bashDriver, "bash", sandbox.WorkPath("vorn.bash")}},
      {"zsh", {"zsh", "-f", "-n", sandbox.WorkPath("vorn.zsh")}},
      {"fish",
       {"env", "XDG_CONFIG_HOME=" + sandbox.Home(), "XDG_DATA_HOME=" + sandbox.Home(), "fish", "--no-config", "-n",
        sandbox.WorkPath("vorn.fish")}},
  };
  // Only bash executes completions; zsh and fish print nothing when their script parses.
  const std::map<std::string, std::string> expected = {
      {"bash", "namespaces\nadd list rm\n"}, {"zsh", ""}, {"fish", ""}};
  for (const auto& [shell, argv] : runs) {
    ChildOptions options;
    options.err = Piped{};
    // Standard error is piped so a shell's complaint appears in the failure message; each shell
    // gets 30 seconds.
    const Result r = ChildProcess(argv, options).Finish(DeadlineIn(std::chrono::seconds(30)));
    EXPECT_EQ(r.status, 0) << shell << ": " << r.err;
    EXPECT_EQ(r.out, expected.at(shell)) << shell;
  }
  // PowerShell is not run; only the registration call in its generated script is checked.
  EXPECT_THAT(sandbox.Run({"completion", "powershell"}).out, HasSubstr("Register-ArgumentCompleter"));
}

// With descriptor 1 closed, whatever vorn opens first would take its place: the value must not land in a file or
// on a connection, only the failure to write it may be reported.
TEST(SpineTest, ClosedStandardOutputFailsTheCommandAndTheValueGoesNowhere) {
  // A distinctive value, so searching every file shows whether any write of it landed somewhere.
  const std::string value = "closed-stdout-secret-value";
  FakeServer server;
  server.On("GET", "/v1/projects/shop/namespaces", Reply(200, R"({"namespaces":[]})"));
  server.On("GET", "/v1/projects/shop/configs/dev/secrets/K", Reply(200, R"({"value":")" + value + R"("})"));
  Sandbox sandbox;
  sandbox.Login(server.BaseURL());
  sandbox.Repo("shop", "dev");
  RunOptions options;
  // Descriptor 1 is closed in the child rather than redirected, so writing to it fails with a bad
  // file descriptor.
  options.stdoutTo = Closed{};

  const Result r = sandbox.Run({"secrets", "get", "K"}, options);

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "write /dev/stdout: bad file descriptor\n");
  // Both requests are expected, so the secret was fetched and the command failed only when writing
  // it out.
  EXPECT_EQ(server.Calls(), (std::vector<std::string>{"GET /v1/projects/shop/namespaces",
                                                      "GET /v1/projects/shop/configs/dev/secrets/K"}));
  // Every regular file under the home and work trees is searched, covering whatever vorn may have
  // opened into descriptor 1's slot.
  for (const std::string& top : {sandbox.Home(), sandbox.Work()}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
      if (entry.is_regular_file()) {
        EXPECT_EQ(ReadText(entry.path()).find(value), std::string::npos) << entry.path();
      }
    }
  }
}

}  // namespace
}  // namespace vorn::test
