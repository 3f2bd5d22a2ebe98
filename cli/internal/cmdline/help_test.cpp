/*
 * Checks the exact help layout. Most tests use the test tree through Execute, where --help or a
 * command without a handler prints the help. The last test calls PrintHelp directly on a tree
 * built in place, to show how long names widen the columns.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "internal/cmdline/execute.h"
#include "internal/cmdline/test_tree.h"

namespace vorn::cmdline {
namespace {

// Gives everything Execute printed for `argv`.
std::string HelpText(const std::vector<std::string>& argv) {
  HandlerCall call;
  auto root = NewTestTree(call);
  std::ostringstream out;
  root->SetOut(out);
  Execute(*root, argv);
  return out.str();
}

// The root has no handler, so there is no "[flags]" usage line. The generated "completion" and
// "help" commands are sorted in with the others, and --version appears on the root only.
TEST(HelpTest, RootListsCommandsSortedWithTheGeneratedOnes) {
  EXPECT_EQ(HelpText({}),
            "An app.\n"
            "\n"
            "It keeps secrets.\n"
            "\n"
            "Usage:\n"
            "  app [command]\n"
            "\n"
            "Available Commands:\n"
            "  completion  Generate the autocompletion script for the specified shell\n"
            "  fetch       fetch things\n"
            "  help        Help about any command\n"
            "  init        create things\n"
            "  run         run a command\n"
            "  secrets     manage secrets\n"
            "\n"
            "Flags:\n"
            "  -h, --help      help for app\n"
            "  -v, --version   version for app\n"
            "\n"
            "Use \"app [command] --help\" for more information about a command.\n");
}

// A group with a handler shows both usage lines. Its own persistent flags are listed under Flags
// here and under Global Flags in its children.
TEST(HelpTest, GroupShowsBothUsageLinesAndItsOwnPersistentFlags) {
  EXPECT_EQ(HelpText({"secrets", "--help"}),
            "manage secrets\n"
            "\n"
            "Usage:\n"
            "  app secrets [flags]\n"
            "  app secrets [command]\n"
            "\n"
            "Available Commands:\n"
            "  get         print a secret\n"
            "  list        list secrets\n"
            "  set         set a secret (don't use VALUE)\n"
            "\n"
            "Flags:\n"
            "  -e, --env string         environment\n"
            "  -h, --help               help for secrets\n"
            "  -n, --namespace string   namespace name\n"
            "\n"
            "Use \"app secrets [command] --help\" for more information about a command.\n");
}

// A leaf has no [command] line and no trailing "Use ..." hint, and inherited flags form a
// separate, separately aligned section.
TEST(HelpTest, LeafShowsInheritedFlagsAsGlobal) {
  EXPECT_EQ(HelpText({"secrets", "set", "-h"}),
            "set a secret (don't use VALUE)\n"
            "\n"
            "Usage:\n"
            "  app secrets set <NAME> [VALUE] [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help    help for set\n"
            "      --stdin   read value from stdin\n"
            "\n"
            "Global Flags:\n"
            "  -e, --env string         environment\n"
            "  -n, --namespace string   namespace name\n");
}

// Only non-empty defaults are shown, in double quotes.
TEST(HelpTest, NonEmptyDefaultsAreShownQuoted) {
  EXPECT_EQ(HelpText({"init", "-h"}),
            "create things\n"
            "\n"
            "Usage:\n"
            "  app init [flags]\n"
            "\n"
            "Flags:\n"
            "      --env string   default environment (default \"local\")\n"
            "  -h, --help         help for init\n");
}

TEST(HelpTest, LongNamesWidenTheColumnsAndMultiLineUsagesStayAligned) {
  auto root = std::make_unique<Command>("tool", "a tool");
  auto& child = root->Add(std::make_unique<Command>("a-rather-long-name [x]", "does things"));
  child.AddStringFlag("mode", 'm', "", "first line\nsecond line");
  child.SetHandler([](Command&, const std::vector<std::string>&) {});
  root->Add(std::make_unique<Command>("b", "does nothing"));  // neither handler nor children: not listed

  std::ostringstream rootHelp;
  root->PrintHelp(rootHelp);
  // The help flag is listed even though Execute never ran. The listed name stops before " [x]",
  // and the longest name gets just the one separating space.
  EXPECT_EQ(rootHelp.str(),
            "a tool\n"
            "\n"
            "Usage:\n"
            "  tool [command]\n"
            "\n"
            "Available Commands:\n"
            "  a-rather-long-name does things\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for tool\n"
            "\n"
            "Use \"tool [command] --help\" for more information about a command.\n");

  std::ostringstream childHelp;
  child.PrintHelp(childHelp);
  // The usage line keeps " [x]". "  -m, --mode string" is 19 characters, so usages start at column
  // 22, and the second line of the mode usage is indented to it.
  EXPECT_EQ(childHelp.str(),
            "does things\n"
            "\n"
            "Usage:\n"
            "  tool a-rather-long-name [x] [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help          help for a-rather-long-name\n"
            "  -m, --mode string   first line\n"
            "                      second line\n");
}

}  // namespace
}  // namespace vorn::cmdline
