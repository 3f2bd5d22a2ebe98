#pragma once

#include <deque>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cmdline/flag.h"

namespace vorn::cmdline {

class Command;

// Checks the positional arguments of a command before its handler runs; throws vorn::Error.
using ArgRule = std::function<void(const Command& command, const std::vector<std::string>& args)>;

// "unknown command <argument> for <command>", both quoted, for any argument.
ArgRule NoArgs();
// "accepts <n> arg(s), received <count>" unless there are exactly `n`.
ArgRule ExactArgs(int n);
// "requires at least <n> arg(s), only received <count>" when there are fewer than `n`.
ArgRule MinimumNArgs(int n);
// "accepts between <min> and <max> arg(s), received <count>" outside [min, max].
ArgRule RangeArgs(int min, int max);

// One node of the command tree: what it is called, how it is described, which flags it takes and what it runs.
// A tree is declared once, executed once (see Execute) and then read by the running handler.
class Command {
 public:
  // Runs the command with its positional arguments; signals failure by throwing vorn::Error.
  using Handler = std::function<void(Command& command, const std::vector<std::string>& args)>;

  // `use` is the usage text shown after the parent's path ("set <NAME> [VALUE]"); its first word is the name.
  Command(std::string use, std::string summary);
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // ---- Declaration ----

  // Appends a child (children keep their registration order) and returns it.
  Command& Add(std::unique_ptr<Command> child);
  void SetLong(std::string text) { long_ = std::move(text); }
  // Without a rule the handler gets whatever words are left; a root with children then rejects unknown commands.
  void SetArgs(ArgRule rule) { argRule_ = std::move(rule); }
  void SetHandler(Handler handler) { handler_ = std::move(handler); }
  // Gives the root its version text and the --version/-v flag that prints it.
  void SetVersion(std::string version);
  void AddStringFlag(std::string name, char shorthand, std::string defaultValue, std::string usage,
                     Scope scope = Scope::Local);
  void AddBoolFlag(std::string name, char shorthand, std::string usage, Scope scope = Scope::Local);
  // A text flag that may be given more than once; StringListFlag has every value.
  void AddStringListFlag(std::string name, char shorthand, std::string usage, Scope scope = Scope::Local);

  // ---- Structure ----

  std::string_view Name() const;
  const std::string& Summary() const { return summary_; }
  const std::string& Version() const { return version_; }
  // The names from the root down to this command, e.g. "vorn secrets".
  std::string CommandPath() const;
  // The use text behind the parent's path, with " [flags]" appended, e.g. "vorn secrets get <NAME> [flags]".
  std::string UseLine() const;
  Command* Parent() const { return parent_; }
  const std::vector<std::unique_ptr<Command>>& Children() const { return children_; }
  // The child called `name`, or nullptr.
  Command* FindChild(std::string_view name) const;
  // The children that help lists and shells complete, sorted by name.
  std::vector<const Command*> ListedChildren() const;
  // Whether the command can be offered to users: it runs something or leads to something that does. The
  // generated help command is listed but never suggested.
  bool IsAvailable() const;
  bool HasAvailableChildren() const;
  bool HasHandler() const { return static_cast<bool>(handler_); }
  bool HasArgRule() const { return static_cast<bool>(argRule_); }
  // Names of the available children within edit distance 2 of `word` ignoring case, or starting with it; in
  // registration order.
  std::vector<std::string> SuggestionsFor(std::string_view word) const;

  // ---- Flags: the command's own, then the persistent flags of its parents (the nearest wins) ----

  const Flag* LookupFlag(std::string_view name) const;
  Flag* LookupFlag(std::string_view name);
  Flag* LookupShorthand(char letter);
  // Values of a declared flag; an undeclared name throws vorn::Error.
  const std::string& StringFlag(std::string_view name) const;
  bool BoolFlag(std::string_view name) const;
  const std::vector<std::string>& StringListFlag(std::string_view name) const;
  bool FlagChanged(std::string_view name) const;
  // The command's own flags, and the inherited ones it does not shadow, each sorted by name.
  std::vector<const Flag*> LocalFlags() const;
  std::vector<const Flag*> InheritedFlags() const;

  // ---- Running and output ----

  // Checks the argument rule, then calls the handler.
  void Run(const std::vector<std::string>& args);
  // Where the tree writes help, version and scripts: the stream set on the root, std::cout by default.
  std::ostream& Out() const;
  void SetOut(std::ostream& out) { out_ = &out; }
  // The description followed by the usage.
  void PrintHelp(std::ostream& out) const;
  // Usage lines, available commands and flags.
  void PrintUsage(std::ostream& out) const;

 private:
  const Flag& DeclaredFlag(std::string_view name) const;
  void AddFlag(Flag flag);

  std::string use_;
  std::string summary_;
  std::string long_;
  std::string version_;
  ArgRule argRule_;
  Handler handler_;
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  std::deque<Flag> flags_;  // a deque keeps flags in place as more are declared
  std::ostream* out_ = nullptr;
};

}  // namespace vorn::cmdline
