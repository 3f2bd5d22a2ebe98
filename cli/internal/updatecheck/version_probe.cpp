#include "internal/updatecheck/version_probe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <optional>
#include <thread>
#include <vector>

#include "internal/exec/spawn.h"
#include "internal/util/error.h"
#include "internal/util/text.h"

extern char** environ;

namespace vorn::updatecheck {
namespace {

using Clock = std::chrono::steady_clock;

// Enough for the one line; a longer answer is wrong anyway and is not read further.
constexpr std::size_t kMaxAnswer = 4096;

class Pipe {
 public:
  Pipe() {
    if (::pipe2(ends_.data(), O_CLOEXEC) != 0) throw SystemError("pipe", "", errno);
  }
  ~Pipe() {
    for (int fd : ends_) {
      if (fd >= 0) ::close(fd);
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int Reader() const { return ends_[0]; }
  int Writer() const { return ends_[1]; }
  void CloseWriter() {
    ::close(ends_[1]);
    ends_[1] = -1;
  }

 private:
  std::array<int, 2> ends_{-1, -1};
};

// The probed program, in a process group of its own; when this object goes, everything left in that group is
// killed (a release that started a hung helper leaves nothing behind) and the program is reaped.
class Probe {
 public:
  Probe(const std::string& path, const Pipe& out) {
    std::vector<std::string> env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      if (!std::string_view(*entry).starts_with("VORN_UPDATE_CHECK=")) env.emplace_back(*entry);
    }
    env.emplace_back("VORN_UPDATE_CHECK=0");
    exec::SpawnOptions options;
    // Nothing from /dev: a root without it (a bare container image) must be able to upgrade too.
    options.streams = {exec::kCloseStream, out.Writer(), exec::kCloseStream};
    options.newProcessGroup = true;
    options.searchPath = false;
    try {
      pid_ = exec::Spawn({path, "--version"}, env, options);
    } catch (const exec::ProgramNotStarted& e) {
      throw Error(ErrnoText(e.Errno()));  // the caller names the program
    }
  }
  ~Probe() {
    ::kill(-pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  // The wait status once the program has ended, or nothing at the deadline. The program stays unreaped, so
  // that its group cannot be taken by another process before the destructor kills it.
  std::optional<int> Wait(Clock::time_point deadline) {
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

// What arrives on `fd` until its end or the deadline (nothing when the deadline comes first), at most kMaxAnswer bytes.
std::optional<std::string> readAnswer(int fd, Clock::time_point deadline) {
  std::string answer;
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
    if (n <= 0) return answer;
    if (answer.size() < kMaxAnswer) answer.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

std::atomic<const char*> pathToRemove{nullptr};
constexpr std::array<int, 3> kInterrupts = {SIGINT, SIGTERM, SIGHUP};

extern "C" void removeThenEnd(int signal) {
  if (const char* path = pathToRemove.load()) ::unlink(path);
  struct sigaction usual {};
  usual.sa_handler = SIG_DFL;
  sigemptyset(&usual.sa_mask);
  ::sigaction(signal, &usual, nullptr);
  ::raise(signal);  // delivered as soon as this handler returns
}

}  // namespace

void requireVersion(const std::string& path, const Semver& version, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  Pipe out;
  Probe probe(path, out);
  out.CloseWriter();
  const std::optional<std::string> answer = readAnswer(out.Reader(), deadline);
  const std::optional<int> status = answer ? probe.Wait(deadline) : std::nullopt;
  if (!status) {
    throw Error("no answer within " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                " seconds");
  }
  if (WIFSIGNALED(*status)) throw Error("it was ended by signal " + std::to_string(WTERMSIG(*status)));
  if (WEXITSTATUS(*status) != 0) throw Error("--version exited with status " + std::to_string(WEXITSTATUS(*status)));
  const std::string want = "vorn version " + version.String() + "\n";
  if (*answer != want) throw Error("--version printed " + util::Quote(*answer));
}

RemoveOnInterrupt::RemoveOnInterrupt(const std::string& path) {
  pathToRemove.store(path.c_str());
  struct sigaction remove {};
  remove.sa_handler = removeThenEnd;
  sigemptyset(&remove.sa_mask);
  for (int signal : kInterrupts) {
    struct sigaction previous {};
    ::sigaction(signal, nullptr, &previous);
    // An ignored interrupt (vorn started under nohup, say) stays ignored.
    if (previous.sa_handler == SIG_DFL) ::sigaction(signal, &remove, nullptr);
  }
}

RemoveOnInterrupt::~RemoveOnInterrupt() {
  struct sigaction usual {};
  usual.sa_handler = SIG_DFL;
  sigemptyset(&usual.sa_mask);
  for (int signal : kInterrupts) {
    struct sigaction current {};
    ::sigaction(signal, nullptr, &current);
    if (current.sa_handler == removeThenEnd) ::sigaction(signal, &usual, nullptr);
  }
  pathToRemove.store(nullptr);
}

}  // namespace vorn::updatecheck
