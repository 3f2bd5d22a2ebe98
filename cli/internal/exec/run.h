#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorn::exec {

// Variable name -> value.
using EnvMap = std::map<std::string, std::string>;

// This process's environment as NAME=value texts.
std::vector<std::string> ProcessEnviron();

// The child's environment. Entries of `processEnv` are split at their first "="; entries without one are dropped.
// Without an overlay the secrets win over the process environment. With an overlay (even an empty one: some .env
// file was found) the process environment wins over the overlay, and the overlay over the secrets.
EnvMap MergeEnv(const std::vector<std::string>& processEnv, const EnvMap& secrets,
                const std::optional<EnvMap>& overlay);

// NAME=value texts, one per entry.
std::vector<std::string> EnvSlice(const EnvMap& env);

// Run's result when a signal ended the child; the caller then exits with 255.
inline constexpr int kKilledBySignal = -1;

// Runs args[0] with the remaining arguments, the environment exactly `env` and this process's standard streams
// and process group, and waits for it. args[0] without a slash is looked up on this process's own PATH, never on
// a PATH inside `env`. Returns the child's exit status, or kKilledBySignal.
// While the child runs, a SIGTERM sent to this process is passed on to the child and the wait goes on; every
// other signal keeps its usual effect. Throws vorn::Error when the child cannot be started or waited for.
int Run(const std::vector<std::string>& args, const EnvMap& env);

}  // namespace vorn::exec
