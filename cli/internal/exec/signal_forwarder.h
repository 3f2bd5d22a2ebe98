#pragma once

#include <signal.h>
#include <sys/types.h>

#include <array>

namespace vorn::exec {

// Supervisors and container runtimes stop a workload by signalling this process alone (as PID 1 of a container
// a signal without a handler would even be dropped), and Ctrl-C would otherwise end this process before its
// child. While a SignalForwarder lives, each signal that would end this process (kForwardedSignals and the
// real-time signals) is passed on to the child instead, once, when another process sent it; the same signals
// from the terminal already reached the whole foreground group and are not repeated. SIGPIPE is ignored meanwhile:
// a closed standard error must not end this process and orphan the child. A signal this process ignores stays
// ignored. Only one SignalForwarder may live at a time.
class SignalForwarder {
 public:
  SignalForwarder();
  ~SignalForwarder();
  SignalForwarder(const SignalForwarder&) = delete;
  SignalForwarder& operator=(const SignalForwarder&) = delete;

  // The signals whose disposition this object changed, which the child must get at their default.
  const sigset_t& Changed() const { return changed_; }

  // From now on signals go to `child`, starting with those that arrived before.
  void Target(pid_t child);
  // Keeps signals from now on until the next Target, for a child that has ended and is about to be reaped.
  void Untarget();
  // How many of the handled signals have arrived so far, from the terminal or another process.
  unsigned Arrivals() const;

 private:
  void Install(int signal, const struct sigaction& action);

  std::array<struct sigaction, NSIG> previous_{};
  sigset_t changed_;
};

}  // namespace vorn::exec
