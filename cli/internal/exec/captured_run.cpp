#include "internal/exec/captured_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <thread>

#include "internal/exec/spawn.h"
#include "internal/util/error.h"
#include "internal/util/unique_fd.h"

namespace vorn::exec {
namespace {

using Clock = std::chrono::steady_clock;

// The program, in a process group of its own; when this object goes, everything left in that group is killed
// and the program is reaped.
class GroupLeader {
 public:
  GroupLeader(const std::vector<std::string>& args, const std::vector<std::string>& env, int output) {
    SpawnOptions options;
    options.streams = {kCloseStream, output, kCloseStream};
    options.newProcessGroup = true;
    options.searchPath = false;
    pid_ = Spawn(args, env, options);
  }
  ~GroupLeader() {
    ::kill(-pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  GroupLeader(const GroupLeader&) = delete;
  GroupLeader& operator=(const GroupLeader&) = delete;

  // The wait status once the program has ended, or nothing at the deadline. The program stays unreaped, so
  // that its group cannot be taken by another process before the destructor kills it.
  std::optional<int> Wait(Clock::time_point deadline) const {
    for (;;) {
      siginfo_t info{};
      const int done = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
      if (done < 0 && errno != EINTR) throw SystemError("wait", "", errno);
      if (done == 0 && info.si_pid == pid_) return StatusOf(info);
      if (Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  static int StatusOf(const siginfo_t& info) {
    return info.si_code == CLD_EXITED ? W_EXITCODE(info.si_status, 0) : W_EXITCODE(0, info.si_status);
  }

  pid_t pid_ = 0;
};

// What arrives on `fd` until its end or the deadline (nothing when the deadline comes first); bytes beyond
// `maxOutput` are read and dropped.
std::optional<std::string> ReadUntilEnd(int fd, Clock::time_point deadline, std::size_t maxOutput) {
  std::string output;
  std::array<char, 512> buffer;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno != EINTR) throw SystemError("poll", "", errno);
    if (polled <= 0) continue;
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return output;
    const std::size_t room = maxOutput - std::min(maxOutput, output.size());
    output.append(buffer.data(), std::min(static_cast<std::size_t>(n), room));
  }
}

}  // namespace

CapturedRun RunCaptured(const std::vector<std::string>& args, const std::vector<std::string>& env,
                        std::chrono::milliseconds limit, std::size_t maxOutput) {
  const Clock::time_point deadline = Clock::now() + limit;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw SystemError("pipe", "", errno);
  util::UniqueFd reader(ends[0]);
  util::UniqueFd writer(ends[1]);
  const GroupLeader program(args, env, writer.get());
  writer.Close();
  CapturedRun run;
  std::optional<std::string> output = ReadUntilEnd(reader.get(), deadline, maxOutput);
  if (!output) return run;
  run.output = std::move(*output);
  run.waitStatus = program.Wait(deadline);
  return run;
}

}  // namespace vorn::exec
