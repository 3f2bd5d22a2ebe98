/*
 * For each interrupt signal, a forked child installs RemoveOnInterrupt and raises the signal. The
 * parent then checks that the child died of that very signal and that the file is gone. Last, it
 * checks that a destroyed guard leaves SIGINT at its default disposition.
 */
#include "internal/exec/remove_on_interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "internal/util/files.h"
#include "test/support/file_checks.h"
#include "test/support/temp_dir.h"

namespace vorn::exec {
namespace {

TEST(RemoveOnInterrupt, TheFileGoesBeforeTheSignalEndsTheProcess) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    test::TempDir dir;
    const std::string path = dir.Join("temp");
    util::WriteFile(path, "half written", 0600);
    // Forking keeps the handler and the death by signal in the child, leaving the test process's
    // own dispositions as they were.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      RemoveOnInterrupt cleanup(path);
      raise(signal);
      _exit(0);  // not reached: the signal ends the process
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << signal;
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(test::FileMode(path), -1) << signal;
  }
  // Gone, the guard leaves the usual dispositions behind.
  { RemoveOnInterrupt cleanup("/nonexistent"); }
  // No signal arrived while that guard lived, so its path was never unlinked; only installing and
  // removing the handlers was exercised.
  struct sigaction current {};
  sigaction(SIGINT, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace vorn::exec
