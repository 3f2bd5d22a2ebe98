#pragma once

#include <signal.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/exec/terminal.h"
#include "internal/mask/matcher.h"
#include "internal/util/unique_fd.h"

namespace vorn::exec {

// One output of the command on its way, masked, to one of vorn's own.
struct RelayedOutput {
  util::UniqueFd from;  // a pipe's read end or a pseudo-terminal's master
  int to;               // vorn's descriptor
};

// Keystrokes on their way from vorn's terminal to the command's.
struct RelayedInput {
  int from;      // vorn's terminal, in raw mode
  int to;        // the master of the command's controlling terminal (not owned)
  RawMode& raw;  // given up while the command is suspended
};

// The window sizes to copy when vorn's terminal changes size: {vorn's terminal, the command's master}.
using WindowPairs = std::vector<std::pair<int, int>>;

// Copies the command's outputs to vorn's, each through its own mask::Stream, as soon as they are read, and vorn's
// terminal input to the command's terminal. Held-back bytes are written after kPause without more output.
// Commands started one after another on the same outputs go through it in turn.
class Relay {
 public:
  static constexpr std::chrono::milliseconds kPause{50};

  // Throws vorn::Error when its wake-up pipe cannot be made.
  Relay(mask::Automaton automaton, std::vector<RelayedOutput> outputs, std::optional<RelayedInput> input,
        WindowPairs windows);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Copies until every output has ended, or the command has ended and its outputs have gone quiet for kPause.
  void Run();
  // Tells Run, from another thread, that the command has ended.
  void CommandEnded();
  // Masks `automaton`'s patterns, from another thread, in everything read after this returns (and in the bytes
  // held back now). Patterns left out of it are no longer masked.
  void Remask(mask::Automaton automaton);

 private:
  using Clock = std::chrono::steady_clock;
  struct Output {
    Output(const mask::Automaton& automaton, RelayedOutput relayed) : stream(automaton), ends(std::move(relayed)) {}
    bool Open() const { return ends.from.get() >= 0; }
    mask::Stream stream;
    RelayedOutput ends;
    Clock::time_point flushAt{};  // when the held bytes go out, while there are any
  };

  bool Step();
  void ReadOutput(Output& output);
  void CloseOutput(Output& output);
  static void Write(Output& output, const std::string& text);
  void FlushDue(Clock::time_point now);
  int Timeout(Clock::time_point now) const;
  void ReadWakeUps();
  void ReadInput();
  void ForwardInput(std::string_view keys);
  void WritePendingInput();
  void Suspend();
  void CopyWindowSizes() const;

  std::mutex mutex_;  // held by Run except while it waits, so that Remask comes between two reads
  std::unique_ptr<const mask::Automaton> automaton_;
  std::vector<Output> outputs_;
  std::optional<RelayedInput> input_;
  std::string pendingInput_;  // keys the command's terminal had no room for yet
  WindowPairs windows_;
  util::UniqueFd wakeReader_, wakeWriter_;  // CommandEnded and SIGWINCH write here
  struct sigaction previousWindowChange_ {};
  bool commandEnded_ = false;
  std::string buffer_;
  std::string masked_;
};

}  // namespace vorn::exec
