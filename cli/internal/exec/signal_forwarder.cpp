#include "internal/exec/signal_forwarder.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "internal/exec/run.h"

namespace vorn::exec {
namespace {

// What the signal handler needs, in lock-free atomics (all a handler may touch): the child's pid once it runs,
// and one bit per signal that arrived before then, handed on when it starts.
std::atomic<pid_t> forwardTarget{0};
std::atomic<std::uint64_t> pendingSignals{0};
std::atomic<unsigned> arrivals{0};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<std::uint64_t>::is_always_lock_free &&
              std::atomic<unsigned>::is_always_lock_free);
static_assert(NSIG <= 65, "one bit per signal");

std::uint64_t BitOf(int signal) { return std::uint64_t{1} << (signal - 1); }

// Passes each signal of `pending` on to `child`.
void Deliver(pid_t child, std::uint64_t pending) {
  for (int signal = 1; signal < NSIG; ++signal) {
    if (pending & BitOf(signal)) ::kill(child, signal);
  }
}

// kill(), sigqueue() and tgkill() mark their signals with a code of 0 or below; what the terminal sends (Ctrl-C,
// Ctrl-backslash, a hangup) comes from the kernel with a positive code. A sender's pid alone would not do: a
// signal from outside a PID namespace (a container runtime stopping its PID 1) carries pid 0.
bool SentByAProcess(const siginfo_t* info) { return info->si_code <= 0; }

extern "C" void ForwardSignal(int signal, siginfo_t* info, void*) {
  arrivals.fetch_add(1);
  if (!SentByAProcess(info)) return;
  const int savedErrno = errno;
  if (const pid_t child = forwardTarget.load(); child > 0) {
    ::kill(child, signal);
  } else {
    pendingSignals.fetch_or(BitOf(signal));
    // Target may have taken the pending signals just before this one was added; then it is handed on here.
    if (const pid_t started = forwardTarget.load(); started > 0) Deliver(started, pendingSignals.exchange(0));
  }
  errno = savedErrno;
}

bool IsForwarded(int signal) {
  for (const int named : kForwardedSignals) {
    if (signal == named) return true;
  }
  return signal >= SIGRTMIN && signal <= SIGRTMAX;
}

}  // namespace

SignalForwarder::SignalForwarder() {
  forwardTarget.store(0);
  pendingSignals.store(0);
  arrivals.store(0);
  sigemptyset(&changed_);
  struct sigaction forward {};
  forward.sa_sigaction = ForwardSignal;
  sigemptyset(&forward.sa_mask);
  forward.sa_flags = SA_SIGINFO | SA_RESTART;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (IsForwarded(signal)) Install(signal, forward);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  Install(SIGPIPE, ignore);
}

void SignalForwarder::Install(int signal, const struct sigaction& action) {
  ::sigaction(signal, nullptr, &previous_[signal]);
  // An ignored signal stays ignored, for the child too, which inherits that disposition.
  if (previous_[signal].sa_handler == SIG_IGN) return;
  if (::sigaction(signal, &action, nullptr) == 0) sigaddset(&changed_, signal);
}

SignalForwarder::~SignalForwarder() {
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&changed_, signal) == 1) ::sigaction(signal, &previous_[signal], nullptr);
  }
  // A signal that came while the child was being started, which then failed, gets its usual effect now.
  const std::uint64_t pending = pendingSignals.exchange(0);
  if (forwardTarget.exchange(0) != 0) return;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (pending & BitOf(signal)) ::raise(signal);
  }
}

// These act on the process-wide state that this object installs and removes: members, so that only its owner calls
// them while the handlers are in place.
// NOLINTBEGIN(readability-convert-member-functions-to-static)
void SignalForwarder::Target(pid_t child) {
  forwardTarget.store(child);
  Deliver(child, pendingSignals.exchange(0));
}

void SignalForwarder::Untarget() { forwardTarget.store(0); }

unsigned SignalForwarder::Arrivals() const { return arrivals.load(); }
// NOLINTEND(readability-convert-member-functions-to-static)

}  // namespace vorn::exec
