#include "cmd/vorn/commands.h"
#include "cmd/vorn/jsonout.h"
#include "cmd/vorn/output.h"
#include "cmd/vorn/scope.h"
#include "internal/util/error.h"

namespace vorn::cmd {

namespace {

// The scope as the list header shows it: project/env, or project/env/ns.
std::string headerScope(const std::string& project, const std::string& env, const std::string& ns) {
  return project + "/" + env + (ns.empty() ? "" : "/" + ns);
}

// The scope as the set and rm confirmations show it after "project/": env, or ns.env.
std::string confirmationScope(const std::string& env, const std::string& ns) {
  return ns.empty() ? env : ns + "." + env;
}

// The scope flags of a secrets command: `ns` is null unless --namespace was set on the command line.
struct ScopeFlags {
  std::string env;
  const std::string* ns = nullptr;
};

ScopeFlags scopeFlags(const Command& cmd) {
  const cmdline::Flag* ns = cmd.LookupFlag("namespace");
  return ScopeFlags{cmd.StringFlag("env"), ns != nullptr && ns->Changed() ? &ns->Value() : nullptr};
}

void secretsList(const ScopeFlags& scope, bool json) {
  ctxArgs ctx = loadCtx(scope.env, scope.ns);
  const std::vector<client::Secret> secrets = ctx.client.ListSecrets(ctx.project, ctx.env, ctx.ns);
  if (json) {
    fprintJSON(stdout, secretsListPayload(ctx.project, ctx.env, ctx.ns, secrets));
    return;
  }
  Report("# " + headerScope(ctx.project, ctx.env, ctx.ns) + "\n");
  if (secrets.empty()) {
    Report("(no secrets)\n");
    return;
  }
  std::string lines;
  for (const client::Secret& s : secrets) lines += s.Name + "\tv" + std::to_string(s.Version) + "\n";
  WriteOut(stdout, lines);
}

void secretsGet(const ScopeFlags& scope, const std::string& name, bool json) {
  ctxArgs ctx = loadCtx(scope.env, scope.ns);
  const std::string value = ctx.client.GetSecret(ctx.project, ctx.env, ctx.ns, name);
  if (json) {
    fprintJSON(stdout, secretGetPayload(ctx.project, ctx.env, ctx.ns, name, value), OnTerminal::kExact);
  } else {
    WriteOut(stdout, value + "\n", OnTerminal::kExact);
  }
}

std::string readStdin() {
  std::string data;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) data.append(buffer, n);
  if (std::ferror(stdin)) throw SystemError("read", "/dev/stdin", errno);
  return data;
}

void secretsSet(const ScopeFlags& scope, const std::vector<std::string>& args, bool fromStdin) {
  if (!fromStdin && args.size() > 1) {
    Report("warning: VALUE on the command line is recorded in shell history. Prefer --stdin (e.g. `vorn secrets set "
           "NAME --stdin <<< $VAL`).\n");
  }
  ctxArgs ctx = loadCtx(scope.env, scope.ns);
  std::string value;
  if (fromStdin) {
    value = readStdin();
  } else if (args.size() > 1) {
    value = args[1];
  } else {
    throw Error("provide VALUE or --stdin");
  }
  ctx.client.SetSecret(ctx.project, ctx.env, ctx.ns, args[0], value);
  Report("set " + args[0] + " in " + ctx.project + "/" + confirmationScope(ctx.env, ctx.ns) + "\n");
}

void secretsRm(const ScopeFlags& scope, const std::string& name) {
  ctxArgs ctx = loadCtx(scope.env, scope.ns);
  ctx.client.DeleteSecret(ctx.project, ctx.env, ctx.ns, name);
  Report("removed " + name + " from " + ctx.project + "/" + confirmationScope(ctx.env, ctx.ns) + "\n");
}

}  // namespace

std::unique_ptr<Command> newSecretsCmd() {
  auto group = std::make_unique<Command>("secrets", "manage secrets for the current project/env");
  group->AddStringFlag("env", 'e', "", kEnvFlagHelp, cmdline::Scope::Persistent);
  group->AddStringFlag("namespace", 'n', "",
                       "namespace name (override cwd-based resolution; pass empty string for root scope)",
                       cmdline::Scope::Persistent);
  group->SetHandler(rejectUnknownSubcommand);

  Command& list = group->Add(std::make_unique<Command>("list", "list secret names + versions"));
  list.AddBoolFlag("json", '\0', kJSONFlagHelp);
  list.SetHandler([](Command& cmd, const Args&) { secretsList(scopeFlags(cmd), cmd.BoolFlag("json")); });

  Command& get = group->Add(std::make_unique<Command>("get <NAME>", "print the value of a secret"));
  get.AddBoolFlag("json", '\0', kJSONFlagHelp);
  get.SetArgs(cmdline::ExactArgs(1));
  get.SetHandler([](Command& cmd, const Args& args) { secretsGet(scopeFlags(cmd), args[0], cmd.BoolFlag("json")); });

  Command& set = group->Add(
      std::make_unique<Command>("set <NAME> [VALUE]", "set a secret (use --stdin to avoid shell history)"));
  set.AddBoolFlag("stdin", '\0', "read value from stdin");
  set.SetArgs(cmdline::RangeArgs(1, 2));
  set.SetHandler([](Command& cmd, const Args& args) { secretsSet(scopeFlags(cmd), args, cmd.BoolFlag("stdin")); });

  Command& rm = group->Add(std::make_unique<Command>("rm <NAME>", "delete a secret (tombstone)"));
  rm.SetArgs(cmdline::ExactArgs(1));
  rm.SetHandler([](Command& cmd, const Args& args) { secretsRm(scopeFlags(cmd), args[0]); });
  return group;
}

}  // namespace vorn::cmd
