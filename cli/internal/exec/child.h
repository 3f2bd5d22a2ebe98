#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "internal/exec/run.h"
#include "internal/exec/signal_forwarder.h"
#include "internal/exec/spawn.h"

// The pieces of running a command that Run and the Supervisor share.
namespace vorn::exec {

// Starts the command with the environment exactly `env` and `options` (see Spawn), the signals `forwarder`
// handles at their default disposition.
pid_t StartChild(const std::vector<std::string>& args, const EnvMap& env, const SignalForwarder& forwarder,
                 SpawnOptions options = {});

// Blocks until `child` has ended but leaves it unreaped, so that its pid cannot be reused meanwhile.
void AwaitExit(pid_t child, const std::string& command);

// Reaps the ended `child`: its exit status, or kKilledBySignal.
int Reap(pid_t child, const std::string& command);

}  // namespace vorn::exec
