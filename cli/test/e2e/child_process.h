#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn::test {

using Deadline = std::chrono::steady_clock::time_point;

// A file descriptor that closes itself.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }

  int Get() const { return fd_; }
  void Reset();

 private:
  int fd_ = -1;
};

struct ChildOptions {
  std::optional<std::map<std::string, std::string>> env;  // absent: this process's environment
  std::string cwd;                                        // empty: this process's working directory
  std::string stderr_path = "/dev/null";                  // standard error goes to this file (truncated)
  std::vector<std::pair<int, int>> fds;                   // {descriptor in the child, our descriptor to hand it}
};

// A program that runs beside the test: standard input empty, standard output read line by line, standard error
// to a file. It runs in a process group of its own, which is ended when the object goes away, helpers included.
class ChildProcess {
 public:
  // Throws std::runtime_error naming the program when it cannot be started.
  ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of standard output without its line feed; nullopt at the end of the output or at the deadline.
  std::optional<std::string> ReadLine(Deadline deadline);
  // The rest of standard output, up to its end or the deadline.
  std::string ReadToEnd(Deadline deadline);
  // The exit status (128 + signal when a signal ended it), or nullopt when it still runs at the deadline.
  std::optional<int> Wait(Deadline deadline);

 private:
  // Reads what is there within the deadline into buffered_; false at the end of the output or the deadline.
  bool Fill(Deadline deadline);
  void Signal(int signal) const;

  pid_t pid_ = -1;
  UniqueFd stdout_;
  std::string buffered_;
  std::optional<int> status_;
};

}  // namespace vorn::test
