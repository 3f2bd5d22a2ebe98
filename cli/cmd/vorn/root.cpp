/*
 * Builds the top-level vorn command: its short and long help, its version, and the nine
 * subcommands.
 */
#include "build_config.h"
#include "cmd/vorn/commands.h"

namespace vorn::cmd {

namespace {

// Shown by the root's help.
constexpr const char* kRootLong =
    "centralized secret management.\n"
    "\n"
    "First-time setup:\n"
    "  vorn login                                  # one-time SSO via browser\n"
    "  vorn init --project <slug> --env local      # writes vorn.yaml\n"
    "\n"
    "Day-to-day:\n"
    "  vorn run -- <cmd>                           # inject secrets, run cmd\n"
    "  vorn secrets list                           # show keys/versions in current scope\n"
    "  vorn secrets set <NAME> --stdin             # paste then Ctrl-D\n"
    "\n"
    "In CI / GCP, use `vorn run --once --project <slug> --config <env> -- <cmd>`.";

}  // namespace

std::unique_ptr<Command> NewRootCommand() {
  auto root = std::make_unique<Command>("vorn", "centralized secret management");
  root->SetLong(kRootLong);
  // The version string comes from the build configuration, not from the source.
  root->SetVersion(build::kVersion);
  // Built when looked up: a run builds its own command only.
  root->AddLazily("login", NewLoginCommand);
  root->AddLazily("init", NewInitCommand);
  root->AddLazily("secrets", NewSecretsCommand);
  root->AddLazily("configs", NewConfigsCommand);
  root->AddLazily("stages", NewStagesCommand);
  root->AddLazily("run", NewRunCommand);
  root->AddLazily("fetch", NewFetchCommand);
  root->AddLazily("namespaces", NewNamespacesCommand);
  root->AddLazily("upgrade", NewUpgradeCommand);
  // Only the subcommand that a run looks up is ever built.
  return root;
}

}  // namespace vorn::cmd
