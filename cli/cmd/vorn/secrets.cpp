/*
 * Builds the secrets command group with list, get, set and rm subcommands, each a thin handler
 * that reads the persistent --env and --namespace flags, resolves the full scope through
 * LoadCommandScope and then makes one client call. Because scope resolution comes first, an
 * unknown namespace or a missing environment fails before any secret is read, written or deleted.
 * Data such as names, values and JSON goes to stdout through WriteOut and WriteJSON, while
 * headers, confirmations and warnings go through Report.
 */
#include "cmd/vorn/commands.h"
#include "cmd/vorn/jsonout.h"
#include "cmd/vorn/output.h"
#include "cmd/vorn/scope.h"
#include "internal/util/error.h"

namespace vorn::cmd {

namespace {

// The scope as the list header shows it: project/env, or project/env/ns.
std::string HeaderScope(const std::string& project, const std::string& env, const std::string& ns) {
  // ("app", "dev", "") gives "app/dev"; ("app", "dev", "api") gives "app/dev/api".
  return project + "/" + env + (ns.empty() ? "" : "/" + ns);
}

// The scope as the set and rm confirmations show it after "project/": env, or ns.env.
std::string ConfirmationScope(const std::string& env, const std::string& ns) {
  // ("dev", "api") gives "api.dev", the same <ns>.<env> form that SplitConfigName splits.
  return ns.empty() ? env : ns + "." + env;
}

// The scope flags of a secrets command: `ns` is null unless --namespace was set on the command line.
struct ScopeFlags {
  std::string env;
  // Points at the value the flag itself holds, so it is only valid while the Command that owns the
  // flag exists.
  const std::string* ns = nullptr;
};

ScopeFlags ScopeFlagsOf(const Command& cmd) {
  const cmdline::Flag* ns = cmd.LookupFlag("namespace");
  // Changed() tells an explicit --namespace "" (the root scope) apart from an absent flag, which
  // leaves the choice to cwd-based resolution.
  return ScopeFlags{cmd.StringFlag("env"), ns != nullptr && ns->Changed() ? &ns->Value() : nullptr};
}

void SecretsList(const ScopeFlags& scope, bool json) {
  CommandScope ctx = LoadCommandScope(scope.env, scope.ns);
  const std::vector<client::Secret> secrets = ctx.client.ListSecrets(ctx.project, ctx.env, ctx.ns);
  if (json) {
    WriteJSON(stdout, SecretsListPayload(ctx.project, ctx.env, ctx.ns, secrets));
    return;
  }
  Report("# " + HeaderScope(ctx.project, ctx.env, ctx.ns) + "\n");
  // Text output always prints the header that names the scope, even for an empty list; JSON output
  // skips both the header and the placeholder.
  if (secrets.empty()) {
    Report("(no secrets)\n");
    return;
  }
  std::string lines;
  // One tab-separated line per secret, such as "DB_URL\tv3", all written in a single call.
  for (const client::Secret& s : secrets) lines += s.Name + "\tv" + std::to_string(s.Version) + "\n";
  WriteOut(stdout, lines);
}

void SecretsGet(const ScopeFlags& scope, const std::string& name, bool json) {
  CommandScope ctx = LoadCommandScope(scope.env, scope.ns);
  const std::string value = ctx.client.GetSecret(ctx.project, ctx.env, ctx.ns, name);
  if (json) {
    WriteJSON(stdout, SecretGetPayload(ctx.project, ctx.env, ctx.ns, name, value), OnTerminal::kExact);
  } else {
    WriteOut(stdout, value + "\n", OnTerminal::kExact);
  }
}

std::string ReadStdin() {
  std::string data;
  // Reads in 64 KiB chunks until EOF and keeps the bytes unchanged, including a trailing newline
  // such as the one a here-string adds.
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) data.append(buffer, n);
  // fread returning 0 can mean either EOF or an error; ferror separates the two.
  if (std::ferror(stdin)) throw SystemError("read", "/dev/stdin", errno);
  return data;
}

void SecretsSet(const ScopeFlags& scope, const std::vector<std::string>& args, bool fromStdin) {
  // The warning is printed before the scope lookup, so it appears even when resolution then fails.
  if (!fromStdin && args.size() > 1) {
    Report(
        "warning: VALUE on the command line is recorded in shell history. Prefer --stdin (e.g. `vorn secrets set "
        "NAME --stdin <<< $VAL`).\n");
  }
  CommandScope ctx = LoadCommandScope(scope.env, scope.ns);
  std::string value;
  // --stdin takes precedence over a VALUE argument when both are given.
  if (fromStdin) {
    value = ReadStdin();
  } else if (args.size() > 1) {
    value = args[1];
  } else {
    // Reached only with a single argument and no --stdin, and only after the scope lookup has
    // already run; RangeArgs(1, 2) guarantees that args[0] exists.
    throw Error("provide VALUE or --stdin");
  }
  ctx.client.SetSecret(ctx.project, ctx.env, ctx.ns, args[0], value);
  Report("set " + args[0] + " in " + ctx.project + "/" + ConfirmationScope(ctx.env, ctx.ns) + "\n");
}

void SecretsRm(const ScopeFlags& scope, const std::string& name) {
  CommandScope ctx = LoadCommandScope(scope.env, scope.ns);
  ctx.client.DeleteSecret(ctx.project, ctx.env, ctx.ns, name);
  Report("removed " + name + " from " + ctx.project + "/" + ConfirmationScope(ctx.env, ctx.ns) + "\n");
}

}  // namespace

std::unique_ptr<Command> NewSecretsCommand() {
  auto group = std::make_unique<Command>("secrets", "manage secrets for the current project/env");
  // Both flags are persistent so that every subcommand accepts -e and -n, and ScopeFlagsOf reads
  // them from whichever subcommand runs.
  group->AddStringFlag("env", 'e', "", kEnvFlagHelp, cmdline::Scope::Persistent);
  group->AddStringFlag("namespace", 'n', "",
                       "namespace name (override cwd-based resolution; pass empty string for root scope)",
                       cmdline::Scope::Persistent);
  // Running the bare group, without a subcommand, goes to RejectUnknownSubcommand.
  group->SetHandler(RejectUnknownSubcommand);

  Command& list = group->Add(std::make_unique<Command>("list", "list secret names + versions"));
  list.AddBoolFlag("json", '\0', kJSONFlagHelp);
  list.SetHandler([](Command& cmd, const Args&) { SecretsList(ScopeFlagsOf(cmd), cmd.BoolFlag("json")); });

  Command& get = group->Add(std::make_unique<Command>("get <NAME>", "print the value of a secret"));
  get.AddBoolFlag("json", '\0', kJSONFlagHelp);
  get.SetArgs(cmdline::ExactArgs(1));
  get.SetHandler([](Command& cmd, const Args& args) { SecretsGet(ScopeFlagsOf(cmd), args[0], cmd.BoolFlag("json")); });

  Command& set =
      group->Add(std::make_unique<Command>("set <NAME> [VALUE]", "set a secret (use --stdin to avoid shell history)"));
  set.AddBoolFlag("stdin", '\0', "read value from stdin");
  // Accepts NAME and an optional VALUE.
  set.SetArgs(cmdline::RangeArgs(1, 2));
  set.SetHandler([](Command& cmd, const Args& args) { SecretsSet(ScopeFlagsOf(cmd), args, cmd.BoolFlag("stdin")); });

  Command& rm = group->Add(std::make_unique<Command>("rm <NAME>", "delete a secret (tombstone)"));
  rm.SetArgs(cmdline::ExactArgs(1));
  rm.SetHandler([](Command& cmd, const Args& args) { SecretsRm(ScopeFlagsOf(cmd), args[0]); });
  return group;
}

}  // namespace vorn::cmd
