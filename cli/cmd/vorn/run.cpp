#include "cmd/vorn/run.h"

#include <cstdint>
#include <optional>

#include "build_config.h"
#include "cmd/vorn/commands.h"
#include "cmd/vorn/output.h"
#include "cmd/vorn/process.h"
#include "cmd/vorn/scope.h"
#include "internal/envfile/envfile.h"
#include "internal/exec/masked_run.h"
#include "internal/exec/run.h"
#include "internal/fallback/age.h"
#include "internal/fallback/snapshot.h"
#include "internal/gcp/metadata.h"
#include "internal/mask/patterns.h"
#include "internal/util/env.h"
#include "internal/util/paths.h"
#include "internal/util/text.h"
#include "internal/util/time.h"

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
  std::string fallback;  // --fallback; VORN_FALLBACK when empty
  std::string fallbackMaxAge;
  bool fallbackOnly = false;
  bool mask = false;  // --mask, else VORN_MASK=1
};

// The encrypted snapshot of the last resolve that stands in when the service cannot answer.
struct FallbackOptions {
  std::string path;  // empty: no fallback
  std::optional<std::int64_t> maxAge;
  std::string maxAgeText;
  bool only = false;  // no request at all
};

FallbackOptions fallbackOptions(const RunOptions& options) {
  FallbackOptions f{options.fallback.empty() ? util::Getenv("VORN_FALLBACK") : options.fallback, std::nullopt,
                    options.fallbackMaxAge, options.fallbackOnly};
  if (f.path.empty() && f.only) throw Error("--fallback-only needs --fallback FILE or VORN_FALLBACK");
  if (f.path.empty() && !f.maxAgeText.empty()) throw Error("--fallback-max-age needs --fallback FILE or VORN_FALLBACK");
  if (!f.maxAgeText.empty()) {
    f.maxAge = fallback::ParseDuration(f.maxAgeText);
    if (!f.maxAge) {
      throw Error("invalid --fallback-max-age " + util::Quote(f.maxAgeText) +
                  ": use a number with a unit s, m, h or d, such as 90m, 24h or 7d");
    }
  }
  return f;
}

// What the child's secrets are resolved for, and through which client.
struct Resolution {
  fallback::Scope scope;
  std::optional<client::Client> client;  // absent when no request may be made
  std::string token;                     // the bearer token: the fallback key's secret without a passphrase
  std::vector<std::string> envFiles;     // the .env files found, in overlay order
  std::optional<exec::EnvMap> overlay;   // absent: no .env file in play
};

Resolution explicitMode(const RunOptions& options, bool offline) {
  if (options.project.empty() || options.config.empty()) {
    throw Error("--project and --config are required with --once");
  }
  auto [ns, env] = splitConfig(options.config);
  Resolution r{{options.project, env, ns}, std::nullopt, util::Getenv("VORN_TOKEN"), {}, std::nullopt};
  if (offline) return r;
  std::string base = util::Getenv("VORN_API_URL");
  if (base.empty()) base = build::kDefaultAPIURL;
  if (r.token.empty()) {
    if (!options.once) throw Error("VORN_TOKEN required when using --project/--config without --once");
    try {
      r.token = gcp::FetchIDToken(base + "/");
    } catch (const Error& e) {
      throw Error::Wrap("VORN_TOKEN unset and metadata fetch failed", e);
    }
  }
  r.client.emplace(base, r.token);
  return r;
}

bool envFilesWanted(const RunOptions& options) {
  return !options.noEnvFile && util::Getenv("VORN_NO_ENV_FILE") != "1";
}

Resolution automaticMode(const RunOptions& options, bool offline) {
  ctxArgs ctx = offline ? loadCtxOffline(options.env) : loadCtx(options.env, nullptr);
  Resolution r{{ctx.project, ctx.env, ctx.ns}, std::nullopt, ctx.creds.AccessToken, {}, std::nullopt};
  if (!offline) r.client.emplace(std::move(ctx.client));
  if (!envFilesWanted(options)) return r;
  try {
    r.envFiles = envfile::Discover(util::Getwd(), ctx.repoRoot);
  } catch (const Error&) {
    return r;  // no overlay when the working directory cannot be read
  }
  if (!r.envFiles.empty()) r.overlay = envfile::LoadAndMerge(r.envFiles, Report);
  return r;
}

fallback::KeyMaterial fallbackKey(const std::string& token) {
  std::string passphrase = util::Getenv("VORN_FALLBACK_PASSPHRASE");
  if (!passphrase.empty()) return {fallback::KeySource::kPassphrase, std::move(passphrase)};
  return {fallback::KeySource::kBearerToken, token};
}

std::string describeScope(const fallback::Scope& scope) { return scope.project + " / " + scope.env + fmtNs(scope.ns); }

// "from <time> (<age> old)" of a snapshot.
std::string describeAge(const fallback::Snapshot& snapshot) {
  return "from " + util::FormatUTC(snapshot.resolvedAt) + " (" +
         fallback::FormatAge(util::NowUnix() - snapshot.resolvedAt) + " old)";
}

// The fallback's snapshot of `r`'s scope, unless it cannot be opened or is not that scope's or too old: then an
// Error "fallback FILE not used: <why>". Nothing of a file that fails here ever reaches a child.
fallback::Snapshot loadFallback(const FallbackOptions& f, const Resolution& r) {
  return Wrapped("fallback " + f.path + " not used", [&] {
    fallback::Snapshot snapshot = fallback::Read(f.path, fallbackKey(r.token));
    if (snapshot.scope != r.scope) {
      throw Error("it holds " + describeScope(snapshot.scope) + ", not " + describeScope(r.scope));
    }
    if (f.maxAge && util::NowUnix() - snapshot.resolvedAt > *f.maxAge) {
      throw Error("its snapshot " + describeAge(snapshot) + " is older than --fallback-max-age " + f.maxAgeText);
    }
    return snapshot;
  });
}

// A failure of the service itself, for which the last snapshot may stand in: no answer at all, a 5xx or a 429.
// Any other answer (a redirect, 401, 403, 404 ...) is the service's word and is never overruled.
bool serviceUnavailable(const Error& e) {
  if (e.Find<client::RedirectError>() != nullptr) return false;
  if (e.Find<client::TransportError>() != nullptr) return true;
  const client::APIError* api = e.Find<client::APIError>();
  return api != nullptr && (api->Status() >= 500 || api->Status() == 429);
}

// The secrets for the child, and whether they came fresh from the service.
struct Obtained {
  client::SecretMap secrets;
  bool fresh = false;
};

Obtained obtainSecrets(const FallbackOptions& f, Resolution& r) {
  if (f.only) {
    fallback::Snapshot snapshot = loadFallback(f, r);
    Report("vorn: using fallback " + describeAge(snapshot) + "\n");
    return {std::move(snapshot.secrets), false};
  }
  try {
    return {r.client->Resolve(r.scope.project, r.scope.env, r.scope.ns), true};
  } catch (const Error& failure) {
    if (f.path.empty() || !serviceUnavailable(failure)) throw;
    try {
      fallback::Snapshot snapshot = loadFallback(f, r);
      Report("vorn: warning: " + std::string(failure.what()) + "; using fallback " + describeAge(snapshot) + "\n");
      return {std::move(snapshot.secrets), false};
    } catch (const Error& unusable) {
      Report("vorn: warning: " + std::string(unusable.what()) + "\n");
    }
    throw;
  }
}

// Secrets (or .env entries) that cannot be environment variables stay out of the child's environment, each with
// a warning.
void dropUnpassable(client::SecretMap& secrets) {
  std::erase_if(secrets, [](const auto& secret) {
    const std::optional<std::string> why = exec::UnpassableReason(secret.first, secret.second);
    if (!why) return false;
    Report("vorn: warning: secret " + util::Quote(secret.first) + " not passed to the command: " + *why + "\n");
    return true;
  });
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

// Everything the command's output must not show: the service's values, and the overlay's, which may differ.
mask::Automaton maskFor(const client::SecretMap& secrets, const std::optional<exec::EnvMap>& overlay) {
  std::vector<std::pair<std::string, std::string>> values(secrets.begin(), secrets.end());
  if (overlay) values.insert(values.end(), overlay->begin(), overlay->end());
  const mask::PatternSet set = mask::Patterns(values);
  for (const std::string& name : set.tooShort) {
    Report("vorn: warning: secret " + util::Quote(name) + " is too short to mask\n");
  }
  return mask::Automaton(set.patterns);
}

[[noreturn]] void runWithSecrets(const RunOptions& options, const std::vector<std::string>& args) {
  const FallbackOptions f = fallbackOptions(options);
  const bool isExplicit = options.once || !options.project.empty() || !options.config.empty();
  Resolution r = isExplicit ? explicitMode(options, f.only) : automaticMode(options, f.only);
  Obtained obtained = obtainSecrets(f, r);
  const std::int64_t resolvedAt = util::NowUnix();
  client::SecretMap& secrets = obtained.secrets;
  Report("vorn: resolved " + describeScope(r.scope) + " (" + std::to_string(secrets.size()) + " secrets)\n");
  dropUnpassable(secrets);
  if (r.overlay) dropUnpassable(*r.overlay);
  reportOverlay(r, secrets);
  r.client.reset();  // its connection is closed before the command starts

  // Sealing the snapshot derives a key on purpose slowly, so it waits until the child runs.
  const auto saveFallback = [&] {
    if (f.path.empty() || !obtained.fresh) return;
    try {
      fallback::Write(f.path, {r.scope, resolvedAt, secrets}, fallbackKey(r.token));
    } catch (const std::exception& e) {
      Report("vorn: warning: fallback " + f.path + " not written: " + e.what() + "\n");
    }
  };
  const exec::EnvMap env = exec::MergeEnv(exec::ProcessEnviron(), secrets, r.overlay);
  const int status = options.mask ? exec::RunMasked(args, env, maskFor(secrets, r.overlay), saveFallback)
                                  : exec::Run(args, env, saveFallback);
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
  run->AddStringFlag("fallback", '\0', "",
                     "encrypted file keeping the last resolved secrets, used when the service is unreachable or "
                     "fails (default: $VORN_FALLBACK)");
  run->AddStringFlag("fallback-max-age", '\0', "", "refuse fallback secrets older than this, such as 90m, 24h, 7d");
  run->AddBoolFlag("fallback-only", '\0', "use the fallback file without any request to the service");
  run->AddBoolFlag("mask", '\0', "replace secret values in the command's output with *** (default: $VORN_MASK=1)");
  run->SetArgs(cmdline::MinimumNArgs(1));
  run->SetHandler([](Command& cmd, const Args& args) {
    runWithSecrets({cmd.StringFlag("env"), cmd.StringFlag("project"), cmd.StringFlag("config"), cmd.BoolFlag("once"),
                    cmd.BoolFlag("no-env-file"), cmd.StringFlag("fallback"), cmd.StringFlag("fallback-max-age"),
                    cmd.BoolFlag("fallback-only"),
                    cmd.FlagChanged("mask") ? cmd.BoolFlag("mask") : util::Getenv("VORN_MASK") == "1"},
                   args);
  });
  return run;
}

}  // namespace vorn::cmd
