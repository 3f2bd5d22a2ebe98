/*
 * Runs a command line against a command tree. Execute adds the generated help and completion
 * children, resolves the words with FindCommand and parses the resolved command's flags. It then
 * prints the version, prints help or runs the handler. An unknown command word throws an Error
 * that lists suggestions from the root. The help command resolves its arguments the same way and
 * prints the help of the command they name, or the root usage if they name none.
 */
#include "internal/cmdline/execute.h"

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "internal/cmdline/completion.h"
#include "internal/cmdline/parser.h"
#include "internal/util/error.h"
#include "internal/util/text.h"

namespace vorn::cmdline {

namespace {

Error UnknownCommandError(const Command& root, const std::string& word) {
  std::string text = "unknown command " + util::Quote(word) + " for " + util::Quote(root.CommandPath());
  // Suggestions always come from the root's children, and the heading is left out when none match.
  const std::vector<std::string> suggestions = root.SuggestionsFor(word);
  if (!suggestions.empty()) {
    text += "\n\nDid you mean this?\n";
    for (const std::string& name : suggestions) text += "\t" + name + "\n";
  }
  return Error(text);
}

// Whether `text` may be shown in back quotes: printable text without back quotes.
bool CanBackquote(std::string_view text) {
  while (!text.empty()) {
    const util::Rune rune = util::DecodeRune(text);
    // An invalid decode of size 1 refuses the whole text.
    if (rune.value == util::kInvalidRune && rune.size == 1) return false;
    if (rune.value == '`' || rune.value == 0x7F || rune.value == 0xFEFF || (rune.value < ' ' && rune.value != '\t')) {
      return false;
    }
    text.remove_prefix(rune.size);
  }
  return true;
}

// The words in back quotes, blank-separated, in brackets: [`a` `b`].
std::string BackquotedList(const std::vector<std::string>& words) {
  std::string list = "[";
  for (const std::string& word : words) {
    // Until the first word is added, list holds only the bracket, so every later word gets a
    // blank: se and get give [`se` `get`].
    if (list.size() > 1) list += ' ';
    // A word that fails CanBackquote, such as a`b, is written with util::Quote instead.
    list += CanBackquote(word) ? "`" + word + "`" : util::Quote(word);
  }
  return list + "]";
}

std::unique_ptr<Command> NewHelpCommand(std::string_view program) {
  auto help = std::make_unique<Command>("help [command]", "Help about any command");
  help->SetLong("Help shows the help of any command.\nType " + std::string(program) +
                " help [path to command] for all the details.");
  help->SetHandler([](Command& self, const std::vector<std::string>& args) {
    // The parent is taken as the root, which matches where AddGeneratedCommands puts help.
    Command& root = *self.Parent();
    const Invocation topic = FindCommand(root, args);
    // An unknown topic prints a message and the root usage rather than throwing.
    if (UnknownCommandWord(topic)) {
      self.Out() << "Unknown help topic " << BackquotedList(args) << "\n";
      root.PrintUsage(self.Out());
      return;
    }
    topic.command->PrintHelp(self.Out());
  });
  return help;
}

void AddGeneratedCommands(Command& root) {
  // A root without children gets neither generated child.
  if (!root.HasChildren()) return;
  const std::string program(root.Name());
  // A child the program already defines under either name is kept. The check also stops a repeated
  // Execute from adding one twice. Factories run only when a child is looked up or listed.
  if (root.FindChild("help") == nullptr) root.AddLazily("help", [program] { return NewHelpCommand(program); });
  if (root.FindChild("completion") == nullptr) {
    root.AddLazily("completion", [program] { return NewCompletionCommand(program); });
  }
}

}  // namespace

void Execute(Command& root, const std::vector<std::string>& args) {
  AddGeneratedCommands(root);
  const Invocation invocation = FindCommand(root, args);
  if (const auto word = UnknownCommandWord(invocation)) throw UnknownCommandError(root, *word);

  Command& command = *invocation.command;
  // Parsing against the resolved command applies its own and inherited flags. What remains are the
  // positional arguments.
  const std::vector<std::string> positional = ParseFlags(command, invocation.words);
  // --version counts only on a command with a version string, and --help takes precedence over it.
  if (!command.Version().empty() && command.BoolFlag("version") && !command.BoolFlag("help")) {
    command.Out() << command.Name() << " version " << command.Version() << "\n";
  } else if (command.BoolFlag("help") || !command.HasHandler()) {
    command.PrintHelp(command.Out());
  } else {
    command.Run(positional);
  }
}

}  // namespace vorn::cmdline
