#include "internal/exec/run.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "internal/exec/spawn.h"
#include "internal/util/error.h"
#include "internal/util/text.h"

extern char** environ;

namespace vorn::exec {
namespace {

// What the signal handler needs, in one lock-free word so that it reads and changes it atomically: the child's
// pid in the high half once it runs (0 before), and in the low half one bit per signal that arrived before then
// and is handed on when it starts. Signal handlers may only touch lock-free atomics.
std::atomic<std::uint64_t> forwardState{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

constexpr std::uint64_t kPendingMask = 0xffffffffu;
pid_t childOf(std::uint64_t state) { return static_cast<pid_t>(state >> 32); }
std::uint64_t stateFor(pid_t child) { return static_cast<std::uint64_t>(child) << 32; }

// kill(), sigqueue() and tgkill() mark their signals with a code of 0 or below; what the terminal sends (Ctrl-C,
// Ctrl-backslash, a hangup) comes from the kernel with a positive code. A sender's pid alone would not do: a signal from outside
// a PID namespace (a container runtime stopping its PID 1) carries pid 0.
bool sentByAProcess(const siginfo_t* info) { return info->si_code <= 0; }

extern "C" void forwardSignal(int signal, siginfo_t* info, void*) {
  if (!sentByAProcess(info)) return;
  const int savedErrno = errno;
  std::uint64_t state = forwardState.load();
  for (;;) {
    if (const pid_t child = childOf(state); child > 0) {
      kill(child, signal);
      break;
    }
    if (forwardState.compare_exchange_weak(state, state | (std::uint64_t{1} << signal))) break;
  }
  errno = savedErrno;
}

// Supervisors and container runtimes stop a workload by signalling this process alone (as PID 1 of a container
// a signal without a handler would even be dropped), and Ctrl-C would otherwise end this process before its
// child. While a SignalForwarder lives, kForwardedSignals are passed on to the child instead, so that the parent
// keeps waiting for the child's status.
class SignalForwarder {
 public:
  SignalForwarder() {
    forwardState.store(0);
    struct sigaction forward {};
    forward.sa_sigaction = forwardSignal;
    sigemptyset(&forward.sa_mask);
    forward.sa_flags = SA_SIGINFO | SA_RESTART;
    for (std::size_t i = 0; i < kForwardedSignals.size(); ++i) {
      sigaction(kForwardedSignals[i], nullptr, &previous_[i]);
      // An ignored signal stays ignored, for the child too, which inherits that disposition.
      if (previous_[i].sa_handler == SIG_IGN) continue;
      installed_[i] = sigaction(kForwardedSignals[i], &forward, nullptr) == 0;
    }
  }
  ~SignalForwarder() {
    for (std::size_t i = 0; i < kForwardedSignals.size(); ++i) {
      if (installed_[i]) sigaction(kForwardedSignals[i], &previous_[i], nullptr);
    }
    // A signal that came while the child was being started, which then failed, gets its usual effect now.
    const std::uint64_t state = forwardState.exchange(0);
    if (childOf(state) == 0) raisePending(state);
  }
  SignalForwarder(const SignalForwarder&) = delete;
  SignalForwarder& operator=(const SignalForwarder&) = delete;

  // The signals whose handlers this object installed.
  sigset_t Changed() const {
    sigset_t changed = SpawnOptions::NoSignals();
    for (std::size_t i = 0; i < kForwardedSignals.size(); ++i) {
      if (installed_[i]) sigaddset(&changed, kForwardedSignals[i]);
    }
    return changed;
  }

  void Target(pid_t child) {
    const std::uint64_t pending = forwardState.exchange(stateFor(child)) & kPendingMask;
    for (const int signal : kForwardedSignals) {
      if (pending & (std::uint64_t{1} << signal)) kill(child, signal);
    }
  }

 private:
  static void raisePending(std::uint64_t state) {
    for (const int signal : kForwardedSignals) {
      if (state & (std::uint64_t{1} << signal)) raise(signal);
    }
  }

  std::array<struct sigaction, kForwardedSignals.size()> previous_{};
  std::array<bool, kForwardedSignals.size()> installed_{};
};

// Blocks until the child has ended but leaves it unreaped, so that its pid cannot be reused while a signal may
// still be passed on to it.
void AwaitExit(pid_t child, const std::string& command) {
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) throw SystemError("wait", util::Quote(command), errno);
  }
}

int Reap(pid_t child, const std::string& command) {
  int status = 0;
  while (waitpid(child, &status, 0) != child) {
    if (errno != EINTR) throw SystemError("wait", util::Quote(command), errno);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return kKilledBySignal;
}

}  // namespace

std::vector<std::string> ProcessEnviron() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

EnvMap MergeEnv(const std::vector<std::string>& processEnv, const EnvMap& secrets,
                const std::optional<EnvMap>& overlay) {
  EnvMap merged;
  const auto writeProcessEnv = [&] {
    for (const std::string& entry : processEnv) {
      const auto eq = entry.find('=');
      if (eq == std::string::npos) continue;
      merged.insert_or_assign(entry.substr(0, eq), entry.substr(eq + 1));
    }
  };
  const auto writeMap = [&](const EnvMap& source) {
    for (const auto& [name, value] : source) merged.insert_or_assign(name, value);
  };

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
    SignalForwarder forwarder;
    options.resetSignals = forwarder.Changed();
    child = Spawn(args, EnvSlice(env), options);
    forwarder.Target(child);
    if (whileRunning) whileRunning();
    AwaitExit(child, command);
  }
  return Reap(child, command);
}

}  // namespace vorn::exec
