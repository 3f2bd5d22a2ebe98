/*
 * Runs a program with posix_spawn in a new process group, with standard input from /dev/null,
 * standard output into a pipe this process reads, and standard error into a file. ReadLine and
 * ReadToEnd take text from buffered_, which Fill tops up by polling the pipe until a deadline.
 * When Fill meets the end of output it closes the pipe. Wait polls for the exit without reaping,
 * signals the whole group, then reaps and keeps status_, which the destructor also relies on.
 */
#include "test/e2e/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

// The parent's environment, handed to the child when ChildOptions.env is absent.
extern char** environ;

namespace vorn::test {

namespace {

// posix_spawn's two attribute objects, destroyed on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Pointers into `texts` ending with the null pointer that exec wants.
std::vector<char*> NullTerminated(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  // The pointers stay valid only while `texts` lives unchanged; the constructor keeps both vectors
  // alive until posix_spawnp returns.
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Shell-style numbers: exit code 3 gives 3, and death by SIGKILL gives 128 + 9 = 137.
int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

void UniqueFd::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
  int pipe_fds[2];
  // O_CLOEXEC keeps both ends out of any child; the dup2 onto descriptor 1 clears the flag on that
  // copy only.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  stdout_ = UniqueFd(pipe_fds[0]);
  // Closed when the constructor returns, so the child is the only writer and the read end sees end
  // of output once it and its helpers are done.
  const UniqueFd write_end(pipe_fds[1]);

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, write_end.Get(), 1);
  posix_spawn_file_actions_addopen(&setup.actions, 2, options.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // Handed over from copies above the low numbers, so that no dup2 overwrites a descriptor a later one needs.
  std::vector<UniqueFd> copies;
  for (const auto& [child_fd, our_fd] : options.fds) {
    // E.g. our 3 to child 4 and our 4 to child 3: a direct dup2 would overwrite 4 before it is
    // copied, while copies at 10 or above avoid that.
    copies.emplace_back(::fcntl(our_fd, F_DUPFD_CLOEXEC, 10));
    if (copies.back().Get() < 0) throw std::system_error(errno, std::generic_category(), "dup");
    posix_spawn_file_actions_adddup2(&setup.actions, copies.back().Get(), child_fd);
  }
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, options.cwd.c_str());
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP);
  // Group id 0 means the child's own pid, which Signal addresses as -pid_.
  posix_spawnattr_setpgroup(&setup.attributes, 0);

  std::vector<std::string> args = argv;
  std::vector<std::string> env_texts;
  if (options.env) {
    for (const auto& [name, value] : *options.env) env_texts.push_back(name + "=" + value);
  }
  std::vector<char*> env_pointers = NullTerminated(env_texts);
  std::vector<char*> arg_pointers = NullTerminated(args);
  const int rc = ::posix_spawnp(&pid_, arg_pointers[0], &setup.actions, &setup.attributes, arg_pointers.data(),
                                options.env ? env_pointers.data() : environ);
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv.at(0) + ": " + std::strerror(rc));
  }
}

ChildProcess::~ChildProcess() {
  // Nothing to end when no child was started or Wait already reaped it.
  if (pid_ < 0 || status_) return;
  Signal(SIGTERM);
  if (!Wait(std::chrono::steady_clock::now() + std::chrono::seconds(5))) {
    Signal(SIGKILL);
    Wait(Deadline::max());
  }
}

std::optional<std::string> ChildProcess::ReadLine(Deadline deadline) {
  for (;;) {
    if (const std::size_t end = buffered_.find('\n'); end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    if (!Fill(deadline)) break;
  }
  // A last line without a line feed still counts once the output has ended.
  if (stdout_.Get() < 0 && !buffered_.empty()) return std::exchange(buffered_, {});
  return std::nullopt;
}

std::string ChildProcess::ReadToEnd(Deadline deadline) {
  while (Fill(deadline)) {
  }
  return std::exchange(buffered_, {});
}

std::optional<int> ChildProcess::Wait(Deadline deadline) {
  while (!status_) {
    siginfo_t info{};
    // WNOWAIT leaves the child a zombie, so its pid (and with it the group id) cannot be reused yet.
    if (::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
      Signal(SIGKILL);  // helpers it left behind in its group
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      status_ = DecodeStatus(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

bool ChildProcess::Fill(Deadline deadline) {
  if (stdout_.Get() < 0) return false;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  if (left <= 0) return false;
  pollfd ready{stdout_.Get(), POLLIN, 0};
  // At most one second per poll, so callers looping on Fill recheck the deadline; 2500 ms left
  // gives a 1000 ms wait.
  const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, 1000)));
  if (polled < 0) return errno == EINTR;
  if (polled == 0) return std::chrono::steady_clock::now() < deadline;
  char chunk[4096];
  const ssize_t n = ::read(stdout_.Get(), chunk, sizeof chunk);
  if (n < 0 && errno == EINTR) return true;
  // Zero bytes is end of output, and other read errors are treated the same; closing the pipe
  // makes later calls return false at once.
  if (n <= 0) {
    stdout_.Reset();
    return false;
  }
  buffered_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

void ChildProcess::Signal(int signal) const { ::kill(-pid_, signal); }

}  // namespace vorn::test
