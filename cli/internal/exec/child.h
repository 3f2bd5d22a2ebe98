#pragma once

#include <signal.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/exec/run.h"

// The pieces of running a command that Run and the Supervisor share.
namespace vorn::exec {

// While a SignalForwarder lives, kForwardedSignals that another process sends to this one are passed on to the
// current command instead of ending this process (see Run). Only one may live at a time.
class SignalForwarder {
 public:
  SignalForwarder();
  ~SignalForwarder();
  SignalForwarder(const SignalForwarder&) = delete;
  SignalForwarder& operator=(const SignalForwarder&) = delete;

  // Passes signals on to `child` from now on, and those that came while there was none.
  void Target(pid_t child);
  // Keeps signals from now on until the next Target, for a command that has ended and is about to be reaped.
  void Untarget();
  // The signals whose handlers this object installed: a child gets their default disposition.
  sigset_t Changed() const;

 private:
  std::array<struct sigaction, kForwardedSignals.size()> previous_{};
  std::array<bool, kForwardedSignals.size()> installed_{};
};

// Starts the command with the environment exactly `env` (see Spawn), the signals `forwarder` handles at their
// default disposition.
pid_t StartChild(const std::vector<std::string>& args, const EnvMap& env, const SignalForwarder& forwarder);

// Blocks until `child` has ended but leaves it unreaped, so that its pid cannot be reused meanwhile.
void AwaitExit(pid_t child, const std::string& command);

// Reaps the ended `child`: its exit status, or kKilledBySignal.
int Reap(pid_t child, const std::string& command);

}  // namespace vorn::exec
