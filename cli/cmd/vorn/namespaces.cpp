
/*
 * Implements the namespaces list, add and rm subcommands. Each handler first calls
 * LoadProjectClient for the repo's project and a client, then makes one or two service calls and
 * writes the result to standard output. Only rm needs two calls: it lists the namespaces to turn
 * the name into an ID, then deletes by that ID.
 */
#include "cmd/vorn/commands.h"
#include "cmd/vorn/jsonout.h"
#include "cmd/vorn/output.h"
#include "cmd/vorn/scope.h"
#include "internal/util/text.h"

namespace vorn::cmd {

namespace {

void NamespacesList(bool json) {
  auto [project, client] = LoadProjectClient();
  const std::vector<client::Namespace> namespaces = client.ListNamespaces(project);
  if (json) {
    WriteJSON(stdout, NamespacesJSON(namespaces));
    return;
  }
  std::string lines;
  for (const client::Namespace& n : namespaces) lines += n.Name + "\t" + n.PathGlob + "\n";
  // One name<TAB>glob line per namespace; an empty list prints a placeholder instead of nothing.
  WriteOut(stdout, namespaces.empty() ? "(no namespaces)\n" : lines);
}

void NamespacesAdd(const std::string& name, const std::string& pathFlag) {
  auto [project, client] = LoadProjectClient();
  const std::string glob = pathFlag.empty() ? name + "/**" : pathFlag;
  const client::Namespace created = client.CreateNamespace(project, name, glob);
  // Prints the name and glob the service returned, which is what was actually stored.
  WriteOut(stdout, "registered " + created.Name + " -> " + created.PathGlob + "\n");
}

void NamespacesRm(const std::string& name) {
  auto [project, client] = LoadProjectClient();
  std::string id;
  // The first namespace with a matching name wins; if none matches, id stays empty and no delete
  // request is made.
  for (const client::Namespace& n : client.ListNamespaces(project)) {
    if (n.Name == name) {
      id = n.ID;
      break;
    }
  }
  if (id.empty()) throw Error("no namespace named " + util::Quote(name));
  client.DeleteNamespace(project, id);
  WriteOut(stdout, "removed " + name + "\n");
}

}  // namespace

std::unique_ptr<Command> NewNamespacesCommand() {
  auto group = std::make_unique<Command>("namespaces", "manage namespaces for the current project");
  // The bare group runs no action of its own; any word after it that is not list, add or rm is an
  // error.
  group->SetHandler(RejectUnknownSubcommand);

  Command& list = group->Add(std::make_unique<Command>("list", "list namespaces registered for this project"));
  list.AddBoolFlag("json", '\0', kJSONFlagHelp);
  list.SetHandler([](Command& cmd, const Args&) { NamespacesList(cmd.BoolFlag("json")); });

  Command& add =
      group->Add(std::make_unique<Command>("add <name>", "register a new namespace (default path glob is <name>/**)"));
  add.AddStringFlag("path", '\0', "", "path glob (default: <name>/**)");
  // The name is positional and exactly one is required; add takes no default for it.
  add.SetArgs(cmdline::ExactArgs(1));
  add.SetHandler([](Command& cmd, const Args& args) { NamespacesAdd(args[0], cmd.StringFlag("path")); });

  Command& rm = group->Add(std::make_unique<Command>("rm <name>", "remove a namespace by name"));
  rm.SetArgs(cmdline::ExactArgs(1));
  rm.SetHandler([](Command&, const Args& args) { NamespacesRm(args[0]); });
  return group;
}

}  // namespace vorn::cmd
