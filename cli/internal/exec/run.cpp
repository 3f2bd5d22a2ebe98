#include "internal/exec/run.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "internal/util/error.h"
#include "internal/util/text.h"

extern char** environ;

namespace vorn::exec {
namespace {

// The child that a SIGTERM is passed on to. 0: no child yet; kTermPending: a SIGTERM arrived before the child
// was started and is handed on once it is. Signal handlers may only touch lock-free atomics.
constexpr pid_t kTermPending = -1;
std::atomic<pid_t> termTarget{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

extern "C" void forwardTerm(int) {
  const int savedErrno = errno;
  pid_t target = termTarget.load();
  for (;;) {
    if (target > 0) {
      kill(target, SIGTERM);
      break;
    }
    if (termTarget.compare_exchange_weak(target, kTermPending)) break;
  }
  errno = savedErrno;
}

// Supervisors and container runtimes stop a workload by sending SIGTERM to this process alone (as PID 1 in a
// container it would even be ignored), which would leave the child orphaned. While a TermForwarder lives, SIGTERM
// is passed on to the child instead, and the parent keeps waiting for the child's status.
class TermForwarder {
 public:
  TermForwarder() {
    termTarget.store(0);
    sigaction(SIGTERM, nullptr, &previous_);
    // An ignored SIGTERM stays ignored, for the child too, which inherits that disposition.
    if (previous_.sa_handler == SIG_IGN) return;
    struct sigaction forward {};
    forward.sa_handler = forwardTerm;
    sigemptyset(&forward.sa_mask);
    forward.sa_flags = SA_RESTART;
    installed_ = sigaction(SIGTERM, &forward, nullptr) == 0;
  }
  ~TermForwarder() {
    if (installed_) sigaction(SIGTERM, &previous_, nullptr);
    termTarget.store(0);
  }
  TermForwarder(const TermForwarder&) = delete;
  TermForwarder& operator=(const TermForwarder&) = delete;

  void Target(pid_t child) {
    if (termTarget.exchange(child) == kTermPending) kill(child, SIGTERM);
  }

 private:
  struct sigaction previous_ {};
  bool installed_ = false;
};

// argv/envp views of `texts`, which must outlive them.
std::vector<char*> CStrings(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

Error StartError(const std::string& command, int errnum) {
  if (errnum == ENOENT && command.find('/') == std::string::npos) {
    return Error("exec: " + util::Quote(command) + ": executable file not found in $PATH");
  }
  return SystemError("exec:", util::Quote(command), errnum);
}

// Blocks until the child has ended but leaves it unreaped, so that its pid cannot be reused while a SIGTERM may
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

std::vector<std::string> EnvSlice(const EnvMap& env) {
  std::vector<std::string> entries;
  entries.reserve(env.size());
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  return entries;
}

int Run(const std::vector<std::string>& args, const EnvMap& env) {
  if (args.empty()) throw SystemError("exec", "", EINVAL);
  const std::string& command = args.front();
  const std::vector<std::string> envEntries = EnvSlice(env);
  std::vector<char*> argv = CStrings(args);
  std::vector<char*> envp = CStrings(envEntries);

  pid_t child = 0;
  {
    TermForwarder forwarder;
    // posix_spawnp searches the PATH of this process's own environment, not envp.
    const int err = posix_spawnp(&child, command.c_str(), nullptr, nullptr, argv.data(), envp.data());
    if (err != 0) throw StartError(command, err);
    forwarder.Target(child);
    AwaitExit(child, command);
  }
  return Reap(child, command);
}

}  // namespace vorn::exec
