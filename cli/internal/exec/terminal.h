#pragma once

#include <termios.h>

#include <string>

#include "internal/util/unique_fd.h"

namespace vorn::exec {

// vorn's own terminal in raw mode, so that every keystroke reaches the command's terminal unchanged; its modes as
// they were come back when this goes away, and around a suspension.
class RawMode {
 public:
  // Throws vorn::Error when `fd` is no terminal whose modes can be changed.
  explicit RawMode(int fd);
  ~RawMode() { Restore(); }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

  void Enter();
  void Restore();
  // The modes as they were before Enter.
  const termios& Saved() const { return saved_; }

 private:
  int fd_;
  termios saved_{};
  bool raw_ = false;
};

// A new pseudo-terminal: the far end (the slave) is what the command gets.
class PseudoTerminal {
 public:
  // Throws vorn::Error when none can be had.
  PseudoTerminal();

  int Master() const { return master_.get(); }
  int Slave() const { return slave_.get(); }
  const std::string& SlavePath() const { return slavePath_; }
  // Once the command has it, vorn keeps no end of its own open, so that the command's end reads as a hang-up.
  void CloseSlave() { slave_ = util::UniqueFd(); }

 private:
  util::UniqueFd master_;
  util::UniqueFd slave_;
  std::string slavePath_;
};

// Gives `to` the window size of `from`; nothing when `from` has none.
void CopyWindowSize(int from, int to);

}  // namespace vorn::exec
