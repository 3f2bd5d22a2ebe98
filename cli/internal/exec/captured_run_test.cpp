#include "internal/exec/captured_run.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "internal/exec/spawn.h"
#include "internal/util/files.h"
#include "test/support/file_checks.h"
#include "test/support/temp_dir.h"

namespace vorn::exec {
namespace {

using std::chrono::seconds;

// Runs the shell script `script` from a file in `dir`, with no environment.
CapturedRun RunScript(const test::TempDir& dir, const std::string& script, seconds limit = seconds(10),
                      std::size_t maxOutput = 4096) {
  const std::string path = dir.Join("program");
  util::WriteFile(path, "#!/bin/sh\n" + script + "\n", 0755);
  return RunCaptured({path, "an argument"}, {"ONLY=this"}, limit, maxOutput);
}

TEST(RunCaptured, GivesTheOutputAndTheStatus) {
  test::TempDir dir;
  struct Case {
    std::string script;
    std::string output;
    int status;
  };
  const Case cases[] = {
      {"echo \"$1 $ONLY $HOME\"", "an argument this \n", W_EXITCODE(0, 0)},
      {"printf partial; exit 3", "partial", W_EXITCODE(3, 0)},
      {"echo to standard error >&2; read line || echo no input", "no input\n", W_EXITCODE(0, 0)},
      {"kill -SEGV $$", "", W_EXITCODE(0, SIGSEGV)},
  };
  for (const Case& c : cases) {
    const CapturedRun run = RunScript(dir, c.script);
    EXPECT_EQ(run.output, c.output) << c.script;
    EXPECT_EQ(run.waitStatus, c.status) << c.script;
  }
}

TEST(RunCaptured, KeepsNoMoreThanTheLimitOfOutput) {
  test::TempDir dir;
  const CapturedRun run = RunScript(dir, "head -c 100000 /dev/zero", seconds(10), 100);
  EXPECT_EQ(run.output, std::string(100, '\0'));
  EXPECT_EQ(run.waitStatus, W_EXITCODE(0, 0));
}

TEST(RunCaptured, NothingStartedIsProgramNotStarted) {
  EXPECT_THROW(RunCaptured({"/no/such/program"}, {}, seconds(10), 100), ProgramNotStarted);
}

TEST(RunCaptured, AProgramThatHangsIsKilledAtTheLimit) {
  test::TempDir dir;
  // Also when it closes its output first, and when a child of it keeps the output open.
  for (const std::string& script : {std::string("exec >&-; sleep 5"), std::string("(sleep 3 &); sleep 5")}) {
    EXPECT_EQ(RunScript(dir, script, seconds(1)).waitStatus, std::nullopt) << script;
  }
}

// Whether process `pid` still runs: gone, or a zombie waiting for its new parent, counts as ended.
bool StillRuns(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string pidField, comm, state;
  return stat >> pidField >> comm >> state && state != "Z";
}

// Whether process `pid` ends within 5 seconds (a SIGKILL takes effect when the process is next scheduled).
bool Ends(const std::string& pid) {
  for (int i = 0; i < 500 && StillRuns(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !StillRuns(pid);
}

TEST(RunCaptured, WhatTheProgramLeftRunningIsKilled) {
  test::TempDir dir;
  const std::string pidFile = dir.Join("helper.pid");
  // A program that ends well but leaves a helper behind in its process group.
  const CapturedRun run = RunScript(dir, "sleep 30 >&- & echo $! > '" + pidFile + "'\necho done");
  EXPECT_EQ(run.output, "done\n");
  const std::string pid = test::ReadText(pidFile);
  EXPECT_TRUE(Ends(pid.substr(0, pid.find('\n'))));
}

TEST(RunCaptured, NeedsNoDevFolder) {
  test::TempDir dir;
  // In a mount namespace of its own, an empty /dev hides the real one from the program.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", "/dev", "tmpfs", 0, nullptr) != 0) {
      _exit(77);
    }
    _exit(RunScript(dir, "echo ran").output == "ran\n" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot make a mount namespace here";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace vorn::exec
