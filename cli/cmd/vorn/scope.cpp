/*
 * Resolves the project, environment and namespace a command runs in, and the service address and
 * token for commands that name their scope themselves. LoadCommandScope and its offline variant
 * share one path: load credentials and the repo config found from the working directory, build one
 * client, list namespaces through the cache with either that client or a fetcher that refuses
 * every request, then pick the namespace and the environment. Online, an environment that nothing
 * names falls back to the project's stages; offline that case is an error instead.
 */
#include "cmd/vorn/scope.h"

#include "build_config.h"
#include "cmd/vorn/output.h"
#include "internal/config/repo.h"
#include "internal/gcp/metadata.h"
#include "internal/ns/cache.h"
#include "internal/ns/resolver.h"
#include "internal/util/env.h"
#include "internal/util/paths.h"
#include "internal/util/text.h"

namespace vorn::cmd {

namespace {

// A null flag leaves the choice to ns::Resolve over repo root and cwd; an empty flag picks the
// root scope without checking the list; any other value must equal a registered namespace name
// exactly, or this throws.
std::string ChooseNamespace(const std::string* nsFlag, const std::string& project, const std::string& repoRoot,
                            const std::string& cwd, const std::vector<client::Namespace>& namespaces) {
  if (nsFlag == nullptr) return ns::Resolve(repoRoot, cwd, namespaces);
  if (nsFlag->empty()) return "";
  for (const client::Namespace& n : namespaces) {
    if (n.Name == *nsFlag) return *nsFlag;
  }
  throw Error("namespace " + util::Quote(*nsFlag) + " not registered for project " + util::Quote(project));
}

// With nothing naming an environment: "local" when the project declares it, else its first stage.
std::string DefaultEnvFromStages(client::Client& client, const std::string& project) {
  // The stage list is fetched only here, when no flag, VORN_ENV or vorn.yaml names an environment,
  // and a failure is wrapped with the context "resolve default env".
  const std::vector<client::Stage> stages = Wrapped("resolve default env", [&] { return client.ListStages(project); });
  if (stages.empty()) throw Error("project has no stages declared");
  // For stages [dev, local, prod] this returns "local" with no warning; for [dev, prod] it warns
  // and returns "dev".
  for (const client::Stage& stage : stages) {
    if (stage.Name == "local") return "local";
  }
  Report("warning: no default env set; using " + util::Quote(stages.front().Name) + " (first stage)\n");
  return stages.front().Name;
}

// The environment that the flag, VORN_ENV or vorn.yaml names; empty when none does.
std::string NamedEnv(const std::string& envFlag, const std::string& defaultEnv) {
  if (!envFlag.empty()) return envFlag;
  // An empty VORN_ENV counts as unset and falls through to the vorn.yaml default.
  if (std::string fromEnv = util::Getenv("VORN_ENV"); !fromEnv.empty()) return fromEnv;
  return defaultEnv;
}

// Stands in for the service when no request may be made: the namespace cache then answers with whatever it holds.
class NoService : public client::Fetcher {
 public:
  std::vector<client::Namespace> ListNamespaces(const std::string&) override {
    throw Error("no request allowed when working offline");
  }
};

CommandScope LoadCommandScopeWith(const std::string& envFlag, const std::string* nsFlag, bool offline) {
  config::Credentials creds = config::LoadCredentials();
  const std::string cwd = util::Getwd();
  const config::RepoConfig repo = config::FindRepoConfig(cwd);
  client::Client client(creds.APIURL, creds.AccessToken);

  NoService noService;
  // noService lives on this frame, so the reference stays valid through the LoadCached call that
  // uses it.
  client::Fetcher& fetcher = offline ? static_cast<client::Fetcher&>(noService) : client;
  const std::vector<client::Namespace> namespaces =
      Wrapped("list namespaces", [&] { return ns::LoadCached(repo.Project, fetcher, Report); });
  std::string ns = ChooseNamespace(nsFlag, repo.Project, repo.Root(), cwd, namespaces);
  std::string env = NamedEnv(envFlag, repo.DefaultEnv);
  // Offline, the stage lookup below would need a request, so a missing name is an error here
  // rather than a fallback.
  if (env.empty() && offline) {
    throw Error("no environment named for offline work (pass -e, set VORN_ENV or defaultEnv in vorn.yaml)");
  }
  if (env.empty()) env = DefaultEnvFromStages(client, repo.Project);
  // The client is moved into the scope, so the command's own request goes through the same client
  // that made the lookups.
  return CommandScope{std::move(creds), repo.Project, std::move(env), std::move(ns), repo.Root(), std::move(client)};
}

}  // namespace

CommandScope LoadCommandScope(const std::string& envFlag, const std::string* nsFlag) {
  return LoadCommandScopeWith(envFlag, nsFlag, false);
}

CommandScope LoadCommandScopeOffline(const std::string& envFlag) {
  // No namespace flag is passed, so the namespace always comes from ns::Resolve over the cached
  // list.
  return LoadCommandScopeWith(envFlag, nullptr, true);
}

// Only the first dot splits: "a.b.c" gives ("a", "b.c"), "prod" gives ("", "prod"), and ".prod"
// also gives ("", "prod").
std::pair<std::string, std::string> SplitConfigName(const std::string& config) {
  const size_t dot = config.find('.');
  if (dot == std::string::npos) return {"", config};
  return {config.substr(0, dot), config.substr(dot + 1)};
}

// For example, "api" gives "/api".
std::string NamespaceSuffix(const std::string& ns) { return ns.empty() ? "" : "/" + ns; }

ServiceAccess ExplicitServiceAccess(const TokenSources& sources) {
  // Both environment variables win over everything else; an empty value counts as unset.
  ServiceAccess access{util::Getenv("VORN_API_URL"), util::Getenv("VORN_TOKEN")};
  // The stored login is read only when VORN_TOKEN is empty and the sources allow it; its URL fills
  // in only an empty VORN_API_URL, so an explicit URL can pair with a stored token.
  if (access.token.empty() && sources.storedLogin) {
    try {
      const config::Credentials creds = config::LoadCredentials();
      access.token = creds.AccessToken;
      if (access.apiURL.empty()) access.apiURL = creds.APIURL;
    } catch (const config::ErrNotLoggedIn&) {
      // no stored login: fall through to the workload identity token
    }
  }
  // The URL is settled before the metadata fetch because that fetch is made for apiURL plus a
  // trailing "/".
  if (access.apiURL.empty()) access.apiURL = build::kDefaultAPIURL;
  if (access.token.empty()) {
    access.token = Wrapped(sources.metadataFailure, [&] { return gcp::FetchIDToken(access.apiURL + "/"); });
  }
  return access;
}

// No namespace or stage lookup happens here, so no request is made.
std::pair<std::string, client::Client> LoadProjectClient() {
  const config::Credentials creds = config::LoadCredentials();
  const config::RepoConfig repo = config::FindRepoConfig(util::Getwd());
  return {repo.Project, client::Client(creds.APIURL, creds.AccessToken)};
}

}  // namespace vorn::cmd
