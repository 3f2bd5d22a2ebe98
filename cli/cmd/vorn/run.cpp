#include "cmd/vorn/run.h"

#include <iostream>
#include <optional>

#include "build_config.h"
#include "cmd/vorn/commands.h"
#include "cmd/vorn/output.h"
#include "cmd/vorn/process.h"
#include "cmd/vorn/scope.h"
#include "internal/envfile/envfile.h"
#include "internal/exec/run.h"
#include "internal/gcp/metadata.h"
#include "internal/util/env.h"
#include "internal/util/paths.h"

namespace vorn::cmd {

std::pair<std::string, std::string> splitConfig(const std::string& config) {
  const size_t dot = config.find('.');
  if (dot == std::string::npos) return {"", config};
  return {config.substr(0, dot), config.substr(dot + 1)};
}

std::string fmtNs(const std::string& ns) { return ns.empty() ? "" : "/" + ns; }

namespace {

struct RunOptions {
  std::string env, project, config;
  bool once = false;
  bool noEnvFile = false;
};

// What the child's secrets are resolved for, and through which client.
struct Resolution {
  std::string project, env, ns;
  client::Client client;
  std::vector<std::string> envFiles;    // the .env files found, in overlay order
  std::optional<exec::EnvMap> overlay;  // absent: no .env file in play
};

Resolution explicitMode(const RunOptions& options) {
  if (options.project.empty() || options.config.empty()) {
    throw Error("--project and --config are required with --once");
  }
  auto [ns, env] = splitConfig(options.config);
  std::string base = util::Getenv("VORN_API_URL");
  if (base.empty()) base = build::kDefaultAPIURL;
  std::string token = util::Getenv("VORN_TOKEN");
  if (token.empty()) {
    if (!options.once) throw Error("VORN_TOKEN required when using --project/--config without --once");
    try {
      token = gcp::FetchIDToken(base + "/");
    } catch (const Error& e) {
      throw Error::Wrap("VORN_TOKEN unset and metadata fetch failed", e);
    }
  }
  return Resolution{options.project, env, ns, client::Client(base, token), {}, std::nullopt};
}

bool envFilesWanted(const RunOptions& options) {
  return !options.noEnvFile && util::Getenv("VORN_NO_ENV_FILE") != "1";
}

Resolution automaticMode(const RunOptions& options) {
  ctxArgs ctx = loadCtx(options.env, nullptr);
  Resolution r{ctx.project, ctx.env, ctx.ns, std::move(ctx.client), {}, std::nullopt};
  if (!envFilesWanted(options)) return r;
  try {
    r.envFiles = envfile::Discover(util::Getwd(), ctx.repoRoot);
  } catch (const Error&) {
    return r;  // no overlay when the working directory cannot be read
  }
  if (!r.envFiles.empty()) r.overlay = envfile::LoadAndMerge(r.envFiles, std::cerr);
  return r;
}

void reportOverlay(const Resolution& r, const client::SecretMap& secrets) {
  if (!r.overlay || r.overlay->empty()) return;
  int overrides = 0;
  for (const auto& entry : *r.overlay) overrides += secrets.count(entry.first) ? 1 : 0;
  const int added = static_cast<int>(r.overlay->size()) - overrides;
  std::string paths;
  for (const std::string& path : r.envFiles) paths += (paths.empty() ? "" : ", ") + path;
  Report("vorn: .env overlay from " + paths + " (" + std::to_string(overrides) + " keys override vorn, " +
         std::to_string(added) + " keys added)\n");
}

[[noreturn]] void runWithSecrets(const RunOptions& options, const std::vector<std::string>& args) {
  const bool isExplicit = options.once || !options.project.empty() || !options.config.empty();
  Resolution r = isExplicit ? explicitMode(options) : automaticMode(options);
  const client::SecretMap secrets = r.client.Resolve(r.project, r.env, r.ns);
  Report("vorn: resolved " + r.project + " / " + r.env + fmtNs(r.ns) + " (" + std::to_string(secrets.size()) +
         " secrets)\n");
  reportOverlay(r, secrets);
  const int status = exec::Run(args, exec::MergeEnv(exec::ProcessEnviron(), secrets, r.overlay));
  ExitProcess(status == exec::kKilledBySignal ? 255 : status);
}

}  // namespace

std::unique_ptr<Command> newRunCmd() {
  auto run = std::make_unique<Command>("run -- <cmd> [args...]", "execute a command with secrets injected as env vars");
  run->AddStringFlag("env", 'e', "", kEnvFlagHelp);
  run->AddBoolFlag("once", '\0',
                   std::string("production startup mode (no auto-detect; requires --project/--config; honors "
                               "VORN_TOKEN; VORN_API_URL optional, defaults to ") +
                       build::kDefaultAPIURL + ")");
  run->AddStringFlag("project", '\0', "", "project slug (required with --once)");
  run->AddStringFlag("config", '\0', "", "config name; <env> or <ns.env> (required with --once)");
  run->AddBoolFlag("no-env-file", '\0', "skip loading .env files from cwd up to repo root (default: load them)");
  run->SetArgs(cmdline::MinimumNArgs(1));
  run->SetHandler([](Command& cmd, const Args& args) {
    runWithSecrets({cmd.StringFlag("env"), cmd.StringFlag("project"), cmd.StringFlag("config"),
                    cmd.BoolFlag("once"), cmd.BoolFlag("no-env-file")},
                   args);
  });
  return run;
}

}  // namespace vorn::cmd
