/*
 * Builds a command's environment and runs it. ProcessEnviron reads the process's entries, and
 * MergeEnv layers them with the secrets and optional overlay. EnvSlice turns the map back into
 * NAME=value strings. Run starts the child with a SignalForwarder aimed at it, waits, and reaps.
 * UnpassableReason says why a pair cannot go into an environment.
 */
#include "internal/exec/run.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "internal/exec/child.h"
#include "internal/exec/signal_forwarder.h"
#include "internal/util/error.h"
#include "internal/util/text.h"

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX has the program declare it

namespace vorn::exec {
std::vector<std::string> ProcessEnviron() {
  std::vector<std::string> entries;
  // A null environ counts as an empty environment.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

EnvMap MergeEnv(const std::vector<std::string>& processEnv, const EnvMap& secrets,
                const std::optional<EnvMap>& overlay) {
  EnvMap merged;
  const auto writeProcessEnv = [&] {
    for (const std::string& entry : processEnv) {
      const auto eq = entry.find('=');
      // Entries without "=" are skipped; the value is everything after the first one, so "A=b=c"
      // gives A and "b=c".
      if (eq == std::string::npos) continue;
      merged.insert_or_assign(entry.substr(0, eq), entry.substr(eq + 1));
    }
  };
  const auto writeMap = [&](const EnvMap& source) {
    for (const auto& [name, value] : source) merged.insert_or_assign(name, value);
  };

  // Later writes win. With an overlay, the process environment beats the .env entries, which beat
  // the secrets; without one, the secrets beat the process. For PORT=1 in the process and PORT=2
  // in secrets, the result is PORT=2 without an overlay and PORT=1 with any overlay.
  if (overlay) {
    writeMap(secrets);
    writeMap(*overlay);
    writeProcessEnv();
  } else {
    writeProcessEnv();
    writeMap(secrets);
  }
  return merged;
}

std::optional<std::string> UnpassableReason(std::string_view name, std::string_view value) {
  if (name.empty()) return "the name is empty";
  if (name.find('=') != std::string_view::npos) return "the name holds \"=\"";
  if (name.find('\0') != std::string_view::npos) return "the name holds a NUL byte";
  if (value.find('\0') != std::string_view::npos) return "the value holds a NUL byte";
  return std::nullopt;
}

std::vector<std::string> EnvSlice(const EnvMap& env) {
  std::vector<std::string> entries;
  entries.reserve(env.size());
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  return entries;
}

int Run(const std::vector<std::string>& args, const EnvMap& env, const std::function<void()>& whileRunning,
        SpawnOptions options) {
  if (args.empty()) throw SystemError("exec", "", EINVAL);
  const std::string& command = args.front();
  pid_t child = 0;
  {
    // The forwarder goes out of scope before Reap, while the child has ended but is unreaped, so
    // its pid cannot yet belong to another process.
    SignalForwarder forwarder;
    child = StartChild(args, env, forwarder, std::move(options));
    forwarder.Target(child);
    if (whileRunning) whileRunning();
    AwaitExit(child, command);
  }
  return Reap(child, command);
}

}  // namespace vorn::exec
