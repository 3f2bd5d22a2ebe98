// The completion scripts run in the real shells: bash and fish complete the test tree, zsh runs its completion
// function with the completion system's entry points replaced by ones that print what they are given.
#include "internal/cmdline/completion.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/cmdline/execute.h"
#include "internal/cmdline/test_tree.h"

namespace vorn::cmdline {
namespace {

namespace fs = std::filesystem;

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "cmdline_test.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string Path() const { return path_.string(); }

  std::string Write(const std::string& name, const std::string& content) const {
    const fs::path file = path_ / name;
    std::ofstream(file) << content;
    return file.string();
  }

 private:
  fs::path path_;
};

// Standard output and error of a shell command line (whose words are paths we made, free of quotes).
std::string RunShell(const std::string& command_line) {
  std::string output;
  FILE* pipe = popen(("timeout 30 " + command_line + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  char buffer[4096];
  while (const size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = pclose(pipe);
  if (status != 0) output += "[exit status " + std::to_string(status) + "]";
  return output;
}

// The script of `shell` as the completion command prints it for the test tree.
std::string ScriptFor(const std::string& shell) {
  HandlerCall call;
  auto root = NewTestTree(call);
  std::ostringstream out;
  root->SetOut(out);
  Execute(*root, {"completion", shell});
  return out.str();
}

TEST(CompletionTest, BashCompletesCommandsAndFlagsOfTheCommandNamedSoFar) {
  ScratchDir dir;
  const std::string script = dir.Write("app.bash", ScriptFor("bash"));
  const std::string driver = dir.Write("driver.bash", R"(source "$1"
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
  EXPECT_EQ(RunShell("bash --norc --noprofile " + driver + " " + script),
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
  ScratchDir dir;
  const std::string script = dir.Write("_app", ScriptFor("zsh"));
  EXPECT_EQ(RunShell("zsh -n " + script), "");
  const std::string driver = dir.Write("driver.zsh", R"(compdef() { : }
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
  EXPECT_EQ(RunShell("zsh -f " + driver + " " + script),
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
  ScratchDir dir;
  const std::string script = dir.Write("app.fish", ScriptFor("fish"));
  // fish keeps its data under XDG folders; keep them out of the user's home.
  const std::string fish = "env XDG_CONFIG_HOME=" + dir.Path() + " XDG_DATA_HOME=" + dir.Path() + " fish --no-config ";
  EXPECT_EQ(RunShell(fish + "-n " + script), "");
  const std::string driver = dir.Write("driver.fish", R"(source $argv[1]
complete -C 'app se'
complete -C 'app secrets '
complete -C 'app -e dev secrets set --'
complete -C 'app secrets --env=dev list --j'
complete -C 'app run -- --'
)");
  EXPECT_EQ(RunShell(fish + driver + " " + script),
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
  root->Add(std::make_unique<Command>("it", "it's \xE2\x80\x99quoted\xE2\x80\x99"))
      .SetHandler([](Command&, const std::vector<std::string>&) {});
  std::ostringstream out;
  WritePowerShellCompletion(*root, out);
  EXPECT_NE(out.str().find("[pscustomobject]@{ Name = 'it'; Description = 'it''s \xE2\x80\x99\xE2\x80\x99quoted"
                           "\xE2\x80\x99\xE2\x80\x99' }"),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("Register-ArgumentCompleter -Native -CommandName 'app'"), std::string::npos);
}

}  // namespace
}  // namespace vorn::cmdline
