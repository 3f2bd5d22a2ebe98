/*
 * Tests of Command: how names and paths come from use lines, which children are suggested for a
 * mistyped word, when lazily added children are built, and how flags are inherited, shadowed or
 * refused. Most cases use the NewTestTree tree, whose root is app. They call Execute where the
 * generated help and completion children are needed.
 */
#include "internal/cmdline/command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "internal/cmdline/execute.h"
#include "internal/cmdline/test_tree.h"

namespace vorn::cmdline {
namespace {

using Names = std::vector<std::string>;

TEST(CommandTest, NamesAndPathsComeFromTheUseLines) {
  HandlerCall call;
  auto root = NewTestTree(call);
  Command& set = *root->FindChild("secrets")->FindChild("set");
  EXPECT_EQ(set.Name(), "set");
  EXPECT_EQ(set.CommandPath(), "app secrets set");
  // Name is the first word of the use line, while UseLine puts the whole command path before the
  // argument words and [flags].
  EXPECT_EQ(set.UseLine(), "app secrets set <NAME> [VALUE] [flags]");
  EXPECT_EQ(root->UseLine(), "app [flags]");
  EXPECT_EQ(root->FindChild("nope"), nullptr);
}

TEST(CommandTest, SuggestionsByEditDistanceOrPrefixInRegistrationOrder) {
  auto group = std::make_unique<Command>("vorn namespaces", "group");
  for (const char* name : {"list", "add", "rm", "last"}) {
    // The empty handler makes each child runnable, because a child with neither handler nor
    // children is never suggested.
    group->Add(std::make_unique<Command>(name, "child")).SetHandler([](Command&, const std::vector<std::string>&) {});
  }
  group->Add(std::make_unique<Command>("lost", "neither handler nor children"));
  // Results keep registration order, not distance order. For l, list and last match as prefixes
  // and rm is two edits away, which gives list, rm, last. add needs three edits and is left out.
  const std::vector<std::pair<std::string, Names>> cases = {
      {"lis", {"list", "last"}},  // prefix of list, distance 2 to last
      {"LIS", {"list", "last"}},  // case is ignored
      {"lsit", {"list", "last"}},
      {"ad", {"add", "rm"}},  // distance 2 to rm
      {"remove", {}},
      {"xyzzy", {}},
      {"l", {"list", "rm", "last"}},        // not lost: it leads nowhere
      {"", {"list", "add", "rm", "last"}},  // the empty word is a prefix of everything
  };
  for (const auto& [word, expected] : cases) EXPECT_EQ(group->SuggestionsFor(word), expected) << word;
}

TEST(CommandTest, TheHelpCommandIsListedButNeverSuggested) {
  HandlerCall call;
  auto root = NewTestTree(call);
  std::ostringstream out;
  root->SetOut(out);
  // Besides printing help into out, Execute registers help and completion as lazy children.
  Execute(*root, {"--help"});  // adds help and completion
  EXPECT_EQ(root->SuggestionsFor("hel"), Names{});
  EXPECT_EQ(root->SuggestionsFor("comp"), Names{"completion"});
  Names listed;
  for (const Command* child : root->ListedChildren()) listed.emplace_back(child->Name());
  // ListedChildren is sorted by name and includes help, which SuggestionsFor never offers.
  EXPECT_EQ(listed, (Names{"completion", "fetch", "help", "init", "run", "secrets"}));
}

TEST(CommandTest, ALazyChildIsBuiltWhenLookedUpOrListed) {
  auto root = std::make_unique<Command>("app", "app");
  Names built;
  for (const char* name : {"alpha", "beta"}) {
    root->AddLazily(name, [&built, name] {
      built.emplace_back(name);
      auto child = std::make_unique<Command>(name, "child");
      child->SetHandler([](Command&, const std::vector<std::string>&) {});
      return child;
    });
  }
  std::ostringstream out;
  root->SetOut(out);
  Execute(*root, {"beta"});  // also adds help and completion
  // Resolving beta runs only beta's factory. alpha is built later, when ListedChildren needs it,
  // so built ends as beta, alpha.
  EXPECT_EQ(built, Names{"beta"});
  EXPECT_EQ(root->FindChild("beta")->CommandPath(), "app beta");
  Names listed;
  for (const Command* child : root->ListedChildren()) listed.emplace_back(child->Name());
  EXPECT_EQ(listed, (Names{"alpha", "beta", "completion", "help"}));
  EXPECT_EQ(built, (Names{"beta", "alpha"}));

  root->AddLazily("gamma", [] { return std::make_unique<Command>("delta", "built under another name"); });
  // A factory must return a command with the name it was registered under. gamma yields delta, so
  // the lookup throws.
  EXPECT_THROW(root->FindChild("gamma"), std::logic_error);
}

TEST(CommandTest, OwnFlagsShadowInheritedOnes) {
  auto root = std::make_unique<Command>("app", "app");
  root->AddStringFlag("env", 'e', "root", "root env", Scope::Persistent);
  root->AddStringFlag("local-only", 'l', "", "not inherited");
  auto& child = root->Add(std::make_unique<Command>("child", "child"));
  child.AddBoolFlag("env", 'x', "own env");
  EXPECT_TRUE(child.LookupFlag("env")->IsBool());
  EXPECT_EQ(child.LookupFlag("local-only"), nullptr);
  EXPECT_EQ(child.LookupShorthand('l'), nullptr);
  // The child's own flag shadows env only by long name and uses x, so e still resolves to the
  // persistent parent flag.
  EXPECT_EQ(child.LookupShorthand('e')->Usage(), "root env");  // the letter is still the parent's
  // The one persistent flag is shadowed by name, so nothing is left to inherit.
  EXPECT_TRUE(child.InheritedFlags().empty());
}

TEST(CommandTest, DeclaringAFlagTwiceIsAProgrammingError) {
  Command command("c", "c");
  command.AddStringFlag("env", 'e', "", "env");
  EXPECT_THROW(command.AddBoolFlag("env", '\0', "again"), std::logic_error);
  EXPECT_THROW(command.AddBoolFlag("exit", 'e', "same letter"), std::logic_error);
  // h is refused as the help flag's letter, although no flag here declared it.
  EXPECT_THROW(command.AddBoolFlag("hush", 'h', "the help letter"), std::logic_error);
}

}  // namespace
}  // namespace vorn::cmdline
