#include "test/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <system_error>

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX has the program declare it

namespace vorn::test {

namespace {

[[noreturn]] void ThrowErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// Pointers into `texts` ending with the null pointer that exec wants.
std::vector<char*> NullTerminated(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// posix_spawn's attributes and file actions for one start, with the descriptors the actions hand over kept open
// until the child has its copies.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
    // A group of its own, so that ending the group ends whatever the program started, and nothing else.
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes_, 0);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Gives the child a copy of our descriptor `ours` as `target`.
  void Hand(int target, int ours) {
    // From a copy above the low numbers, so that no action overwrites a descriptor a later one still needs.
    UniqueFd copy(::fcntl(ours, F_DUPFD_CLOEXEC, 10));
    if (copy.get() < 0) ThrowErrno("dup of descriptor " + std::to_string(ours));
    posix_spawn_file_actions_adddup2(&actions_, copy.get(), target);
    handed_.push_back(std::move(copy));
  }
  void Open(int target, const std::string& path, int flags) {
    posix_spawn_file_actions_addopen(&actions_, target, path.c_str(), flags, 0600);
  }
  void Close(int target) { posix_spawn_file_actions_addclose(&actions_, target); }
  void ChangeDirectory(const std::string& dir) { posix_spawn_file_actions_addchdir_np(&actions_, dir.c_str()); }

  pid_t Spawn(const std::vector<std::string>& argv, const std::optional<std::map<std::string, std::string>>& env) {
    const std::string program = argv.at(0);
    std::vector<std::string> args = argv;
    std::vector<std::string> envTexts;
    if (env) {
      for (const auto& [name, value] : *env) envTexts.push_back(name + "=" + value);
    }
    std::vector<char*> argPointers = NullTerminated(args);
    std::vector<char*> envPointers = NullTerminated(envTexts);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, program.c_str(), &actions_, &attributes_, argPointers.data(),
                                  env ? envPointers.data() : environ);
    if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    return pid;
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
  std::vector<UniqueFd> handed_;
};

struct Pipe {
  UniqueFd readEnd, writeEnd;
};

Pipe MakePipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) ThrowErrno("pipe");
  return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// All of the input goes into the pipe before the child starts: the test then never blocks writing it, nor dies of
// SIGPIPE when the child ends without reading it.
void Prefill(const UniqueFd& writeEnd, const std::string& input) {
  const int size = static_cast<int>(input.size());
  if (::fcntl(writeEnd.get(), F_GETPIPE_SZ) < size && ::fcntl(writeEnd.get(), F_SETPIPE_SZ, size) < 0) {
    ThrowErrno("a pipe for " + std::to_string(input.size()) + " bytes of input");
  }
  for (std::size_t written = 0; written < input.size();) {
    const ssize_t n = ::write(writeEnd.get(), input.data() + written, input.size() - written);
    if (n < 0 && errno != EINTR) ThrowErrno("write to a pipe");
    if (n > 0) written += static_cast<std::size_t>(n);
  }
}

// Arranges descriptor `target` of the child as `stream` says (`input` is what a piped standard input holds).
// Returns our end of a piped output.
UniqueFd Connect(SpawnSetup& setup, int target, const Stream& stream, const std::string& input = "") {
  const bool reading = target == STDIN_FILENO;
  if (std::holds_alternative<Closed>(stream)) {
    setup.Close(target);
  } else if (const auto* file = std::get_if<File>(&stream)) {
    setup.Open(target, file->path, reading ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC);
  } else if (const auto* fd = std::get_if<Fd>(&stream)) {
    setup.Hand(target, fd->fd);
  } else {
    Pipe pipe = MakePipe();
    if (!reading) {
      setup.Hand(target, pipe.writeEnd.get());
      return std::move(pipe.readEnd);
    }
    Prefill(pipe.writeEnd, input);
    setup.Hand(target, pipe.readEnd.get());
  }
  return {};
}

int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// What poll() takes as the time left until `deadline`.
int MillisecondsLeft(Deadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, std::numeric_limits<int>::max()));
}

// Appends what `pipe` holds to `into`; closes the pipe at its end.
void Collect(UniqueFd& pipe, std::string& into) {
  char chunk[65536];
  const ssize_t n = ::read(pipe.get(), chunk, sizeof chunk);
  if (n > 0) {
    into.append(chunk, static_cast<std::size_t>(n));
  } else if (n == 0 || errno != EINTR) {
    pipe.Close();
  }
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
  SpawnSetup setup;
  Connect(setup, STDIN_FILENO, options.in, options.input);
  stdout_ = Connect(setup, STDOUT_FILENO, options.out);
  stderr_ = Connect(setup, STDERR_FILENO, options.err);
  for (const auto& [childFd, ourFd] : options.extraFds) setup.Hand(childFd, ourFd);
  if (!options.cwd.empty()) setup.ChangeDirectory(options.cwd);
  pid_ = setup.Spawn(argv, options.env);
  // Through syscall(): the header of glibc 2.36 declares pidfd_open without C linkage.
  exit_ = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  if (exit_.get() < 0) {
    const std::system_error error(errno, std::generic_category(), "pidfd_open");
    SignalGroup(SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw error;
  }
}

ChildProcess::~ChildProcess() {
  if (status_) return;
  SignalGroup(SIGTERM);
  if (!Wait(DeadlineIn(std::chrono::seconds(5)))) {
    SignalGroup(SIGKILL);
    Wait(Deadline::max());
  }
}

void ChildProcess::Signal(int signal) const {
  if (!status_) ::kill(pid_, signal);
}

void ChildProcess::SignalGroup(int signal) const {
  if (!status_) ::kill(-pid_, signal);
}

std::optional<std::string> ChildProcess::ReadLine(Deadline deadline) {
  while (out_.find('\n') == std::string::npos && stdout_.get() >= 0 && Pump(deadline)) {
  }
  if (const std::size_t end = out_.find('\n'); end != std::string::npos) {
    std::string line = out_.substr(0, end);
    out_.erase(0, end + 1);
    return line;
  }
  // A last line without a line feed still counts once the output has ended.
  if (stdout_.get() < 0 && !out_.empty()) return std::exchange(out_, {});
  return std::nullopt;
}

std::string ChildProcess::ReadToEnd(Deadline deadline) {
  while (stdout_.get() >= 0 && Pump(deadline)) {
  }
  return std::exchange(out_, {});
}

std::optional<int> ChildProcess::Wait(Deadline deadline) {
  while (!status_ && Pump(deadline)) {
  }
  return status_;
}

Result ChildProcess::Finish(Deadline deadline) {
  if (!Wait(deadline)) {
    SignalGroup(SIGKILL);
    Wait(Deadline::max());
  }
  // With the group gone the pipes end at once, unless a process that left the group still holds them.
  while ((stdout_.get() >= 0 || stderr_.get() >= 0) && Pump(deadline)) {
  }
  return {*status_, std::exchange(out_, {}), std::exchange(err_, {})};
}

bool ChildProcess::Pump(Deadline deadline) {
  std::array<pollfd, 3> watched{{{stdout_.get(), POLLIN, 0},
                                 {stderr_.get(), POLLIN, 0},
                                 {status_ ? -1 : exit_.get(), POLLIN, 0}}};  // poll() skips negative descriptors
  if (::poll(watched.data(), watched.size(), MillisecondsLeft(deadline)) < 0 && errno != EINTR) ThrowErrno("poll");
  if (watched[0].revents != 0) Collect(stdout_, out_);
  if (watched[1].revents != 0) Collect(stderr_, err_);
  if (watched[2].revents != 0) Reap();
  return std::chrono::steady_clock::now() < deadline;
}

void ChildProcess::Reap() {
  // Until it is reaped, the program's id cannot be reused, so the group it names is still its own.
  SignalGroup(SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = DecodeStatus(status);
}

std::map<std::string, std::string> HomeAndPath(const std::string& home) {
  const char* path = std::getenv("PATH");
  return {{"HOME", home}, {"PATH", path != nullptr ? path : "/usr/bin:/bin"}};
}

}  // namespace vorn::test
