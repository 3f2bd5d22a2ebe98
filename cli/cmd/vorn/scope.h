#pragma once

#include <string>
#include <utility>

#include "internal/client/client.h"
#include "internal/config/credentials.h"

namespace vorn::cmd {

// The resolved scope of a command. It also carries the client that resolving it built, so that the command's own
// request reuses the connection the namespace and stage lookups opened.
struct CommandScope {
  config::Credentials creds;
  std::string project;
  std::string env;
  std::string ns;  // empty: the root scope
  std::string repoRoot;
  client::Client client;
};

// `nsFlag` is null unless the user set the namespace flag on the command line (even to "", the root scope).
CommandScope LoadCommandScope(const std::string& envFlag, const std::string* nsFlag);

// LoadCommandScope without any request, for work offline: the namespaces come from their cache file whatever its age
// (no cache fails with "list namespaces: ..."), and the environment must be named by `envFlag`, VORN_ENV or vorn.yaml.
CommandScope LoadCommandScopeOffline(const std::string& envFlag);

// A config name "<env>" or "<ns>.<env>", split at its first dot into (namespace, environment).
std::pair<std::string, std::string> SplitConfigName(const std::string& config);

// The namespace suffix of report lines: "/ns", or nothing for the root scope.
std::string NamespaceSuffix(const std::string& ns);

// How a command that names its scope itself (CI, production) finds the service and its bearer token.
struct TokenSources {
  bool storedLogin = false;     // a cached login stands between VORN_TOKEN and the metadata server
  std::string metadataFailure;  // what a failed metadata fetch is reported as
};

// The service named by VORN_API_URL (else the stored login's, else the default) and the token of VORN_TOKEN, else
// of the stored login when `sources` allows it, else of the cloud metadata server.
struct ServiceAccess {
  std::string apiURL;
  std::string token;
};
ServiceAccess ExplicitServiceAccess(const TokenSources& sources);

// For commands that need the project and a client but no environment or namespace.
std::pair<std::string, client::Client> LoadProjectClient();

}  // namespace vorn::cmd
