#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "internal/util/unique_fd.h"

namespace vorn::test {

using util::UniqueFd;

using Deadline = std::chrono::steady_clock::time_point;

// The moment `span` from now.
inline Deadline DeadlineIn(std::chrono::steady_clock::duration span) { return std::chrono::steady_clock::now() + span; }

// What one run of a program produced.
struct Result {
  int status = -1;  // exit status, or 128 + signal when a signal ended it
  std::string out;  // what it wrote to standard output, when that was piped
  std::string err;  // the same for standard error
};

// Where one standard stream of a child is connected.
struct Piped {};   // a pipe to the test: standard input holds ChildOptions::input, output is collected
struct Closed {};  // no descriptor at all in the child
struct File {      // opened in the child: for reading as standard input, else written (created, truncated)
  std::string path;
};
struct Fd {  // a copy of one of the test's own descriptors
  int fd;
};
using Stream = std::variant<Piped, Closed, File, Fd>;

struct ChildOptions {
  std::optional<std::map<std::string, std::string>> env;  // absent: this process's environment
  std::string cwd;                                        // empty: this process's working directory
  // Standard input, output and error: by default only the output comes to the test.
  Stream in = File{"/dev/null"};
  std::string input;  // all of a Piped standard input, which ends after it
  Stream out = Piped{};
  Stream err = File{"/dev/null"};
  std::vector<std::pair<int, int>> extraFds;  // {descriptor 3..9 in the child, the test's descriptor to hand it}
};

// A program that runs beside the test, in a process group of its own. Whenever the test waits on it, its piped
// output is collected, so it never stalls on a full pipe. Once it has ended, whatever it left running in its
// group is killed; if the object goes away first, the whole group is ended (TERM, then KILL).
class ChildProcess {
 public:
  // Throws std::runtime_error naming the program when it cannot be started.
  ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  // Sends `signal` to the program alone, not to its group.
  void Signal(int signal) const;

  // The next line of standard output without its line feed; nullopt at the end of the output or at the deadline.
  std::optional<std::string> ReadLine(Deadline deadline);
  // The rest of standard output, up to its end or the deadline.
  std::string ReadToEnd(Deadline deadline);
  // The exit status (128 + signal when a signal ended it), or nullopt when it still runs at the deadline.
  std::optional<int> Wait(Deadline deadline);
  // Waits for the end, killing the group at the deadline (status 137), and returns the status with the output not
  // read so far.
  Result Finish(Deadline deadline);

 private:
  // Collects output until something happens (output, its end, the program's end) or the deadline; false at the
  // deadline.
  bool Pump(Deadline deadline);
  // Reaps the ended program after killing what it left in its group.
  void Reap();
  void SignalGroup(int signal) const;

  pid_t pid_ = -1;
  UniqueFd exit_;  // a pidfd: readable once the program has ended
  UniqueFd stdout_, stderr_;
  std::string out_, err_;
  std::optional<int> status_;
};

// HOME set to `home` and the PATH of this process: a small, known environment for a child.
std::map<std::string, std::string> HomeAndPath(const std::string& home);

}  // namespace vorn::test
