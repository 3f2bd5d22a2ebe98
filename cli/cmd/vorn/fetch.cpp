/*
 * Implements vorn fetch, which resolves the secrets of a scope and writes them to standard output
 * or to files. RunFetch uses explicit mode when --project or --config is given: the scope comes
 * from the config name, access comes from ExplicitServiceAccess, and one scope is written, to
 * standard output unless --out is set. Otherwise automatic mode takes the project, env, namespace
 * and repository root from vorn.yaml and the working directory. At the repo root, with namespaces
 * registered and no -n, it fans out into the root .env plus one .env per namespace folder; in
 * every other case it writes a single file.
 */
#include <csignal>

#include "cmd/vorn/commands.h"
#include "cmd/vorn/output.h"
#include "cmd/vorn/render_warnings.h"
#include "cmd/vorn/scope.h"
#include "internal/config/repo.h"
#include "internal/ns/cache.h"
#include "internal/ns/resolver.h"
#include "internal/render/render.h"
#include "internal/util/env.h"
#include "internal/util/error.h"
#include "internal/util/files.h"
#include "internal/util/folder_in_root.h"
#include "internal/util/paths.h"
#include "internal/util/text.h"

namespace vorn::cmd {
namespace {

// Read and write for the owner only, since these files hold secret values.
constexpr mode_t kDotenvMode = 0600;
// Folders created for the fan-out can be read by everyone, but each .env inside uses kDotenvMode.
constexpr mode_t kFanOutFolderMode = 0755;

// Where the secrets of one scope go, and in which form.
struct Output {
  std::string path;  // "-" or "" is standard output
  render::Format format = render::Format::kDotenv;
  // Set where vorn chose the file inside the repository itself: it must stay there, so no link is written through
  // and no folder on the way may lead out. A path the user named is taken as it is.
  std::string repoRoot;
};

// One file of a fan-out.
struct Target {
  std::string nsName;  // empty: the root scope
  std::string path;
};

struct FetchOptions {
  std::string project, config, out, env, ns;
  render::Format format = render::Format::kDotenv;
  // These record whether the flag was given at all, because an empty value still has a meaning: an
  // explicit empty --out means standard output, and -n "" picks the root scope.
  bool outSet = false;
  bool nsSet = false;
};

void ReportWritten(size_t count, const std::string& path, const std::string& project, const std::string& env,
                   const std::string& ns) {
  Report("vorn: wrote " + std::to_string(count) + " secrets to " + path + " (" + project + " / " + env +
         NamespaceSuffix(ns) + ")\n");
}

void FetchSingle(client::Client& client, const std::string& project, const std::string& env, const std::string& ns,
                 const Output& out) {
  // Secrets are resolved before any file is touched, so a failed request writes nothing.
  const client::SecretMap secrets = client.Resolve(project, env, ns);
  const bool toStdout = out.path.empty() || out.path == "-";
  const render::Rendered rendered = RenderWithWarnings(toStdout ? "standard output" : out.path, out.format, secrets);
  if (toStdout) {
    WriteOut(stdout, rendered.text);
    return;
  }
  // An empty repoRoot means the user named the path, so it is written exactly as given.
  if (out.repoRoot.empty()) {
    util::WriteFile(out.path, rendered.text, kDotenvMode);
  } else {
    util::WriteFileInRoot(out.repoRoot, out.path, rendered.text, kDotenvMode);
  }
  // The reported count leaves out skipped secrets: 5 resolved with 1 skipped reports 4.
  ReportWritten(secrets.size() - rendered.skipped.size(), out.path, project, env, ns);
}

std::string ProjectFromRepo() {
  try {
    return config::FindRepoConfig(util::Getwd()).Project;
  } catch (const Error&) {
    return "";  // explicit mode only borrows the project when a readable vorn.yaml names one
  }
}

void RunFetchExplicit(const FetchOptions& options) {
  // Explicit mode needs --config; --project alone is not enough.
  if (options.config.empty()) {
    throw Error("--config is required (passed with --project, or alone when vorn.yaml is present)");
  }
  // Without --project, the project is read from vorn.yaml; any Error there becomes an empty
  // string, which the next line turns into its own message.
  std::string project = options.project.empty() ? ProjectFromRepo() : options.project;
  if (project.empty()) throw Error("--project is required (no vorn.yaml found to infer it from)");
  // For example, api.production gives namespace api and env production, and production alone gives
  // the root scope.
  const auto [ns, env] = SplitConfigName(options.config);

  const ServiceAccess access =
      ExplicitServiceAccess({true, "no VORN_TOKEN, no cached login, and metadata fetch failed"});
  client::Client client(access.apiURL, access.token);
  // repoRoot stays empty, so any --out path is the user's own; without --out the output goes to
  // standard output.
  FetchSingle(client, project, env, ns, {options.outSet ? options.out : "-", options.format, ""});
}

// Compares the absolute paths of the working directory and the repo root. Any error while
// resolving them counts as not being at the root, which turns the fan-out off.
bool IsRepoRoot(const std::string& repoRoot) {
  try {
    return util::AbsPath(util::Getwd()) == util::AbsPath(repoRoot);
  } catch (const Error&) {
    return false;
  }
}

void FetchFanOut(client::Client& client, const std::string& project, const std::string& env,
                 const std::string& repoRoot, const std::vector<client::Namespace>& namespaces) {
  // The root scope always comes first, as an empty namespace name, with its .env at the repo root.
  std::vector<Target> targets{{"", util::JoinPath(repoRoot, ".env")}};
  for (const client::Namespace& n : namespaces) {
    // FolderForName gets a list holding only this namespace and returns a folder only when its
    // glob maps to one. Other namespaces are skipped with a note instead of failing the whole
    // fetch.
    if (auto folder = ns::FolderForName(n.Name, {n})) {
      targets.push_back({n.Name, util::JoinPath(util::JoinPath(repoRoot, *folder), ".env")});
    } else {
      Report("vorn: skipping namespace " + util::Quote(n.Name) + " (path glob " + util::Quote(n.PathGlob) +
             " is not a clean folder pattern)\n");
    }
  }
  Report("vorn: writing " + std::to_string(targets.size()) + " .env files for env=" + env + "\n");

  std::vector<std::string> names;
  names.reserve(targets.size());
  for (const Target& t : targets) names.push_back(t.nsName);
  // A single batch request covers every target, with "" standing for the root scope.
  const std::map<std::string, client::SecretMap> results =
      Wrapped("resolve batch " + project, [&] { return client.ResolveBatch(project, env, names); });

  for (const Target& t : targets) {
    const auto found = results.find(t.nsName);
    // A namespace missing from the result still gets a file, rendered from an empty map.
    const client::SecretMap secrets = found == results.end() ? client::SecretMap{} : found->second;
    // Opens or creates the target's folder under repoRoot with mode 0755; the file is then written
    // through that object by its base name.
    const util::FolderInRoot folder = Wrapped("create dir for " + t.path, [&] {
      return util::FolderInRoot(repoRoot, util::DirName(t.path), kFanOutFolderMode);
    });
    const render::Rendered rendered = RenderWithWarnings(t.path, render::Format::kDotenv, secrets);
    Wrapped("write " + t.path, [&] { folder.WriteFile(util::BaseName(t.path), rendered.text, kDotenvMode); });
    ReportWritten(secrets.size() - rendered.skipped.size(), t.path, project, env, t.nsName);
  }
}

void RunFetchAutomatic(const FetchOptions& options) {
  // The value of -n is passed only when the flag was given, so -n "" can pick the root scope
  // instead of leaving it to the working directory.
  CommandScope ctx = LoadCommandScope(options.env, options.nsSet ? &options.ns : nullptr);
  const std::vector<client::Namespace> namespaces =
      Wrapped("list namespaces", [&] { return ns::LoadCached(ctx.project, ctx.client, Report); });
  // The fan-out needs all three conditions: the working directory is the repo root, no -n was
  // given, and at least one namespace exists. A project with no namespaces gets a single root .env
  // even at the root.
  if (IsRepoRoot(ctx.repoRoot) && !options.nsSet && !namespaces.empty()) {
    // --out and any format other than dotenv are refused rather than ignored, because the fan-out
    // writes several fixed dotenv paths.
    if (options.outSet) {
      throw Error(
          "--out conflicts with repo-root fan-out; cd into a namespace, pass -n, or run with --out only after "
          "picking a single scope");
    }
    if (options.format != render::Format::kDotenv) {
      throw Error(
          "--format needs a single scope: the repo-root fan-out writes .env files only; pass -n (-n \"\" "
          "for the root scope) or --config");
    }
    FetchFanOut(ctx.client, ctx.project, ctx.env, ctx.repoRoot, namespaces);
    return;
  }
  Output out{options.out, options.format, ""};
  if (!options.outSet) {
    // The default path is .env in the namespace's mapped folder, or at the repo root when no
    // folder maps. repoRoot is set so that the write stays inside the repository.
    const std::string folder = ns::FolderForName(ctx.ns, namespaces).value_or("");
    out.path = util::JoinPath(util::JoinPath(ctx.repoRoot, folder), ".env");
    out.repoRoot = ctx.repoRoot;
  }
  FetchSingle(ctx.client, ctx.project, ctx.env, ctx.ns, out);
}

void RunFetch(const FetchOptions& options) {
  // Secrets may go to a pipe: a reader that went away must give a write error, not end us silently by SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  // Either explicit flag switches to explicit mode, where -e and -n are not read.
  if (!options.project.empty() || !options.config.empty()) {
    RunFetchExplicit(options);
  } else {
    RunFetchAutomatic(options);
  }
}

render::Format FormatFlag(const std::string& value) {
  if (const std::optional<render::Format> format = render::ParseFormat(value)) return *format;
  throw Error("invalid argument " + util::Quote(value) +
              " for \"--format\" flag: use dotenv, json, yaml, shell or docker");
}

}  // namespace

std::unique_ptr<Command> NewFetchCommand() {
  auto fetch = std::make_unique<Command>("fetch", "fetch resolved secrets and write them to .env files");
  fetch->SetLong(
      "Fetch resolved secrets and write them to .env-format files.\n"
      "\n"
      "With no flags, fetch reads vorn.yaml + cwd to pick project / env / namespace.\n"
      "  - From the repo root, it fans out: writes .env at the root for root-scope\n"
      "    secrets and a .env inside each namespace's mapped folder.\n"
      "  - From inside a namespace folder, it writes just that namespace's .env\n"
      "    (into the namespace folder, not cwd).\n"
      "  - --out / -o overrides the path; '-' prints to stdout (single-fetch only).\n"
      "  - -e overrides the env, -n overrides the namespace (\"\" = root scope).\n"
      "\n"
      "Pass --config (and optionally --project; otherwise inferred from vorn.yaml)\n"
      "to bypass auto mode. Auth falls back VORN_TOKEN \u2192 cached login \u2192 GCP metadata,\n"
      "so this same path works on a dev laptop, in CI with a service token, and on\n"
      "Cloud Run with WIF.");
  fetch->AddStringFlag("project", '\0', "", "project slug (CI/production mode; inferred from vorn.yaml otherwise)");
  fetch->AddStringFlag("config", '\0', "",
                       "config name; <env> or <ns.env> (CI/production mode; inferred from vorn.yaml + cwd otherwise)");
  fetch->AddStringFlag(
      "out", 'o', "",
      "output path; '-' writes to stdout (default: .env in the namespace's mapped folder; not allowed with root "
      "fan-out)");
  fetch->AddStringFlag("env", 'e', "",
                       "environment override for auto mode (default: $VORN_ENV, vorn.yaml defaultEnv, 'local' if "
                       "declared, or first declared stage)");
  fetch->AddStringFlag("namespace", 'n', "",
                       "namespace override for auto mode; pass \"\" for root scope (disables fan-out)");
  // The default dotenv goes through FormatFlag like a given value, so an invalid --format fails
  // before any fetch starts.
  fetch->AddStringFlag("format", '\0', "dotenv",
                       "output format: dotenv, json, yaml, shell or docker (the repo-root fan-out writes dotenv only)");
  fetch->SetHandler([](Command& cmd, const Args&) {
    // FlagChanged tells a flag given with an empty value apart from a flag that was not given.
    RunFetch({cmd.StringFlag("project"), cmd.StringFlag("config"), cmd.StringFlag("out"), cmd.StringFlag("env"),
              cmd.StringFlag("namespace"), FormatFlag(cmd.StringFlag("format")), cmd.FlagChanged("out"),
              cmd.FlagChanged("namespace")});
  });
  return fetch;
}

}  // namespace vorn::cmd
