/*
 * Creates vorn.yaml in the working directory and links it to a project on the service. InitRepo
 * refuses an existing file or an empty --project, then creates the project; a 409 answer is
 * accepted as the project already being there. Only after that does it write the file,
 * exclusively. NewInitCommand passes its three string flags to InitRepo in the order of
 * InitOptions.
 */
#include <cerrno>

#include "cmd/vorn/commands.h"
#include "cmd/vorn/output.h"
#include "internal/client/client.h"
#include "internal/config/credentials.h"
#include "internal/config/repo.h"
#include "internal/util/files.h"
#include "internal/util/paths.h"

namespace vorn::cmd {

namespace {

struct InitOptions {
  std::string project, name, env;
};

void InitRepo(const InitOptions& options) {
  const std::string path = util::JoinPath(util::Getwd(), "vorn.yaml");
  if (util::Exists(path)) throw Error("vorn.yaml already exists");
  if (options.project.empty()) throw Error("--project is required");
  const std::string text = config::FormatRepoConfig(options.project, options.env);
  const config::Credentials creds = config::LoadCredentials();
  client::Client client(creds.APIURL, creds.AccessToken);
  try {
    // An empty --name falls back to the slug, so the display name is never sent empty.
    client.CreateProject(options.project, options.name.empty() ? options.project : options.name);
  } catch (const Error& e) {
    const auto* api = e.Find<client::APIError>();
    // Only a 409 conflict is tolerated; any other failure, including one that is not an APIError
    // at all, is rethrown prefixed with "create project".
    if (api == nullptr || api->Status() != 409) throw Error::Wrap("create project", e);
  }
  try {
    // The check above spares the service a project for nothing; this one, in the same step as the creation, keeps
    // a file that appeared meanwhile.
    util::CreateNewFile(path, text, 0644);
  } catch (const SystemError& e) {
    // Gives the same message as the early check above; any other system error is rethrown
    // unchanged.
    if (e.Errno() == EEXIST) throw Error("vorn.yaml already exists");
    throw;
  }
  WriteOut(stdout, "wrote " + path + "\nmanage namespaces with `vorn namespaces add <name>`.\n");
}

}  // namespace

std::unique_ptr<Command> NewInitCommand() {
  auto init = std::make_unique<Command>("init", "create vorn.yaml and link this repo to a project");
  init->AddStringFlag("project", '\0', "", "project slug (required)");
  init->AddStringFlag("name", '\0', "", "project display name (defaults to slug)");
  init->AddStringFlag("env", '\0', "local", "default environment for this repo; pass an empty string to omit");
  init->SetHandler([](Command& cmd, const Args&) {
    InitRepo({cmd.StringFlag("project"), cmd.StringFlag("name"), cmd.StringFlag("env")});
  });
  return init;
}

}  // namespace vorn::cmd
