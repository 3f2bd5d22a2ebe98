/*
 * Wraps the termios and pseudo-terminal calls. RawMode saves a terminal's modes once at
 * construction and switches between raw and saved modes with Enter and Restore. PseudoTerminal
 * opens, grants and unlocks a master, then opens its slave by the path ptsname_r gives.
 */
#include "internal/exec/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "internal/util/error.h"

namespace vorn::exec {
namespace {

// tcsetattr returns at the first change it could make and fails on EINTR like any call.
void SetModes(int fd, const termios& modes) {
  // Only EINTR is retried; any other failure is dropped, and the caller still records the change.
  while (tcsetattr(fd, TCSADRAIN, &modes) != 0 && errno == EINTR) {
  }
}

}  // namespace

RawMode::RawMode(int fd) : fd_(fd) {
  if (tcgetattr(fd, &saved_) != 0) throw SystemError("terminal modes", "", errno);
  Enter();
}

void RawMode::Enter() {
  termios raw = saved_;
  cfmakeraw(&raw);
  SetModes(fd_, raw);
  raw_ = true;
}

void RawMode::Restore() {
  // An explicit Restore followed by the destructor writes the saved modes only once.
  if (!raw_) return;
  SetModes(fd_, saved_);
  raw_ = false;
}

PseudoTerminal::PseudoTerminal() : master_(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
  if (master_.get() < 0) throw SystemError("open pseudo-terminal", "", errno);
  char path[64];
  if (grantpt(master_.get()) != 0 || unlockpt(master_.get()) != 0 || ptsname_r(master_.get(), path, sizeof path) != 0) {
    throw SystemError("open pseudo-terminal", "", errno);
  }
  slavePath_ = path;
  slave_ = util::UniqueFd(open(path, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (slave_.get() < 0) throw SystemError("open pseudo-terminal", slavePath_, errno);
}

void CopyWindowSize(int from, int to) {
  winsize size{};
  if (ioctl(from, TIOCGWINSZ, &size) == 0) ioctl(to, TIOCSWINSZ, &size);
}

}  // namespace vorn::exec
