#pragma once

#include <array>
#include <csignal>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/exec/spawn.h"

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

// Why NAME=value cannot reach a child as the variable `name` ("the name is empty", "the name holds \"=\"", a NUL
// in either part), or nothing when it can. An "=" in a name would add a second entry that some programs read
// in place of the real variable; a NUL would silently cut the entry short.
std::optional<std::string> UnpassableReason(std::string_view name, std::string_view value);

// Run's result when a signal ended the child; the caller then exits with 255.
inline constexpr int kKilledBySignal = -1;

// The signals that Run hands on to its child, besides every real-time signal: those whose default would end
// this process, SIGPIPE aside.
inline constexpr std::array<int, 11> kForwardedSignals = {SIGTERM, SIGINT,  SIGHUP,  SIGQUIT,   SIGUSR1, SIGUSR2,
                                                          SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};

// Runs args[0] with the remaining arguments, the environment exactly `env` and this process's standard streams
// and process group, and waits for it. args[0] without a slash is looked up on this process's own PATH, never on
// a PATH inside `env`. Returns the child's exit status, or kKilledBySignal.
// While the child runs, each of kForwardedSignals and the real-time signals that another process sends to this
// one is passed on to the child once, and the wait goes on; the same signals coming from the terminal already
// reached the whole foreground process group, the child included, and are not repeated. SIGPIPE is ignored. A
// signal that this process ignores stays ignored, for the child too; the others reach it at their default.
// Outside Run every signal keeps its usual effect. As PID 1 (of a container), Run also reaps every orphan that
// is handed to it while it waits.
// `whileRunning`, when given, is called once the child has started, before the wait; it must not throw.
// Throws vorn::Error when the child cannot be started or waited for.
// `options` give the child other standard streams or a session of its own; Run sets the signals to reset.
int Run(const std::vector<std::string>& args, const EnvMap& env, const std::function<void()>& whileRunning = {},
        SpawnOptions options = {});

}  // namespace vorn::exec
