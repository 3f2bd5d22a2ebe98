// The completion scripts run in the real shells: bash and fish complete the test tree, zsh runs its completion
// function with the completion system's entry points replaced by ones that print what they are given.
#include "internal/cmdline/completion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

#include "internal/cmdline/execute.h"
#include "internal/cmdline/test_tree.h"
#include "test/support/child_process.h"
#include "test/support/temp_dir.h"

namespace vorn::cmdline {
namespace {

using ::testing::HasSubstr;

// Writes `content` to `name` inside `dir` and returns its path.
std::string WriteIn(const test::TempDir& dir, const std::string& name, const std::string& content) {
  // The temporary ofstream is flushed and closed at the end of this statement, before the path is
  // returned.
  const std::string path = dir.Join(name);
  std::ofstream(path) << content;
  return path;
}

// Standard output and error of a program, with its exit status appended when it failed.
std::string RunShell(const std::vector<std::string>& argv) {
  test::ChildOptions options;
  // Standard error is piped as well, so shell syntax errors appear in the compared output.
  options.err = test::Piped{};
  // The deadline stops a hung shell from stalling the test.
  const test::Result r = test::ChildProcess(argv, options).Finish(test::DeadlineIn(std::chrono::seconds(30)));
  std::string output = r.out + r.err;
  // Appending the status makes an expectation on output alone also catch a failed run.
  if (r.status != 0) output += "[exit status " + std::to_string(r.status) + "]";
  return output;
}

// The script of `shell` as the completion command prints it for the test tree.
std::string ScriptFor(const std::string& shell) {
  HandlerCall call;
  auto root = NewTestTree(call);
  std::ostringstream out;
  root->SetOut(out);
  // The script comes from running the real completion command on the app tree, the way a user
  // would.
  Execute(*root, {"completion", shell});
  return out.str();
}

TEST(CompletionTest, BashCompletesCommandsAndFlagsOfTheCommandNamedSoFar) {
  test::TempDir dir;
  const std::string script = WriteIn(dir, "app.bash", ScriptFor("bash"));
  // Each try sets COMP_WORDS and COMP_CWORD as bash would, with the last word under the cursor,
  // and prints COMPREPLY on one line. complete -p shows the registration.
  const std::string driver = WriteIn(dir, "driver.bash", R"(source "$1"
try() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    __app_complete
    echo "${COMPREPLY[*]}"
}
try app ''
try app se
try app SE
try app secrets ''
try app secrets -
try app secrets l --
try app -e dev secrets l
try app --bogus secrets list -
try app secrets --env = dev list --j
try app secrets --env = d
try app secrets --env =
try app secrets list --json = true --j
try app secrets -n ''
try app fetch -qo ''
try app run -- ''
try app completion ''
complete -p app
)");
  // --norc and --noprofile keep the user's startup files out. Empty lines are expected: SE matches
  // nothing because matching is case-sensitive, values after --env, = or -n go to the shell, and
  // after -- nothing is offered.
  EXPECT_EQ(RunShell({"bash", "--norc", "--noprofile", driver, script}),
            "completion fetch help init run secrets\n"
            "secrets\n"
            "\n"
            "get list set\n"
            "--env -e --help -h --namespace -n\n"
            "--env --help --namespace\n"
            "list\n"
            "--help -h --json --env -e --namespace -n\n"
            "--json\n"
            "\n"
            "\n"
            "--json\n"
            "\n"
            "\n"
            "\n"
            "bash fish powershell zsh\n"
            "complete -o default -F __app_complete app\n");
}

TEST(CompletionTest, ZshScriptLoadsAndCompletes) {
  test::TempDir dir;
  const std::string script = WriteIn(dir, "_app", ScriptFor("zsh"));
  // zsh -n parses the script without running it, so only syntax errors are reported.
  EXPECT_EQ(RunShell({"zsh", "-n", script}), "");
  // The stubs make the output show the branch taken. _describe prints the names in the array it is
  // given, descriptions stripped, and _files prints files.
  const std::string driver = WriteIn(dir, "driver.zsh", R"(compdef() { : }
_describe() { local -a entries; entries=("${(@P)4}"); print -r -- "${(j: :)${(@)entries%%:*}}" }
_files() { print -r -- files }
source "$1"
try() { words=("$@"); CURRENT=$#; _app }
try app ''
try app secrets ''
try app secrets -
try app -e dev secrets list --
try app secrets --env=dev list --
try app secrets -n ''
try app run -- ''
try app run ''
)");
  // -f skips the user's zsh startup files. In the --env=dev case the joined word is passed over,
  // so list is still followed.
  EXPECT_EQ(RunShell({"zsh", "-f", driver, script}),
            "completion fetch help init run secrets\n"
            "get list set\n"
            "--env -e --help -h --namespace -n\n"
            "--help -h --json --env -e --namespace -n\n"
            "--help -h --json --env -e --namespace -n\n"
            "files\n"
            "files\n"
            "files\n");
}

TEST(CompletionTest, FishScriptLoadsAndCompletes) {
  test::TempDir dir;
  const std::string script = WriteIn(dir, "app.fish", ScriptFor("fish"));
  // fish keeps its data under XDG folders; keep them out of the user's home.
  const std::vector<std::string> fish{"env", "XDG_CONFIG_HOME=" + dir.Path(), "XDG_DATA_HOME=" + dir.Path(), "fish",
                                      "--no-config"};
  // Each fish run is prefixed with env and the isolated folders.
  const auto withFish = [&](std::vector<std::string> args) {
    args.insert(args.begin(), fish.begin(), fish.end());
    return args;
  };
  EXPECT_EQ(RunShell(withFish({"-n", script})), "");
  // complete -C prints the candidates fish would offer for a command line, as name and description
  // separated by a tab.
  const std::string driver = WriteIn(dir, "driver.fish", R"(source $argv[1]
complete -C 'app se'
complete -C 'app secrets '
complete -C 'app -e dev secrets set --'
complete -C 'app secrets --env=dev list --j'
complete -C 'app run -- --'
)");
  // The last line gives no output, because after -- the path helper matches no command.
  EXPECT_EQ(RunShell(withFish({driver, script})),
            "secrets\tmanage secrets\n"
            "get\tprint a secret\n"
            "list\tlist secrets\n"
            "set\tset a secret (don't use VALUE)\n"
            "--env\tenvironment\n"
            "--help\thelp for set\n"
            "--namespace\tnamespace name\n"
            "--stdin\tread value from stdin\n"
            "--json\toutput JSON\n");
}

TEST(CompletionTest, PowerShellScriptQuotesTexts) {
  auto root = std::make_unique<Command>("app", "app");
  // The summary holds both a plain quote and typographic ones.
  root->Add(std::make_unique<Command>("it", "it's \xE2\x80\x99quoted\xE2\x80\x99"))
      .SetHandler([](Command&, const std::vector<std::string>&) {});
  std::ostringstream out;
  WritePowerShellCompletion(*root, out);
  // The plain quote and each typographic one are doubled, the latter as a repeated byte sequence.
  EXPECT_NE(out.str().find("[pscustomobject]@{ Name = 'it'; Description = 'it''s \xE2\x80\x99\xE2\x80\x99quoted"
                           "\xE2\x80\x99\xE2\x80\x99' }"),
            std::string::npos)
      << out.str();
  EXPECT_THAT(out.str(), HasSubstr("Register-ArgumentCompleter -Native -CommandName 'app'"));
}

}  // namespace
}  // namespace vorn::cmdline
