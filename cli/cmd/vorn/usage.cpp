/*
 * Handles a command group with no matching subcommand. With no arguments it prints the group's
 * help. Otherwise it throws an Error that names the unknown word and the group, lists any
 * suggestions and points to --help.
 */
#include "cmd/vorn/commands.h"
#include "internal/util/error.h"
#include "internal/util/text.h"

namespace vorn::cmd {

void RejectUnknownSubcommand(Command& group, const Args& args) {
  if (args.empty()) {
    group.PrintHelp(group.Out());
    return;
  }
  std::string message = "unknown subcommand " + util::Quote(args[0]) + " for " + util::Quote(group.CommandPath());
  const std::vector<std::string> suggestions = group.SuggestionsFor(args[0]);
  if (!suggestions.empty()) {
    message += "\n\nDid you mean this?";
    for (const std::string& name : suggestions) message += "\n\t" + name;
  }
  message += "\n\nRun '" + group.CommandPath() + " --help' for usage.";
  throw Error(message);
}

}  // namespace vorn::cmd
