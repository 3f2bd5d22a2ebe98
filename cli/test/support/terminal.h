#pragma once

#include <string>

#include "test/support/child_process.h"

namespace vorn::test {

// A pseudo-terminal standing in for the user's: the test holds the master (the keyboard and the screen), the program
// under test gets the slave, e.g. as the controlling terminal of its session through util-linux's
// `setsid --ctty`.
class Terminal {
 public:
  // A terminal of 24 rows and 80 columns. Throws std::runtime_error when none can be had.
  Terminal();

  int Slave() const { return slave_.get(); }
  // What a user types.
  void Type(const std::string& keys) const;
  // Changes the window size, which signals the terminal's foreground group.
  void Resize(int rows, int columns) const;
  // Reads the screen until `text` has appeared after what earlier waits consumed; false at the deadline.
  bool WaitFor(const std::string& text, Deadline deadline);
  // Everything shown on the screen so far.
  const std::string& Screen() const { return screen_; }
  // The terminal's modes as `stty -g` prints them.
  std::string Modes() const;

 private:
  UniqueFd master_, slave_;
  std::string screen_;
  std::size_t consumed_ = 0;
};

}  // namespace vorn::test
