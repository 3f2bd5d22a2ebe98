#include "build_config.h"
#include "cmd/vorn/commands.h"

namespace vorn::cmd {

namespace {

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
  root->SetVersion(build::kVersion);
  root->Add(NewLoginCommand());
  root->Add(NewInitCommand());
  root->Add(NewSecretsCommand());
  root->Add(NewConfigsCommand());
  root->Add(NewStagesCommand());
  root->Add(NewRunCommand());
  root->Add(NewFetchCommand());
  root->Add(NewNamespacesCommand());
  root->Add(NewUpgradeCommand());
  return root;
}

}  // namespace vorn::cmd
