#include "internal/exec/child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "internal/exec/spawn.h"
#include "internal/util/error.h"
#include "internal/util/text.h"

namespace vorn::exec {

pid_t StartChild(const std::vector<std::string>& args, const EnvMap& env, const SignalForwarder& forwarder,
                 SpawnOptions options) {
  options.resetSignals = forwarder.Changed();
  return Spawn(args, EnvSlice(env), options);
}

// Blocks until the child has ended but leaves it unreaped, so that its pid cannot be reused while a signal may
// still be passed on to it. As PID 1 every orphan of the namespace becomes this process's child; those that end
// meanwhile are reaped, or they would stay zombies for good.
void AwaitExit(pid_t child, const std::string& command) {
  const bool reapOrphans = getpid() == 1;
  for (;;) {
    siginfo_t info{};
    if (waitid(reapOrphans ? P_ALL : P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0) {
      if (errno != EINTR) throw SystemError("wait", util::Quote(command), errno);
      continue;
    }
    if (info.si_pid == child) return;
    waitpid(info.si_pid, nullptr, 0);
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

}  // namespace vorn::exec
