#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "build_config.h"
#include "cmd/vorn/commands.h"
#include "cmd/vorn/output.h"
#include "cmd/vorn/process.h"
#include "cmd/vorn/render_warnings.h"
#include "cmd/vorn/scope.h"
#include "internal/envfile/envfile.h"
#include "internal/exec/changes.h"
#include "internal/exec/detached.h"
#include "internal/exec/masked_run.h"
#include "internal/exec/run.h"
#include "internal/exec/supervisor.h"
#include "internal/fallback/age.h"
#include "internal/fallback/snapshot.h"
#include "internal/mask/patterns.h"
#include "internal/mount/memory_file.h"
#include "internal/util/env.h"
#include "internal/util/paths.h"
#include "internal/util/text.h"
#include "internal/util/time.h"

namespace vorn::cmd {

namespace {

struct RunOptions {
  std::string env, project, config;
  bool once = false;
  bool noEnvFile = false;
  std::string fallback;  // --fallback; VORN_FALLBACK when empty
  std::string fallbackMaxAge;
  bool fallbackOnly = false;
  bool mask = false;            // --mask, else VORN_MASK=1
  bool preferSnapshot = false;  // --prefer-snapshot
  bool watch = false;
  std::string watchInterval, watchGrace, watchSignal;
  std::vector<std::string> watchFlagsGiven;  // those of the three set on the command line
  std::vector<std::string> mounts;           // PATH[:FORMAT] each
};

// The encrypted snapshot of the last resolve that stands in when the service cannot answer.
struct FallbackOptions {
  std::string path;  // empty: no fallback
  std::optional<std::int64_t> maxAge;
  std::string maxAgeText;
  bool only = false;  // no request at all
};

FallbackOptions FallbackOptionsOf(const RunOptions& options) {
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
  std::string repoRoot;                  // automatic mode only
  std::vector<std::string> envFiles;     // the .env files found, in overlay order
  std::optional<exec::EnvMap> overlay;   // absent: no .env file in play
};

Resolution ExplicitMode(const RunOptions& options, bool offline) {
  if (options.project.empty() || options.config.empty()) {
    throw Error("--project and --config are required with --once");
  }
  auto [ns, env] = SplitConfigName(options.config);
  Resolution r{{options.project, env, ns}, std::nullopt, util::Getenv("VORN_TOKEN"), "", {}, std::nullopt};
  if (offline) return r;
  if (r.token.empty() && !options.once) {
    throw Error("VORN_TOKEN required when using --project/--config without --once");
  }
  const ServiceAccess access = ExplicitServiceAccess({false, "VORN_TOKEN unset and metadata fetch failed"});
  r.token = access.token;
  r.client.emplace(access.apiURL, access.token);
  return r;
}

bool EnvFilesWanted(const RunOptions& options) { return !options.noEnvFile && util::Getenv("VORN_NO_ENV_FILE") != "1"; }

// Building the client contacts nobody: offline, it waits for a later refresh.
Resolution AutomaticMode(const RunOptions& options, bool offline) {
  CommandScope ctx = offline ? LoadCommandScopeOffline(options.env) : LoadCommandScope(options.env, nullptr);
  return {{ctx.project, ctx.env, ctx.ns}, std::move(ctx.client), ctx.creds.AccessToken, ctx.repoRoot, {}, {}};
}

Resolution ResolutionFor(const RunOptions& options, bool offline) {
  const bool isExplicit = options.once || !options.project.empty() || !options.config.empty();
  return isExplicit ? ExplicitMode(options, offline) : AutomaticMode(options, offline);
}

// The .env files of the automatic mode, unless they are turned off.
void AddOverlay(const RunOptions& options, Resolution& r) {
  if (r.repoRoot.empty() || !EnvFilesWanted(options)) return;
  try {
    r.envFiles = envfile::Discover(util::Getwd(), r.repoRoot);
  } catch (const Error&) {
    return;  // no overlay when the working directory cannot be read
  }
  if (!r.envFiles.empty()) r.overlay = envfile::LoadAndMerge(r.envFiles, Report);
}

fallback::KeyMaterial FallbackKey(const std::string& token) {
  std::string passphrase = util::Getenv("VORN_FALLBACK_PASSPHRASE");
  if (!passphrase.empty()) return {fallback::KeySource::kPassphrase, std::move(passphrase)};
  return {fallback::KeySource::kBearerToken, token};
}

std::string DescribeScope(const fallback::Scope& scope) {
  return scope.project + " / " + scope.env + NamespaceSuffix(scope.ns);
}

// "from <time> (<age> old)" of a snapshot.
std::string DescribeAge(const fallback::Snapshot& snapshot) {
  return "from " + util::FormatUTC(snapshot.resolvedAt) + " (" +
         fallback::FormatAge(util::NowUnix() - snapshot.resolvedAt) + " old)";
}

// The fallback's snapshot of `r`'s scope, unless it cannot be opened or is not that scope's or too old: then an
// Error "fallback FILE not used: <why>". Nothing of a file that fails here ever reaches a child.
fallback::Snapshot LoadFallback(const FallbackOptions& f, const Resolution& r) {
  return Wrapped("fallback " + f.path + " not used", [&] {
    fallback::Snapshot snapshot = fallback::Read(f.path, FallbackKey(r.token));
    if (snapshot.scope != r.scope) {
      throw Error("it holds " + DescribeScope(snapshot.scope) + ", not " + DescribeScope(r.scope));
    }
    if (f.maxAge && util::NowUnix() - snapshot.resolvedAt > *f.maxAge) {
      throw Error("its snapshot " + DescribeAge(snapshot) + " is older than --fallback-max-age " + f.maxAgeText);
    }
    return snapshot;
  });
}

// A failure of the service itself, for which the last snapshot may stand in: no answer at all, a 5xx or a 429.
// Any other answer (a redirect, 401, 403, 404 ...) is the service's word and is never overruled.
bool ServiceUnavailable(const Error& e) {
  if (e.Find<client::RedirectError>() != nullptr) return false;
  if (e.Find<client::TransportError>() != nullptr) return true;
  const client::APIError* api = e.Find<client::APIError>();
  return api != nullptr && (api->Status() >= 500 || api->Status() == 429);
}

// The secrets for the child, and whether they came fresh from the service.
struct Obtained {
  client::SecretMap secrets;
  bool fresh = false;
  std::int64_t resolvedAt = 0;  // Unix seconds: now, or the snapshot's time
};

// The snapshot's secrets, told as used; an Error as LoadFallback's when it cannot stand in.
Obtained FromSnapshot(const FallbackOptions& f, const Resolution& r) {
  fallback::Snapshot snapshot = LoadFallback(f, r);
  Report("vorn: using fallback " + DescribeAge(snapshot) + "\n");
  return {std::move(snapshot.secrets), false, snapshot.resolvedAt};
}

Obtained ObtainSecrets(const FallbackOptions& f, Resolution& r) {
  if (f.only) return FromSnapshot(f, r);
  try {
    return {r.client->Resolve(r.scope.project, r.scope.env, r.scope.ns), true, util::NowUnix()};
  } catch (const Error& failure) {
    if (f.path.empty() || !ServiceUnavailable(failure)) throw;
    try {
      fallback::Snapshot snapshot = LoadFallback(f, r);
      Report("vorn: warning: " + std::string(failure.what()) + "; using fallback " + DescribeAge(snapshot) + "\n");
      return {std::move(snapshot.secrets), false, snapshot.resolvedAt};
    } catch (const Error& unusable) {
      Report("vorn: warning: " + std::string(unusable.what()) + "\n");
    }
    throw;
  }
}

// Secrets (or .env entries) that cannot be environment variables stay out of the child's environment, each with
// a warning.
void DropUnpassable(client::SecretMap& secrets) {
  std::erase_if(secrets, [](const auto& secret) {
    const std::optional<std::string> why = exec::UnpassableReason(secret.first, secret.second);
    if (!why) return false;
    Report("vorn: warning: secret " + util::Quote(secret.first) + " not passed to the command: " + *why + "\n");
    return true;
  });
}

// Counts what reaches the command: entries that cannot be variables were left out with a warning.
void ReportOverlay(const Resolution& r, const client::SecretMap& secrets) {
  if (!r.overlay) return;
  const auto passable = [](const auto& entry) { return !exec::UnpassableReason(entry.first, entry.second); };
  int overrides = 0;
  int added = 0;
  for (const auto& entry : *r.overlay) {
    if (!passable(entry)) continue;
    const auto secret = secrets.find(entry.first);
    ++(secret != secrets.end() && passable(*secret) ? overrides : added);
  }
  if (overrides + added == 0) return;
  std::string paths;
  for (const std::string& path : r.envFiles) paths += (paths.empty() ? "" : ", ") + path;
  Report("vorn: .env overlay from " + paths + " (" + std::to_string(overrides) + " keys override vorn, " +
         std::to_string(added) + " keys added)\n");
}

// Everything the command's output must not show: the service's values, and the overlay's, which may differ. Under
// a watch it keeps every value the command was ever given, since a restarted command, or one that re-reads a file
// on a signal, may still print an old one. A value too short to mask is told once.
class MaskedValues {
 public:
  mask::Automaton Add(const client::SecretMap& secrets, const std::optional<exec::EnvMap>& overlay) {
    values_.insert(secrets.begin(), secrets.end());
    if (overlay) values_.insert(overlay->begin(), overlay->end());
    const mask::PatternSet set = mask::Patterns({values_.begin(), values_.end()});
    for (const std::string& name : set.tooShort) {
      if (!warned_.insert(name).second) continue;
      Report("vorn: warning: secret " + util::Quote(name) + " is too short to mask\n");
    }
    return mask::Automaton(set.patterns);
  }

 private:
  std::set<std::pair<std::string, std::string>> values_;
  std::set<std::string> warned_;
};

// The command's environment for a set of secrets.
exec::EnvMap CommandEnvironment(const exec::SecretSet& set) {
  client::SecretMap passable = set.secrets;
  DropUnpassable(passable);
  std::optional<exec::EnvMap> overlay = set.overlay;
  if (overlay) DropUnpassable(*overlay);
  return exec::MergeEnv(exec::ProcessEnviron(), passable, overlay);
}

// What keeps a run in step with the service while the command runs.
struct LiveOptions {
  std::optional<exec::WatchOptions> watch;
  bool preferSnapshot = false;
  std::vector<mount::MountPoint> mounts;
};

std::chrono::seconds DurationFlag(const std::string& flag, const std::string& text) {
  const std::optional<std::int64_t> seconds = fallback::ParseDuration(text);
  if (!seconds) {
    throw Error("invalid " + flag + " " + util::Quote(text) +
                ": use a number with a unit s, m or h, such as 30s, 5m or 1h");
  }
  return std::chrono::seconds(*seconds);
}

std::optional<exec::WatchOptions> WatchOptionsOf(const RunOptions& options) {
  if (!options.watch) {
    if (!options.watchFlagsGiven.empty()) throw Error(options.watchFlagsGiven.front() + " needs --watch");
    return std::nullopt;
  }
  exec::WatchOptions watch;
  watch.interval = DurationFlag("--watch-interval", options.watchInterval);
  if (watch.interval < std::chrono::seconds(5)) {
    throw Error("--watch-interval " + options.watchInterval + " is too short: checks are at least 5s apart");
  }
  watch.grace = DurationFlag("--watch-grace", options.watchGrace);
  // Given, even as an empty text (an unset shell variable), it must name a signal: else the command would be
  // restarted where the user asked for a signal.
  if (std::ranges::find(options.watchFlagsGiven, "--watch-signal") != options.watchFlagsGiven.end()) {
    watch.signal = exec::ParseSignal(options.watchSignal);
    if (!watch.signal) {
      throw Error("invalid --watch-signal " + util::Quote(options.watchSignal) + ": use a signal name such as HUP");
    }
  }
  return watch;
}

LiveOptions LiveOptionsOf(const RunOptions& options, const FallbackOptions& f) {
  LiveOptions live{WatchOptionsOf(options), options.preferSnapshot, {}};
  if (live.preferSnapshot && f.path.empty()) throw Error("--prefer-snapshot needs --fallback FILE or VORN_FALLBACK");
  if (f.only && (live.watch || live.preferSnapshot)) {
    throw Error(std::string(live.watch ? "--watch" : "--prefer-snapshot") +
                " asks the service, which --fallback-only never does");
  }
  // The variable is a standing preference: it applies only where a snapshot is kept and may be asked for.
  const bool standing = util::Getenv("VORN_PREFER_SNAPSHOT") == "1" && !f.path.empty() && !f.only;
  live.preferSnapshot = live.preferSnapshot || standing;
  for (const std::string& text : options.mounts) live.mounts.push_back(mount::ParseMountPoint(text));
  return live;
}

// The scope and the secrets the command starts with.
struct Start {
  Resolution r;
  Obtained obtained;
  bool fromPreferredSnapshot = false;  // no request was made: the service is asked once the command runs
};

// The snapshot, when it holds the scope and is younger than --fallback-max-age (24h unless given): a start
// without a single request. Anything else makes an ordinary start.
std::optional<Start> FromPreferredSnapshot(const RunOptions& options, FallbackOptions f) {
  if (!f.maxAge) {
    f.maxAge = 24 * 3600;
    f.maxAgeText = "24h";
  }
  try {
    Resolution r = ResolutionFor(options, true);
    Obtained obtained = FromSnapshot(f, r);
    return Start{std::move(r), std::move(obtained), true};
  } catch (const Error&) {
    return std::nullopt;
  }
}

Start StartingSecrets(const RunOptions& options, const FallbackOptions& f, const LiveOptions& live) {
  if (live.preferSnapshot) {
    if (std::optional<Start> start = FromPreferredSnapshot(options, f)) return std::move(*start);
  }
  Resolution r = ResolutionFor(options, f.only);
  Obtained obtained = ObtainSecrets(f, r);
  return {std::move(r), std::move(obtained), false};
}

// Resolves the scope again while the command runs, and keeps the snapshot in step with what the service says.
// The threads that run it hold it shared, as a refresh may still be under way when vorn ends.
class Refresher {
 public:
  Refresher(const RunOptions& options, const FallbackOptions& f, Start& start)
      : options_(options),
        fallbackPath_(f.path),
        scope_(start.r.scope),
        client_(std::move(start.r.client)),
        token_(start.r.token),
        envFiles_(start.r.envFiles),
        overlayPresent_(start.r.overlay.has_value()),
        saved_(start.obtained.fresh ? client::SecretMap{} : start.obtained.secrets) {}

  // Seals a fresh resolve into the snapshot. The key derivation is slow on purpose, so this waits until the
  // command runs.
  void SaveFresh(const Obtained& obtained) {
    const std::lock_guard lock(mutex_);
    if (obtained.fresh) Save(obtained.secrets, obtained.resolvedAt);
  }

  // The secrets as the service has them now; the snapshot is rewritten when they differ from it. Throws when the
  // service fails.
  client::SecretMap Resolve() {
    const std::lock_guard lock(mutex_);
    if (!client_) {
      Resolution online = ExplicitMode(options_, false);  // only now may the metadata server be asked
      client_ = std::move(online.client);
      token_ = online.token;
    }
    client::SecretMap secrets = client_->Resolve(scope_.project, scope_.env, scope_.ns);
    if (secrets != saved_) Save(secrets, util::NowUnix());
    return secrets;
  }

  // What a watch compares: the secrets, and the .env files found at the start read again.
  exec::SecretSet Check() {
    client::SecretMap secrets = Resolve();
    if (!overlayPresent_) return {std::move(secrets), std::nullopt};
    std::string warnings;
    exec::EnvMap overlay = envfile::LoadAndMerge(envFiles_, [&](std::string_view line) { warnings += line; });
    if (warnings != lastWarnings_) Report(warnings);  // a broken file is told once, not at every check
    lastWarnings_ = std::move(warnings);
    return {std::move(secrets), std::move(overlay)};
  }

 private:
  void Save(const client::SecretMap& secrets, std::int64_t resolvedAt) {
    if (fallbackPath_.empty()) return;
    try {
      fallback::Write(fallbackPath_, {scope_, resolvedAt, secrets}, FallbackKey(token_));
      saved_ = secrets;
    } catch (const std::exception& e) {
      Report("vorn: warning: fallback " + fallbackPath_ + " not written: " + e.what() + "\n");
    }
  }

  std::mutex mutex_;
  RunOptions options_;
  std::string fallbackPath_;
  fallback::Scope scope_;
  std::optional<client::Client> client_;
  std::string token_;
  std::vector<std::string> envFiles_;
  bool overlayPresent_;
  client::SecretMap saved_;  // what the snapshot holds
  std::string lastWarnings_;
};

// After a start from the snapshot: whether the service now says otherwise.
void RefreshBehind(Refresher& refresher, const client::SecretMap& started, std::int64_t snapshotTime) {
  try {
    const std::string changes = exec::DescribeChanges({started, std::nullopt}, {refresher.Resolve(), std::nullopt});
    if (changes.empty()) return;
    Report("vorn: secrets changed since the snapshot of " + util::FormatUTC(snapshotTime) + " (" + changes +
           "); they apply from the next start\n");
  } catch (const Error& e) {
    Report("vorn: warning: " + std::string(e.what()) + "; the snapshot stays as it was\n");
  }
}

using MemoryFiles = std::vector<std::unique_ptr<mount::MemoryFile>>;

MemoryFiles MountFiles(const std::vector<mount::MountPoint>& points, const Resolution& r,
                       const client::SecretMap& secrets) {
  MemoryFiles files;
  if (points.empty()) return files;
  const std::string root = r.repoRoot.empty() ? util::Getwd() : r.repoRoot;  // where fetch would write
  for (const mount::MountPoint& point : points) {
    files.push_back(std::make_unique<mount::MemoryFile>(root, point.path,
                                                        RenderWithWarnings(point.path, point.format, secrets).text));
  }
  return files;
}

void RewriteFiles(const std::vector<mount::MountPoint>& points, MemoryFiles& files, const client::SecretMap& secrets) {
  for (size_t i = 0; i < files.size(); ++i) {
    files[i]->Rewrite(RenderWithWarnings(points[i].path, points[i].format, secrets).text);
  }
}

// The command under a watch: restarted (or signalled) whenever the secrets change, each start behind the same
// masking relay when `mask`. The memory files go as soon as it has ended; a check under way then gets its 2 s when
// it may update the snapshot.
int WatchCommand(const std::vector<std::string>& args, const exec::EnvMap& env, const Start& start,
                 const LiveOptions& live, const std::shared_ptr<Refresher>& refresher, MemoryFiles files,
                 bool keepsSnapshot, bool mask) {
  exec::WatchOptions options = *live.watch;
  options.checkAtStart = start.fromPreferredSnapshot;
  MaskedValues maskedValues;
  std::optional<exec::MaskedOutput> masked;
  if (mask) options.child = masked.emplace(maskedValues.Add(start.obtained.secrets, start.r.overlay)).Child();
  const auto apply = [&](const exec::SecretSet& next) {
    RewriteFiles(live.mounts, files, next.secrets);
    if (masked) masked->Remask(maskedValues.Add(next.secrets, next.overlay));
  };
  const bool rawTerminal = masked && masked->KeepsRaw(STDERR_FILENO);
  exec::WatchHooks hooks{[refresher] { return refresher->Check(); }, CommandEnvironment, apply,
                         [refresher, &start] { refresher->SaveFresh(start.obtained); },
                         rawTerminal ? ReportInRawMode : Report};
  exec::Supervisor supervisor(args, options, std::move(hooks));
  const int status = supervisor.Run({start.obtained.secrets, start.r.overlay}, env);
  if (masked) masked->Finish();
  files.clear();
  if (keepsSnapshot) supervisor.AwaitCheck(std::chrono::seconds(2));
  return status;
}

// Starts the command and waits for it; returns its status once the memory files are gone and a refresh under
// way has had up to 2 s to update the snapshot.
int RunCommand(const RunOptions& options, const std::vector<std::string>& args, const exec::EnvMap& env,
               const FallbackOptions& f, const LiveOptions& live, Start& start) {
  const auto refresher = std::make_shared<Refresher>(options, f, start);
  MemoryFiles files = MountFiles(live.mounts, start.r, start.obtained.secrets);
  if (live.watch) {
    return WatchCommand(args, env, start, live, refresher, std::move(files), !f.path.empty(), options.mask);
  }
  std::future<void> refreshed;
  const auto whileRunning = [&] {
    if (!start.fromPreferredSnapshot) return refresher->SaveFresh(start.obtained);
    refreshed = exec::StartDetached([refresher, secrets = start.obtained.secrets, at = start.obtained.resolvedAt] {
      RefreshBehind(*refresher, secrets, at);
    });
  };
  const auto masked = [&] {
    return exec::RunMasked(args, env, MaskedValues().Add(start.obtained.secrets, start.r.overlay), whileRunning);
  };
  const int status = options.mask ? masked() : exec::Run(args, env, whileRunning);
  files.clear();
  if (refreshed.valid()) refreshed.wait_for(std::chrono::seconds(2));
  return status;
}

[[noreturn]] void RunWithSecrets(const RunOptions& options, const std::vector<std::string>& args) {
  const FallbackOptions f = FallbackOptionsOf(options);
  const LiveOptions live = LiveOptionsOf(options, f);
  Start start = StartingSecrets(options, f, live);
  AddOverlay(options, start.r);
  const client::SecretMap& secrets = start.obtained.secrets;
  Report("vorn: resolved " + DescribeScope(start.r.scope) + " (" + std::to_string(secrets.size()) + " secrets)\n");
  const exec::EnvMap env = CommandEnvironment({secrets, start.r.overlay});
  ReportOverlay(start.r, secrets);
  // Nothing asks the service while the command runs unless it is watched or started from the snapshot: the
  // connection is closed before the command starts.
  if (!live.watch && !start.fromPreferredSnapshot) start.r.client.reset();
  const int status = RunCommand(options, args, env, f, live, start);
  ExitProcess(status == exec::kKilledBySignal ? 255 : status);
}

}  // namespace

std::unique_ptr<Command> NewRunCommand() {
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
  run->AddBoolFlag("prefer-snapshot", '\0',
                   "start at once from a --fallback snapshot younger than --fallback-max-age (default 24h), then "
                   "check the service in the background (default: $VORN_PREFER_SNAPSHOT=1)");
  run->AddBoolFlag("watch", '\0', "check the secrets every --watch-interval and restart the command when they change");
  run->AddStringFlag("watch-interval", '\0', "30s", "time between two checks of --watch, at least 5s");
  run->AddStringFlag("watch-grace", '\0', "10s", "time a restarted command gets between SIGTERM and SIGKILL");
  run->AddStringFlag("watch-signal", '\0', "", "send this signal (such as HUP) on a change instead of restarting");
  run->AddStringListFlag("mount", '\0',
                         "PATH[:FORMAT]: the secrets as a file at PATH that lives in memory only (formats as fetch "
                         "--format; default from the extension, else dotenv); repeatable");
  run->SetArgs(cmdline::MinimumNArgs(1));
  run->SetHandler([](Command& cmd, const Args& args) {
    std::vector<std::string> watchFlagsGiven;
    for (const char* name : {"watch-interval", "watch-grace", "watch-signal"}) {
      if (cmd.FlagChanged(name)) watchFlagsGiven.push_back(std::string("--") + name);
    }
    RunWithSecrets({cmd.StringFlag("env"), cmd.StringFlag("project"), cmd.StringFlag("config"), cmd.BoolFlag("once"),
                    cmd.BoolFlag("no-env-file"), cmd.StringFlag("fallback"), cmd.StringFlag("fallback-max-age"),
                    cmd.BoolFlag("fallback-only"),
                    cmd.FlagChanged("mask") ? cmd.BoolFlag("mask") : util::Getenv("VORN_MASK") == "1",
                    cmd.BoolFlag("prefer-snapshot"), cmd.BoolFlag("watch"), cmd.StringFlag("watch-interval"),
                    cmd.StringFlag("watch-grace"), cmd.StringFlag("watch-signal"), std::move(watchFlagsGiven),
                    cmd.StringListFlag("mount")},
                   args);
  });
  return run;
}

}  // namespace vorn::cmd
