#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/exec/run.h"
#include "internal/exec/spawn.h"
#include "internal/mask/matcher.h"

namespace vorn::exec {

// The command's standard streams with every occurrence of the mask's patterns in its output and error replaced
// by mask::kMask on the way to vorn's own, from construction to Finish. Commands started one after another with
// Child() write through the same relay, in order.
// Each of the command's standard streams whose counterpart in vorn is a terminal is a pseudo-terminal of its own
// (one per terminal of vorn's: streams on the same terminal share one, so that their order is kept); the others
// are pipes, and standard input that is not a terminal is vorn's own. When vorn's standard input is a terminal,
// each command leads a new session on its pseudo-terminal, vorn's terminal is in raw mode until Finish (restored
// on every way out), its window size follows vorn's, and the suspend character stops the command and vorn
// together.
class MaskedOutput {
 public:
  // Throws vorn::Error when the streams cannot be made.
  explicit MaskedOutput(mask::Automaton automaton);
  ~MaskedOutput();
  MaskedOutput(const MaskedOutput&) = delete;
  MaskedOutput& operator=(const MaskedOutput&) = delete;

  // How to start a command on the streams.
  const SpawnOptions& Child() const;
  // Whether `fd` is vorn's terminal that this keeps in raw mode.
  bool KeepsRaw(int fd) const;
  // Masks `automaton`'s patterns from now on (and only those); safe while the relay copies.
  void Remask(mask::Automaton automaton);
  // Once no further command will start: vorn keeps no end of the command's, so that the end of its output shows.
  void CloseChildEnds();
  // After the last command has ended: waits for the output still under way. Throws what the relay failed with.
  void Finish();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// Runs the command as Run does, behind a MaskedOutput with `automaton`'s patterns.
int RunMasked(const std::vector<std::string>& args, const EnvMap& env, mask::Automaton automaton,
              const std::function<void()>& whileRunning = {});

}  // namespace vorn::exec
