/*
 * Defines the configs command group and its list subcommand. list reads the stored credentials and
 * the vorn.yaml found from the working directory, asks the API for the project's configs, and
 * prints them as JSON or as tab-separated env and namespace lines.
 */
#include "cmd/vorn/commands.h"
#include "cmd/vorn/jsonout.h"
#include "cmd/vorn/output.h"
#include "internal/client/client.h"
#include "internal/config/credentials.h"
#include "internal/config/repo.h"
#include "internal/util/paths.h"

namespace vorn::cmd {

namespace {

void ConfigsList(bool json) {
  const config::Credentials creds = config::LoadCredentials();
  const config::RepoConfig repo = config::FindRepoConfig(util::Getwd());
  client::Client client(creds.APIURL, creds.AccessToken);
  const std::vector<client::Config> configs = client.ListConfigs(repo.Project);
  if (json) {
    WriteJSON(stdout, ConfigsJSON(configs));
    return;
  }
  std::string lines;
  // A config with no namespace is the root scope and prints as (root); the text form leaves out
  // the config id.
  for (const client::Config& c : configs) lines += c.Env + "\t" + c.Namespace.value_or("(root)") + "\n";
  WriteOut(stdout, lines);
}

}  // namespace

std::unique_ptr<Command> NewConfigsCommand() {
  auto group = std::make_unique<Command>("configs", "manage configs for the current project");
  // Running configs with no subcommand reaches this handler, which shows help, or rejects an
  // unknown subcommand with suggestions.
  group->SetHandler(RejectUnknownSubcommand);
  Command& list = group->Add(std::make_unique<Command>("list", "list configs in the current project"));
  list.AddBoolFlag("json", '\0', kJSONFlagHelp);
  list.SetHandler([](Command& cmd, const Args&) { ConfigsList(cmd.BoolFlag("json")); });
  return group;
}

}  // namespace vorn::cmd
