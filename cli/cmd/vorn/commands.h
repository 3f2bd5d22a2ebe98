#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/cmdline/command.h"

namespace vorn::cmd {

using cmdline::Command;
using Args = std::vector<std::string>;

// Constructors of the root's commands; a group's constructor builds its children as well.
std::unique_ptr<Command> NewLoginCommand();
std::unique_ptr<Command> NewInitCommand();
std::unique_ptr<Command> NewSecretsCommand();
std::unique_ptr<Command> NewConfigsCommand();
std::unique_ptr<Command> NewStagesCommand();
std::unique_ptr<Command> NewRunCommand();
std::unique_ptr<Command> NewFetchCommand();
std::unique_ptr<Command> NewNamespacesCommand();
std::unique_ptr<Command> NewUpgradeCommand();

// The whole tree, as main runs it.
std::unique_ptr<Command> NewRootCommand();

// The handler of every command group: help without a subcommand, an error with suggestions for an unknown one.
void RejectUnknownSubcommand(Command& group, const Args& args);

// Help texts shared by several commands.
inline constexpr const char* kEnvFlagHelp =
    "environment (default: $VORN_ENV, vorn.yaml defaultEnv, 'local' if declared, or first declared stage)";
inline constexpr const char* kJSONFlagHelp = "output JSON";

}  // namespace vorn::cmd
