#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "test/support/child_process.h"

namespace vorn::test {

// A shell script for a child that acknowledges each of `signals` it receives by writing the signal's number as a
// line of output and goes on; once its traps are set and `then` has run it writes the line "ready" (and the file
// "ready" in its working folder), and it ends with status 7 once the file "done" exists there (or after 20 seconds,
// so that a failing test leaves nothing running for long).
std::string TrappingChildScript(const std::vector<int>& signals, const std::string& then = "");

// Waits until `pid` sleeps in waitid, i.e. the process that passes signals on to its child is back waiting for it
// and no handler of its runs: every delivery it was going to make has then been made. False at the deadline.
bool AwaitBackInWaitid(pid_t pid, Deadline deadline);

}  // namespace vorn::test
