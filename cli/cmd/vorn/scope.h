#pragma once

#include <string>
#include <utility>

#include "internal/client/client.h"
#include "internal/config/credentials.h"

namespace vorn::cmd {

// The resolved scope of a command. It also carries the client that resolving it built, so that the command's own
// request reuses the connection the namespace and stage lookups opened.
struct ctxArgs {
  config::Credentials creds;
  std::string project;
  std::string env;
  std::string ns;  // empty: the root scope
  std::string repoRoot;
  client::Client client;
};

// `nsFlag` is null unless the user set the namespace flag on the command line (even to "", the root scope).
ctxArgs loadCtx(const std::string& envFlag, const std::string* nsFlag);

// loadCtx without any request, for work offline: the namespaces come from their cache file whatever its age (no
// cache fails with "list namespaces: ..."), and the environment must be named by `envFlag`, VORN_ENV or vorn.yaml.
ctxArgs loadCtxOffline(const std::string& envFlag);

// For commands that need the project and a client but no environment or namespace.
std::pair<std::string, client::Client> loadProjectClient();

}  // namespace vorn::cmd
