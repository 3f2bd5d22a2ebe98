#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/exec/run.h"
#include "internal/mask/matcher.h"

namespace vorn::exec {

// Runs the command as Run does, but with every occurrence of `automaton`'s patterns in its standard output and
// error replaced by mask::kMask on the way to vorn's own.
// Each of the command's standard streams whose counterpart in vorn is a terminal is a pseudo-terminal of its own
// (one per terminal of vorn's: streams on the same terminal share one, so that their order is kept); the others
// are pipes, and standard input that is not a terminal is vorn's own. When vorn's standard input is a terminal,
// the command leads a new session on its pseudo-terminal, vorn's terminal is in raw mode until the command ends
// (restored on every way out of this call), its window size follows vorn's, and the suspend character stops the
// command and vorn together.
int RunMasked(const std::vector<std::string>& args, const EnvMap& env, const mask::Automaton& automaton,
              const std::function<void()>& whileRunning = {});

}  // namespace vorn::exec
