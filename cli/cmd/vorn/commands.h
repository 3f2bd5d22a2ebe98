#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/cmdline/command.h"

namespace vorn::cmd {

using cmdline::Command;
using Args = std::vector<std::string>;

// Constructors of the root's commands; a group's constructor builds its children as well.
std::unique_ptr<Command> newLoginCmd();
std::unique_ptr<Command> newInitCmd();
std::unique_ptr<Command> newSecretsCmd();
std::unique_ptr<Command> newConfigsCmd();
std::unique_ptr<Command> newStagesCmd();
std::unique_ptr<Command> newRunCmd();
std::unique_ptr<Command> newFetchCmd();
std::unique_ptr<Command> newNamespacesCmd();
std::unique_ptr<Command> newUpgradeCmd();

// The whole tree, as main runs it.
std::unique_ptr<Command> newRootCmd();

// The handler of every command group: help without a subcommand, an error with suggestions for an unknown one.
void rejectUnknownSubcommand(Command& group, const Args& args);

// Help texts shared by several commands.
inline constexpr const char* kEnvFlagHelp =
    "environment (default: $VORN_ENV, vorn.yaml defaultEnv, 'local' if declared, or first declared stage)";
inline constexpr const char* kJSONFlagHelp = "output JSON";

}  // namespace vorn::cmd
