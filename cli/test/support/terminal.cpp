/*
 * Wraps a pseudo-terminal pair. The constructor opens, grants and unlocks the master and then
 * opens the slave by name. Type writes keystrokes to the master. WaitFor appends everything read
 * from the master to screen_, while consumed_ marks where the last match ended. Modes runs stty
 * against the slave.
 */
#include "test/support/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <stdexcept>

namespace vorn::test {

// O_NOCTTY stops the master from becoming the test process's controlling terminal, and O_CLOEXEC
// keeps it out of children unless passed on explicitly.
Terminal::Terminal() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
  if (master_.get() < 0 || ::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  // Opened O_NOCTTY as well, so only the program under test takes it as a controlling terminal,
  // e.g. through setsid --ctty.
  slave_ = UniqueFd(::open(::ptsname(master_.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (slave_.get() < 0) throw std::runtime_error("cannot open the pseudo-terminal");
  Resize(24, 80);
}

void Terminal::Type(const std::string& keys) const {
  if (::write(master_.get(), keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
    throw std::runtime_error("cannot type on the pseudo-terminal");
  }
}

void Terminal::Resize(int rows, int columns) const {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ::ioctl(master_.get(), TIOCSWINSZ, &size);
}

bool Terminal::WaitFor(const std::string& text, Deadline deadline) {
  for (;;) {
    // Searching from consumed_ makes waits sequential. With a screen of "ab ab", two waits for
    // "ab" match at 0 and then at 3, and a third needs new output.
    if (const auto at = screen_.find(text, consumed_); at != std::string::npos) {
      consumed_ = at + text.size();
      return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd readable{master_.get(), POLLIN, 0};
    // A timeout or a failed poll loops back, where the recomputed time left ends the wait once the
    // deadline has passed.
    if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(master_.get(), buffer, sizeof buffer);
    // Reads of zero bytes or failed reads add nothing, and the loop polls again.
    if (got > 0) screen_.append(buffer, static_cast<std::size_t>(got));
  }
}

std::string Terminal::Modes() const {
  ChildOptions options;
  // stty -g reports the modes of its standard input, so the slave is handed to it as stdin.
  options.in = Fd{slave_.get()};
  ChildProcess stty({"stty", "-g"}, options);
  return stty.Finish(DeadlineIn(std::chrono::seconds(10))).out;
}

}  // namespace vorn::test
