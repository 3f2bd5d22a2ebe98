// Runs its arguments as a command the way `vorn run` does: with this process's environment, ending with the
// child's status (255 when a signal ended it) or 1 when the command could not be started. It holds a pipe open
// that the command must not inherit, as vorn holds its connections.
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "internal/exec/run.h"
#include "internal/exec/spawn.h"
#include "internal/util/error.h"

int main(int argc, char** argv) {
  vorn::exec::RememberInheritedDescriptors();
  // Something of this process's own that is not close-on-exec, which the command must not get.
  int ownPipe[2];
  if (::pipe(ownPipe) != 0) return 1;  // NOLINT(android-cloexec-pipe): inherited on purpose, as said above
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    const int code = vorn::exec::Run(args, vorn::exec::MergeEnv(vorn::exec::ProcessEnviron(), {}, std::nullopt));
    return code == vorn::exec::kKilledBySignal ? 255 : code;
  } catch (const vorn::Error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
