/*
 * Helpers for signal-forwarding tests: one builds a shell script that traps and echoes signals,
 * the other polls /proc/<pid>/syscall until the process sits in waitid.
 */
#include "test/support/signal_child.h"

#include <sys/syscall.h>

#include <sstream>
#include <thread>

#include "test/support/file_checks.h"

namespace vorn::test {

std::string TrappingChildScript(const std::vector<int>& signals, const std::string& then) {
  std::string script;
  for (const int signal : signals) {
    const std::string number = std::to_string(signal);
    // E.g. signals {2, 15} give "trap 'echo 2' 2; trap 'echo 15' 15; ". `then` is pasted in
    // directly before ": > ready", so it must end with its own separator.
    script += "trap 'echo " + number + "' " + number + "; ";
  }
  // 400 rounds of 0.05 s cap the wait at about 20 seconds.
  return script + then +
         ": > ready; echo ready; i=0; while [ ! -e done ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done; exit 7";
}

bool AwaitBackInWaitid(pid_t pid, Deadline deadline) {
  const std::string syscallFile = "/proc/" + std::to_string(pid) + "/syscall";
  for (;;) {
    std::istringstream call(ReadText(syscallFile));
    long number = -1;
    // The first field is the current syscall number. "running" or an unreadable file (read as "")
    // fails the extraction, so polling goes on.
    if (call >> number && number == SYS_waitid) return true;
    if (Deadline::clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace vorn::test
