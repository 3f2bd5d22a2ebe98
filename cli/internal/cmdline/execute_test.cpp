/*
 * Tests Execute end to end on the tree from NewTestTree. Each case builds a fresh tree, sends its
 * output to a string stream and runs one command line. It then checks, through the HandlerCall
 * record, which handler ran and with what arguments and flag values, or else the exact error text.
 * The OutputTest fixture compares printed help and version output with what PrintHelp gives for
 * the same command of a tree set up the same way.
 */
#include "internal/cmdline/execute.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "internal/cmdline/test_tree.h"
#include "internal/util/error.h"
#include "test/support/error_text.h"

namespace vorn::cmdline {
namespace {

// What one command line must lead to: the handler that ran with its arguments and flags, or the error text.
struct ParseCase {
  // The words after the program name, handed to Execute unchanged.
  std::vector<std::string> argv;
  std::string ran;                            // command path of the handler that ran
  std::vector<std::string> args;              // what it received
  std::map<std::string, std::string> values;  // flag values it reads
  std::set<std::string> changed;              // exactly the flags set on the command line
  std::string error;                          // the failure text instead of all the above
};

// Collects the names of both local and inherited flags that are marked Changed, so that the
// comparison with a case's `changed` set also fails when an unlisted flag was set, for example a
// flag word that was wrongly taken as another flag's value.
std::set<std::string> ChangedFlags(const Command& command) {
  std::set<std::string> changed;
  for (const auto& flags : {command.LocalFlags(), command.InheritedFlags()}) {
    for (const Flag* flag : flags) {
      if (flag->Changed()) changed.insert(flag->Name());
    }
  }
  return changed;
}

// Brackets each word so that empty words and words with spaces stay visible in the trace:
// {"secrets", "list", ""} becomes "app [secrets] [list] []".
std::string Describe(const std::vector<std::string>& argv) {
  std::string text = "app";
  for (const std::string& word : argv) text += " [" + word + "]";
  return text;
}

TEST(ExecuteTest, CommandLinesSelectCommandArgumentsAndFlags) {
  // In "-n list list" the first "list" is the value of -n and the second selects the command. In
  // "secrets -e list", -e takes "list", so no subcommand is found and the group runs. Only the
  // flags named in `values` are checked.
  const std::vector<ParseCase> cases = {
      {{"secrets", "list"}, "app secrets list", {}, {{"json", "false"}, {"env", ""}}, {}, ""},
      {{"secrets", "list", "extra"}, "app secrets list", {"extra"}, {}, {}, ""},
      {{"secrets", "list", ""}, "app secrets list", {""}, {}, {}, ""},
      // Inherited flags may come before the subcommand, even before the group: their values are skipped.
      {{"-e", "dev", "secrets", "list"}, "app secrets list", {}, {{"env", "dev"}}, {"env"}, ""},
      {{"--env", "dev", "secrets", "list"}, "app secrets list", {}, {{"env", "dev"}}, {"env"}, ""},
      {{"secrets", "--env=dev", "list", "--json"},
       "app secrets list",
       {},
       {{"env", "dev"}, {"json", "true"}},
       {"env", "json"},
       ""},
      {{"secrets", "-n", "list", "list"}, "app secrets list", {}, {{"namespace", "list"}}, {"namespace"}, ""},
      // Set to the empty text still counts as set.
      {{"secrets", "-n", "", "list"}, "app secrets list", {}, {{"namespace", ""}}, {"namespace"}, ""},
      {{"secrets", "list", "--namespace="}, "app secrets list", {}, {{"namespace", ""}}, {"namespace"}, ""},
      {{"secrets", "list", "-ndev"}, "app secrets list", {}, {{"namespace", "dev"}}, {"namespace"}, ""},
      {{"secrets", "list", "-n=dev"}, "app secrets list", {}, {{"namespace", "dev"}}, {"namespace"}, ""},
      {{"secrets", "list", "-e", "a", "-e", "b"}, "app secrets list", {}, {{"env", "b"}}, {"env"}, ""},
      {{"secrets", "list", "--json=false"}, "app secrets list", {}, {{"json", "false"}}, {"json"}, ""},
      // Flags and arguments mix; "--" ends the flags and "-" alone is an argument.
      {{"secrets", "set", "K", "-e", "dev", "v", "--stdin"},
       "app secrets set",
       {"K", "v"},
       {{"env", "dev"}, {"stdin", "true"}},
       {"env", "stdin"},
       ""},
      {{"secrets", "set", "K", "--", "--stdin"}, "app secrets set", {"K", "--stdin"}, {{"stdin", "false"}}, {}, ""},
      {{"secrets", "set", "-", "x"}, "app secrets set", {"-", "x"}, {}, {}, ""},
      {{"run", "--", "ls", "-la", "--color"}, "app run", {"ls", "-la", "--color"}, {}, {}, ""},
      {{"run", "-e", "dev", "--once", "--", "true"},
       "app run",
       {"true"},
       {{"env", "dev"}, {"once", "true"}},
       {"env", "once"},
       ""},
      // A value is taken as it comes, even when it looks like a flag.
      {{"run", "--env", "--once", "x"}, "app run", {"x"}, {{"env", "--once"}, {"once", "false"}}, {"env"}, ""},
      // A command word after "--" is an argument, not a subcommand.
      {{"secrets", "--", "list"}, "app secrets", {"list"}, {}, {}, ""},
      // One-letter groups: bools first, the last letter may take a value.
      {{"fetch", "-aq"}, "app fetch", {}, {{"all", "true"}, {"quiet", "true"}}, {"all", "quiet"}, ""},
      {{"fetch", "-aqo", "f"}, "app fetch", {}, {{"out", "f"}}, {"all", "quiet", "out"}, ""},
      {{"fetch", "-aofile"}, "app fetch", {}, {{"out", "file"}}, {"all", "out"}, ""},
      {{"fetch", "-ao=file"}, "app fetch", {}, {{"out", "file"}}, {"all", "out"}, ""},
      {{"fetch", "-a=false", "-o-"}, "app fetch", {}, {{"all", "false"}, {"out", "-"}}, {"all", "out"}, ""},
      {{"fetch", "-o", "-"}, "app fetch", {}, {{"out", "-"}}, {"out"}, ""},
      {{"init"}, "app init", {}, {{"env", "local"}}, {}, ""},
      {{"init", "--env", ""}, "app init", {}, {{"env", ""}}, {"env"}, ""},
      // Groups get the words that name none of their subcommands.
      {{"secrets"}, "app secrets", {}, {}, {}, ""},
      {{"secrets", "lis", "x"}, "app secrets", {"lis", "x"}, {}, {}, ""},
      {{"secrets", "-e", "list"}, "app secrets", {}, {{"env", "list"}}, {"env"}, ""},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(Describe(c.argv));
    HandlerCall call;
    // The tree is rebuilt for every case because flag values and their Changed marks stay on the
    // Command objects after a run.
    auto root = NewTestTree(call);
    std::ostringstream out;
    root->SetOut(out);
    Execute(*root, c.argv);
    // ASSERT stops this case, since the next lines dereference call.command.
    ASSERT_NE(call.command, nullptr);
    EXPECT_EQ(call.command->CommandPath(), c.ran);
    EXPECT_EQ(call.args, c.args);
    // StringFlag is read for bool flags too, and they hold the text "true" or "false".
    for (const auto& [name, value] : c.values) EXPECT_EQ(call.command->StringFlag(name), value) << name;
    EXPECT_EQ(ChangedFlags(*call.command), c.changed);
    // When a handler runs, Execute must have printed neither help nor the version.
    EXPECT_EQ(out.str(), "");
  }
}

// A command line that must fail, and the exact text of its failure.
struct FailureCase {
  std::vector<std::string> argv;
  std::string error;
};

// Flags are parsed left to right, so "--json=yes" fails before "--bogus" is reached. "--version"
// exists on the root only. An unknown command wins over "--help". Near names add a "Did you mean
// this?" list, and the generated "completion bash" command takes no further words.
TEST(ExecuteTest, FailuresCarryTheExactText) {
  const std::vector<FailureCase> cases = {
      {{"secrets", "list", "--bogus"}, "unknown flag: --bogus"},
      {{"--bogus"}, "unknown flag: --bogus"},
      {{"secrets", "list", "--json=yes", "--bogus"},
       "invalid argument \"yes\" for \"--json\" flag: strconv.ParseBool: parsing \"yes\": invalid syntax"},
      {{"secrets", "list", "--json="},
       "invalid argument \"\" for \"--json\" flag: strconv.ParseBool: parsing \"\": invalid syntax"},
      {{"fetch", "-a=maybe"},
       "invalid argument \"maybe\" for \"-a, --all\" flag: strconv.ParseBool: parsing \"maybe\": invalid syntax"},
      {{"secrets", "--version"}, "unknown flag: --version"},
      {{"secrets", "list", "-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"secrets", "list", "-xyz"}, "unknown shorthand flag: 'x' in -xyz"},
      // The group is quoted from the failing letter on.
      {{"fetch", "-aqxy"}, "unknown shorthand flag: 'x' in -xy"},
      {{"fetch", "-'"}, "unknown shorthand flag: '\\'' in -'"},
      {{"fetch", "-\""}, "unknown shorthand flag: '\"' in -\""},
      {{"fetch", "-\x01"}, "unknown shorthand flag: '\\x01' in -\x01"},
      {{"fetch", "-\xC3\xA9"}, "unknown shorthand flag: '\xC3\x83' in -\xC3\xA9"},
      {{"secrets", "list", "--env"}, "flag needs an argument: --env"},
      {{"secrets", "list", "-e"}, "flag needs an argument: 'e' in -e"},
      {{"fetch", "-aqo"}, "flag needs an argument: 'o' in -o"},
      {{"secrets", "list", "--=x"}, "bad flag syntax: --=x"},
      {{"secrets", "list", "---x"}, "bad flag syntax: ---x"},
      {{"secrets", "list", "--="}, "bad flag syntax: --="},
      {{"secrets", "get"}, "accepts 1 arg(s), received 0"},
      {{"secrets", "get", "a", "b"}, "accepts 1 arg(s), received 2"},
      {{"secrets", "set", "a", "b", "c"}, "accepts between 1 and 2 arg(s), received 3"},
      {{"secrets", "set"}, "accepts between 1 and 2 arg(s), received 0"},
      {{"run"}, "requires at least 1 arg(s), only received 0"},
      {{"run", "--once", "--"}, "requires at least 1 arg(s), only received 0"},
      // Flags are checked before the argument count.
      {{"secrets", "get", "--nope"}, "unknown flag: --nope"},
      {{"frobnicate"}, "unknown command \"frobnicate\" for \"app\""},
      {{"frobnicate", "--help"}, "unknown command \"frobnicate\" for \"app\""},
      {{"secret"}, "unknown command \"secret\" for \"app\"\n\nDid you mean this?\n\tsecrets\n"},
      {{"-q", "x", "SECRET"}, "unknown command \"SECRET\" for \"app\"\n\nDid you mean this?\n\tsecrets\n"},
      {{"in"}, "unknown command \"in\" for \"app\"\n\nDid you mean this?\n\trun\n\tinit\n"},
      {{"x\ty"}, "unknown command \"x\\ty\" for \"app\""},
      {{"completion", "bash", "extra"}, "unknown command \"extra\" for \"app completion bash\""},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(Describe(c.argv));
    HandlerCall call;
    auto root = NewTestTree(call);
    std::ostringstream out;
    root->SetOut(out);
    // test::ErrorText runs the call and gives the text of the error it throws.
    EXPECT_EQ(test::ErrorText([&] { Execute(*root, c.argv); }), c.error);
    // A failure means the handler never ran and nothing was printed.
    EXPECT_EQ(call.command, nullptr);
    EXPECT_EQ(out.str(), "");
  }
}

// The accepted words match exactly, with case as listed. Mixed case such as "tRUE", a leading
// space and other yes/no words are rejected.
TEST(ExecuteTest, BoolFlagsAcceptTheTruthWords) {
  const std::vector<std::pair<std::string, bool>> words = {
      {"1", true},  {"t", true},  {"T", true},  {"TRUE", true},   {"true", true},   {"True", true},
      {"0", false}, {"f", false}, {"F", false}, {"FALSE", false}, {"false", false}, {"False", false}};
  for (const auto& [word, truth] : words) {
    HandlerCall call;
    auto root = NewTestTree(call);
    // Each run gets a new tree, so an earlier word cannot leave the flag set.
    Execute(*root, {"secrets", "list", "--json=" + word});
    EXPECT_EQ(call.command->BoolFlag("json"), truth) << word;
  }
  for (const std::string word : {"yes", "on", "tRUE", "2", " true"}) {
    HandlerCall call;
    auto root = NewTestTree(call);
    EXPECT_THROW(Execute(*root, {"secrets", "list", "--json=" + word}), Error) << word;
  }
}

// Execute neither wraps nor prefixes the handler's text. A small tree is built here, without
// NewTestTree.
TEST(ExecuteTest, HandlerErrorsPassThroughUnchanged) {
  auto root = std::make_unique<Command>("app", "an app");
  auto& fail = root->Add(std::make_unique<Command>("fail", "fails"));
  fail.SetHandler([](Command&, const std::vector<std::string>&) { throw Error("it broke"); });
  try {
    Execute(*root, {"fail"});
    ADD_FAILURE() << "no error";
  } catch (const Error& err) {
    EXPECT_STREQ(err.what(), "it broke");
  }
}

// "stdin" is declared on "set" only, so "list" does not see it. "namespace" is persistent on
// "secrets" and so is inherited by "list". Reading an undeclared flag throws instead of giving a
// default.
TEST(ExecuteTest, UndeclaredFlagsAreAnErrorForTheHandler) {
  HandlerCall call;
  auto root = NewTestTree(call);
  Execute(*root, {"secrets", "list"});
  EXPECT_EQ(call.command->LookupFlag("stdin"), nullptr);
  EXPECT_NE(call.command->LookupFlag("namespace"), nullptr);
  EXPECT_THROW(call.command->BoolFlag("stdin"), Error);
}

TEST(ExecuteTest, AListFlagKeepsEveryValueInOrder) {
  const auto run = [](const std::vector<std::string>& argv) {
    // This root has no children, so no generated commands are added, and its handler runs for
    // every command line.
    Command root("app", "an app");
    root.AddStringListFlag("mount", 'm', "a file");
    std::vector<std::string> values;
    root.SetHandler(
        [&](Command& command, const std::vector<std::string>&) { values = command.StringListFlag("mount"); });
    Execute(root, argv);
    return values;
  };
  // Without the flag the list is empty.
  EXPECT_EQ(run({}), std::vector<std::string>{});
  // The long form with a space, the short form with an empty word, "--name=value" and the joined
  // "-mc" each add one entry. Text after the first '=' is kept whole.
  EXPECT_EQ(run({"--mount", "a", "-m", "", "--mount=b:json", "-mc"}),
            (std::vector<std::string>{"a", "", "b:json", "c"}));
}

// Output of the generated facilities: help, version, the help command.
class OutputTest : public ::testing::Test {
 protected:
  // None of these command lines may run a handler, since help and the version line are printed
  // instead.
  std::string Output(const std::vector<std::string>& argv) {
    auto root = NewTestTree(call_);
    std::ostringstream out;
    root->SetOut(out);
    Execute(*root, argv);
    EXPECT_EQ(call_.command, nullptr) << "a handler ran";
    return out.str();
  }

  // Gives the help of the command at `path`, printed directly so that Execute's output can be
  // compared with it. The stream is cleared after the version line, and each name is looked up
  // with FindChild from the root.
  std::string HelpOf(const std::vector<std::string>& path) {
    auto root = NewTestTree(call_);
    std::ostringstream out;
    root->SetOut(out);
    // Without this run the "help" and "completion" commands would not exist, and their help and
    // the root's list of commands would differ.
    Execute(*root, {"--version"});  // adds the generated commands
    out.str("");
    Command* command = root.get();
    for (const std::string& name : path) command = command->FindChild(name);
    command->PrintHelp(out);
    return out.str();
  }

  // Shared by both helpers. It stays empty as long as no handler runs.
  HandlerCall call_;
};

TEST_F(OutputTest, VersionFlagPrintsTheVersionLine) {
  // The version is printed by the root alone. The shorthand works, and so does an explicit true
  // value, since --version is a bool flag.
  EXPECT_EQ(Output({"--version"}), "app version 1.2.3\n");
  EXPECT_EQ(Output({"-v"}), "app version 1.2.3\n");
  EXPECT_EQ(Output({"--version=true"}), "app version 1.2.3\n");
}

TEST_F(OutputTest, HelpIsShownOnRequestAndForCommandsWithoutHandler) {
  const std::string rootHelp = HelpOf({});
  // The root has no handler, so an empty command line prints its help.
  EXPECT_EQ(Output({}), rootHelp);
  EXPECT_EQ(Output({"--help"}), rootHelp);
  EXPECT_EQ(Output({"-h"}), rootHelp);
  EXPECT_EQ(Output({"help"}), rootHelp);
  // A word after "--" is an argument, not a command, so the handler-less root prints its help
  // instead of reporting an unknown command.
  EXPECT_EQ(Output({"--", "frobnicate"}), rootHelp);
  EXPECT_EQ(Output({"-hv"}), rootHelp);  // help wins over the version

  const std::string setHelp = HelpOf({"secrets", "set"});
  EXPECT_EQ(Output({"secrets", "set", "--help"}), setHelp);
  EXPECT_EQ(Output({"secrets", "set", "-h", "a", "b", "c"}), setHelp);  // before the argument count
  // -h before the command path is still applied to "set", because flag words are skipped while the
  // path is searched.
  EXPECT_EQ(Output({"-h", "secrets", "set"}), setHelp);
  EXPECT_EQ(Output({"help", "secrets", "set"}), setHelp);

  // The generated commands follow the same rules: "completion" without a shell prints its help,
  // and "help help" shows the help of "help".
  EXPECT_EQ(Output({"completion"}), HelpOf({"completion"}));
  EXPECT_EQ(Output({"help", "help"}), HelpOf({"help"}));
}

// An unknown topic prints one message and then only the root's usage, without its description.
// Each topic word is shown in backticks, and a word that itself contains a backtick is shown in
// double quotes.
TEST_F(OutputTest, HelpOfAnUnknownTopicShowsTheRootUsage) {
  auto root = NewTestTree(call_);
  std::ostringstream usage;
  root->SetOut(usage);
  // Adds the generated commands so that the usage matches the one Execute prints.
  Execute(*root, {"--version"});
  usage.str("");
  root->PrintUsage(usage);
  EXPECT_EQ(Output({"help", "frob", "x`y"}), "Unknown help topic [`frob` \"x`y\"]\n" + usage.str());
}

}  // namespace
}  // namespace vorn::cmdline
